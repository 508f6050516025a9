// Where the folder dialog starts: the installed game's folder, found through
// the registry, the standard program folders and the roots of the drives.
// Portable, so both builds test it; only the default runner needs Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::app {

// Runs "reg.exe" with the arguments: its standard output, or nothing when it
// could not start, failed or exited with a status other than 0.
using RegRunner = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// reg.exe found in the folders of PATH alone and run hidden, with a time limit.
std::optional<std::string> runSystemReg(const std::vector<std::string>& args);

std::string detectBrowseStart();
std::string detectBrowseStart(const RegRunner& reg, const EnvReader& env);
// Where the dialog opens for the text of the target field: the folder it
// names, read as Install reads it (white space around it trimmed), or else
// what fallback finds.
std::string browseStartFor(std::string_view fieldText,
                           const std::function<std::string()>& fallback);
std::string detectD2RInstall();
std::string detectD2RInstall(const RegRunner& reg, const EnvReader& env);
bool isD2RRoot(std::string_view dir);
bool isDir(std::string_view path);

// The steps of the search, for the tests.
// Keys named by the output of a registry search, in output order.
std::vector<std::string> foundKeys(std::string_view searchOutput);
// The "InstallLocation" candidates of a value query's output.
std::vector<std::string> installLocations(std::string_view queryOutput);
// The folders of stages 2 and 3 (program folders, then drive roots), in order.
std::vector<std::string> folderCandidates(const EnvReader& env);

}  // namespace vorn::app
