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
// Where backups, journals and failure logs go without --store: on Windows
// the program's folder, shared with the window; elsewhere
// $XDG_DATA_HOME/vorn-arrow (~/.local/share/vorn-arrow).
std::string defaultStore(std::string_view programDir);
// --source and --store when given, else data beside the program and store.
[[nodiscard]] Result<Places> placesFor(const Command& command, std::string_view programDir,
                                       std::string_view store);

Report runVerb(const Command& command, const Places& places, Console& console);

// Parses, runs and prints; returns the exit code.
// store: the default store; empty, the program's folder.
int runProgram(std::span<const std::string> args, std::string_view programDir, Console& console,
               std::string_view store = {});

}  // namespace vorn::cli
