#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace platform {

std::vector<std::string> searchPathFolders(std::string_view pathValue) {
#ifdef _WIN32
  constexpr char kListSeparator = ';';
#else
  constexpr char kListSeparator = ':';
#endif
  std::vector<std::string> folders;
  while (true) {
    const auto end = pathValue.find(kListSeparator);
    std::string_view entry = pathValue.substr(0, end);
#ifdef _WIN32
    // Windows lets an entry be quoted, for folders whose name holds a ';'.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
#endif
    // "" and "." mean the current folder on both systems, and any relative
    // entry is resolved against it: exactly where a planted copy would sit.
    if (!entry.empty() && path::isAbs(entry)) folders.push_back(path::clean(entry));
    if (end == std::string_view::npos) break;
    pathValue.remove_prefix(end + 1);
  }
  return folders;
}

Result<std::string> findOnSearchPath(std::string_view name) {
  const auto value = getEnv("PATH");
  for (const auto& folder : searchPathFolders(value ? *value : std::string())) {
    std::string candidate = path::join(folder, name);
    if (auto st = stat(candidate); st && st->isRegular) return candidate;
  }
  return vorn::fail(std::string(name) + ": not found in the folders of PATH", true);
}

}  // namespace platform
