/*
 * Picks the folder where the folder dialog opens. Typed text that names an existing folder wins;
 * otherwise the registry is searched, then a fixed list of folders is probed, and the first one
 * holding a game executable is taken. The registry runner and the environment reader come in as
 * parameters, and the overloads without them pass the system's own. An empty string means that
 * nothing was found.
 */
#include "app/game_detection.h"

#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace vorn::app {
namespace {

namespace path = platform::path;

constexpr std::string_view kGameName = "Diablo II Resurrected";
constexpr std::string_view kExecutables[] = {"D2R.exe", "Diablo II Resurrected Launcher.exe"};
// Searched in this order: the machine-wide entries, those of 32-bit programs on 64-bit Windows,
// then the current user's.
constexpr std::string_view kUninstallRoots[] = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};
constexpr std::string_view kProgramFolderVariables[] = {"ProgramFiles(x86)", "ProgramFiles"};
constexpr std::string_view kValueName = "InstallLocation";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Visits views into text, without the '\n'. A '\r' stays on the line, so visitors must cope with
// it: "a\r\nb" gives "a\r" and "b". A final newline adds no empty line.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Works in two steps: a recursive search for data containing the game's name yields keys, then
// each key is asked for its InstallLocation. A failed query skips only that root or key, and a
// location left over from a removed game fails isD2RRoot.
std::string searchRegistry(const RegRunner& reg) {
  for (std::string_view root : kUninstallRoots) {
    auto listing = reg({"query", std::string(root), "/s", "/f", std::string(kGameName), "/d"});
    if (!listing) continue;
    for (const auto& key : foundKeys(*listing)) {
      auto values = reg({"query", key, "/v", std::string(kValueName)});
      if (!values) continue;
      for (const auto& candidate : installLocations(*values)) {
        if (isD2RRoot(candidate)) return candidate;
      }
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> foundKeys(std::string_view searchOutput) {
  std::vector<std::string> keys;
  forEachLine(searchOutput, [&](std::string_view line) {
    line = trim(line);
    // Value lines and the closing count line never start with a root name.
    if (line.size() < 5) return;
    std::string head(line.substr(0, 5));
    // Upper-cases ASCII letters only, in the copy; the key itself is kept as printed.
    for (char& c : head) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (head == "HKEY_") keys.emplace_back(line);
  });
  return keys;
}

std::vector<std::string> installLocations(std::string_view queryOutput) {
  std::vector<std::string> candidates;
  forEachLine(queryOutput, [&](std::string_view line) {
    if (line.find(kValueName) == std::string_view::npos) return;
    // "    InstallLocation    REG_SZ    C:\Games\Diablo II Resurrected": the
    // third field on is the data, which may itself hold spaces.
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && isSpace(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !isSpace(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // Two fields mean that the value holds no data.
    if (fields.size() < 3) return;
    std::string data(fields[2]);
    // The example above splits into five fields; the last three are joined again as
    // "C:\Games\Diablo II Resurrected".
    for (std::size_t f = 3; f < fields.size(); ++f) {
      data += ' ';
      data += fields[f];
    }
    candidates.push_back(std::move(data));
  });
  return candidates;
}

// Nothing is checked on disk here. An unset or empty variable adds no entry; C to Z add 48, two
// for each letter.
std::vector<std::string> folderCandidates(const EnvReader& env) {
  std::vector<std::string> out;
  for (std::string_view name : kProgramFolderVariables) {
    auto value = env(name);
    if (value && !value->empty()) out.push_back(path::join(*value, kGameName));
  }
  // Drive letters are Windows' own, so these are Windows paths on any host.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    out.push_back(root + std::string(kGameName));
    out.push_back(winpath::join(root + "Games", kGameName));
  }
  return out;
}

bool isDir(std::string_view p) {
  auto st = platform::stat(p);
  return st && st->isDir;
}

// One of the executables is enough, but a folder bearing its name does not count.
bool isD2RRoot(std::string_view dir) {
  for (std::string_view exe : kExecutables) {
    auto st = platform::stat(path::join(dir, exe));
    if (st && !st->isDir) return true;
  }
  return false;
}

std::string detectD2RInstall(const RegRunner& reg, const EnvReader& env) {
  if (auto found = searchRegistry(reg); !found.empty()) return found;
  for (const auto& candidate : folderCandidates(env)) {
    if (isD2RRoot(candidate)) return candidate;
  }
  return {};
}

std::string detectBrowseStart(const RegRunner& reg, const EnvReader& env) {
  std::string root = detectD2RInstall(reg, env);
  if (root.empty()) return {};
  std::string mods = path::join(root, "mods");
  return isDir(mods) ? mods : root;
}

// fallback runs only when the typed text is blank or names no folder, so a usable path costs no
// registry search or drive probing.
std::string browseStartFor(std::string_view fieldText,
                           const std::function<std::string()>& fallback) {
  // The Korean input method leaves an ideographic space (U+3000) behind as
  // readily as a space; either would name a folder that does not exist.
  const std::string typed(trimSpaceUnicode(fieldText));
  return !typed.empty() && isDir(typed) ? typed : fallback();
}

// Converted to UTF-8 because the paths cut from this output go straight to the platform calls.
std::optional<std::string> runSystemReg(const std::vector<std::string>& args) {
  auto reg = platform::findOnSearchPath("reg.exe");
  if (!reg) return std::nullopt;
  auto output = platform::runHidden(*reg, args);
  if (!output) return std::nullopt;
  return platform::consoleTextToUtf8(*output);
}

std::string detectD2RInstall() { return detectD2RInstall(runSystemReg, platform::getEnv); }

std::string detectBrowseStart() { return detectBrowseStart(runSystemReg, platform::getEnv); }

}  // namespace vorn::app
