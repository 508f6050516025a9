// The verbs of vorn-arrow, each a thin layer over the operations the window
// runs, and the program's whole run from its arguments to its exit code.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/report.h"

namespace vorn::cli {

// Where the verbs read and write: the payload's data folder and the folder
// that holds backups, journals and failure logs.
struct Places {
  std::string source;
  std::string store;
};
// --source and --store when given, else data and the program's own folder.
[[nodiscard]] Result<Places> placesFor(const Command& command, std::string_view programDir);

Report runVerb(const Command& command, const Places& places, Console& console);

// Parses, runs and prints; returns the exit code.
int runProgram(std::span<const std::string> args, std::string_view programDir, Console& console);

}  // namespace vorn::cli
