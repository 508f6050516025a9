// Child processes: finding a system tool and running it hidden with its
// standard output captured.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

using vorn::Result;

// The absolute folders named by a PATH value, in order. Empty and relative
// entries are left out: they name the current folder.
std::vector<std::string> searchPathFolders(std::string_view pathValue);

// The full path of the first regular file called name in the folders of PATH
// (searchPathFolders). Never the program's own folder or the current one.
[[nodiscard]] Result<std::string> findOnSearchPath(std::string_view name);

inline constexpr std::chrono::milliseconds kChildTimeLimit{10000};

// Runs program (a full path) with args, without a window, standard input and
// error on the null device, and returns what it wrote to standard output.
// Fails when it cannot start, exits with a status other than 0, or has not
// finished within limit (it is then ended).
[[nodiscard]] Result<std::string> runHidden(std::string_view program,
                                            const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit = kChildTimeLimit);

// Whether a program called name (any letter case, "D2R.exe") runs now, as
// any user. Windows: the system's process list. POSIX: /proc, where a
// process counts by its name or by the last element of its command line's
// first argument, with '/' or '\\' between elements: a Windows program run
// through Wine or Proton shows there as "Z:\\...\\D2R.exe" or similar.
[[nodiscard]] Result<bool> isProgramRunning(std::string_view name);

// Console tools write to a pipe in the console code page (OEM on Windows);
// this gives the UTF-8 text. Unchanged elsewhere.
std::string consoleTextToUtf8(std::string_view bytes);

}  // namespace platform
