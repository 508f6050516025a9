// The search for the installed game, fed with recorded answers of reg.exe and
// real folders in a temporary folder.
#include "app/game_detection.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

namespace path = platform::path;
using vorn::app::detectBrowseStart;
using vorn::app::detectD2RInstall;
using Args = std::vector<std::string>;

constexpr char kRootHKLM[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kRootWow[] = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kRootHKCU[] = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// FakeReg looks a run up by its whole argument list, so any change of order or spelling on the
// detection's side makes the lookup miss and the run fail.
Args search(const char* root) { return {"query", root, "/s", "/f", "Diablo II Resurrected", "/d"}; }
Args valueQuery(const std::string& key) { return {"query", key, "/v", "InstallLocation"}; }

// What reg.exe prints for a search that found keys (CRLF, as it writes).
std::string searchAnswer(const std::vector<std::string>& keys) {
  std::string out = "\r\n";
  for (const auto& k : keys) {
    // A key line, an indented value line and an empty line per key, so the parser has to pick the
    // key lines out from among the others.
    out += k + "\r\n    DisplayName    REG_SZ    Diablo II Resurrected\r\n\r\n";
  }
  // The summary line goes through the parser as well and must not be taken for a key.
  return out + "End of search: " + std::to_string(keys.size()) + " match(es) found.\r\n";
}

// The location goes in exactly as given, runs of spaces and tabs included, so a test can feed a
// value that the parser will change.
std::string valueAnswer(const std::string& key, const std::string& location) {
  return "\r\n" + key + "\r\n    InstallLocation    REG_SZ    " + location + "\r\n\r\n";
}

// Answers from a table; records every run in order. A run it has no answer
// for fails, as reg.exe does for a key it cannot find.
struct FakeReg {
  std::map<Args, std::string> answers;
  std::vector<Args> runs;
  // The returned function holds a pointer to this object, so the FakeReg must outlive it and stay
  // in place. Answers added after this call are still seen.
  vorn::app::RegRunner runner() {
    return [this](const Args& args) -> std::optional<std::string> {
      // Recorded before the lookup, so failed runs are listed too. The tests compare this list to
      // check which roots were tried, and in what order.
      runs.push_back(args);
      auto it = answers.find(args);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
  }
};

vorn::app::EnvReader env(std::map<std::string, std::string> vars) {
  // The map is copied into the function, so a temporary may be passed. A variable set to an empty
  // string comes back as an empty string, not as missing, which lets tests check the two cases
  // separately.
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Without variables there is no program folder to look in, so a hit inside a test's temporary
// folder can only come from the registry answers.
const vorn::app::EnvReader kNoEnv = env({});

// A game folder holding the named executable.
std::string makeGame(const std::string& folder, const char* exe = "D2R.exe") {
  // The folders passed in do not exist yet, so writeFile has to create the missing parents. An
  // empty file is enough for the folder to count as a game.
  testsupport::writeFile(path::join(folder, exe), "");
  return folder;
}

TEST(FoundKeys, KeepsTheLinesThatNameAKey) {
  // A key line starts with HKEY_ in any letter case, once the spaces around it are cut. The
  // indented lower-case line is therefore kept, trimmed; HKEY without the underscore is dropped;
  // the bare HKEY_ is kept although no key follows. Lines may end in CRLF or in LF alone.
  const std::string output =
      "\r\n"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\x\\Uninstall\\Diablo II Resurrected\r\n"
      "    DisplayName    REG_SZ    Diablo II Resurrected\r\n"
      "\r\n"
      "   hkey_current_user\\Software\\y   \r\n"
      "HKEY\r\n"
      "HKEY_\n"
      "End of search: 2 match(es) found.\r\n";
  EXPECT_EQ(vorn::app::foundKeys(output),
            (Args{"HKEY_LOCAL_MACHINE\\SOFTWARE\\x\\Uninstall\\Diablo II Resurrected",
                  "hkey_current_user\\Software\\y", "HKEY_"}));
}

TEST(InstallLocations, RejoinsTheDataFieldsWithSingleSpaces) {
  struct Case {
    const char* description;
    std::string output;
    Args expected;
  };
  // Lines are split at white space into name, type and data fields. In the second case the data
  // fields are "C:\My", "Games\", "Diablo" and "II", so the tab after the backslash also becomes a
  // space. The type may be something other than REG_SZ, as the last case shows.
  const Case cases[] = {
      {"plain", "    InstallLocation    REG_SZ    C:\\Games\\D2R\r\n", {"C:\\Games\\D2R"}},
      {"runs of spaces and tabs collapse", "  InstallLocation\tREG_SZ  C:\\My   Games\\\tDiablo  II\r\n",
       {"C:\\My Games\\ Diablo II"}},
      {"fewer than three fields", "    InstallLocation    REG_SZ\r\n", {}},
      {"the name's letter case must match", "    installlocation    REG_SZ    C:\\x\r\n", {}},
      {"other values and key lines are ignored",
       "\r\nHKEY_LOCAL_MACHINE\\k\r\n    DisplayName    REG_SZ    x\r\n"
       "    InstallLocation    REG_EXPAND_SZ    D:\\D2R\r\n",
       {"D:\\D2R"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::app::installLocations(c.output), c.expected) << c.description;
  }
}

TEST(FolderCandidates, ProgramFoldersThenEveryDriveFromC) {
  auto all = vorn::app::folderCandidates(
      env({{"ProgramFiles", "P2"}, {"ProgramFiles(x86)", "P1"}}));
  // Two program folders, then two places on each of the 24 drives from C to Z: 2 + 2 * 24 = 50. It
  // is an ASSERT because the indexes below need the entries to exist.
  ASSERT_EQ(all.size(), 2u + 2u * 24u);
  // P1 is the value of ProgramFiles(x86), which goes before ProgramFiles.
  EXPECT_EQ(all[0], path::join("P1", "Diablo II Resurrected"));
  EXPECT_EQ(all[1], path::join("P2", "Diablo II Resurrected"));
  // Four entries are enough to show the order: both places on one drive come before the next
  // drive.
  const Args drives(all.begin() + 2, all.begin() + 6);
  EXPECT_EQ(drives, (Args{"C:\\Diablo II Resurrected", "C:\\Games\\Diablo II Resurrected",
                          "D:\\Diablo II Resurrected", "D:\\Games\\Diablo II Resurrected"}));
  EXPECT_EQ(all.back(), "Z:\\Games\\Diablo II Resurrected");

  // Unset and empty variables add nothing.
  auto none = vorn::app::folderCandidates(env({{"ProgramFiles(x86)", ""}}));
  // 2 * 24 = 48, the drive folders alone: ProgramFiles is unset here and ProgramFiles(x86) is
  // empty.
  ASSERT_EQ(none.size(), 48u);
  EXPECT_EQ(none[0], "C:\\Diablo II Resurrected");
}

TEST(IsD2RRoot, EitherExecutableAsAFileCounts) {
  testsupport::TempDir temp;
  makeGame(temp.at("game"));
  makeGame(temp.at("launcher"), "Diablo II Resurrected Launcher.exe");
  // This makes D2R.exe itself a folder, so a check for mere existence would accept its parent.
  ASSERT_TRUE(platform::createDirectories(temp.at("dir-named-exe/D2R.exe")));
  ASSERT_TRUE(platform::createDirectories(temp.at("empty")));
  EXPECT_TRUE(vorn::app::isD2RRoot(temp.at("game")));
  EXPECT_TRUE(vorn::app::isD2RRoot(temp.at("launcher")));
  EXPECT_FALSE(vorn::app::isD2RRoot(temp.at("dir-named-exe")));
  EXPECT_FALSE(vorn::app::isD2RRoot(temp.at("empty")));
  EXPECT_FALSE(vorn::app::isD2RRoot(temp.at("missing")));
}

TEST(DetectD2RInstall, RegistryHitIsPreferredOverAProgramFolder) {
  testsupport::TempDir temp;
  const std::string listed = makeGame(temp.at("listed"));
  // A complete game here too, so the result shows which stage wins and not just that one of them
  // works.
  makeGame(temp.at("pf/Diablo II Resurrected"));
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\x\\Diablo II Resurrected";
  FakeReg reg;
  reg.answers[search(kRootWow)] = searchAnswer({key});
  reg.answers[valueQuery(key)] = valueAnswer(key, listed);
  EXPECT_EQ(detectD2RInstall(reg.runner(), env({{"ProgramFiles(x86)", temp.at("pf")}})), listed);
  // The first root had no answer; the search stopped at the hit.
  EXPECT_EQ(reg.runs, (std::vector<Args>{search(kRootHKLM), search(kRootWow), valueQuery(key)}));
}

TEST(DetectD2RInstall, KeysWithoutTheExecutablesAreSkipped) {
  testsupport::TempDir temp;
  ASSERT_TRUE(platform::createDirectories(temp.at("stale/D2R.exe")));  // a folder, not the game
  const std::string launcherOnly =
      makeGame(temp.at("launcher only"), "Diablo II Resurrected Launcher.exe");
  const std::string stale = "HKEY_LOCAL_MACHINE\\a", noValue = "HKEY_LOCAL_MACHINE\\b",
                    good = "HKEY_CURRENT_USER\\c";
  FakeReg reg;
  // Both keys lead nowhere in different ways: the location of stale fails the check for the
  // executables, and noValue has no recorded answer, so its query fails. Neither may end the
  // search.
  reg.answers[search(kRootHKLM)] = searchAnswer({stale, noValue});
  reg.answers[valueQuery(stale)] = valueAnswer(stale, temp.at("stale"));
  reg.answers[search(kRootHKCU)] = searchAnswer({good});
  reg.answers[valueQuery(good)] = valueAnswer(good, launcherOnly);
  EXPECT_EQ(detectD2RInstall(reg.runner(), kNoEnv), launcherOnly);
  // The keys of a root are queried before the next root is searched. The WOW6432Node search has no
  // answer and is simply passed over.
  EXPECT_EQ(reg.runs, (std::vector<Args>{search(kRootHKLM), valueQuery(stale), valueQuery(noValue),
                                         search(kRootWow), search(kRootHKCU), valueQuery(good)}));
}

TEST(DetectD2RInstall, ValueWithRunsOfSpacesIsFoundWithSingleSpaces) {
  testsupport::TempDir temp;
  // The folder on disk has single spaces, while the value below has three spaces and a tab.
  // Rejoining the fields turns "My   Games\tD2R" into "My Games D2R", which is the name that
  // exists.
  const std::string game = makeGame(path::join(temp.path(), "My Games D2R"));
  const std::string key = "HKEY_LOCAL_MACHINE\\d2r";
  FakeReg reg;
  reg.answers[search(kRootHKLM)] = searchAnswer({key});
  reg.answers[valueQuery(key)] = valueAnswer(key, path::join(temp.path(), "My   Games\tD2R"));
  EXPECT_EQ(detectD2RInstall(reg.runner(), kNoEnv), game);
}

TEST(DetectD2RInstall, ProgramFolderStageOrder) {
  testsupport::TempDir temp;
  makeGame(temp.at("x86/Diablo II Resurrected"));
  // Only the launcher is here, so the cases that end in this folder also check that it is enough
  // at this stage.
  makeGame(temp.at("x64/Diablo II Resurrected"), "Diablo II Resurrected Launcher.exe");
  struct Case {
    const char* description;
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  // Finding no game is reported as an empty string.
  const Case cases[] = {
      {"ProgramFiles(x86) first",
       {{"ProgramFiles(x86)", temp.at("x86")}, {"ProgramFiles", temp.at("x64")}},
       path::join(temp.at("x86"), "Diablo II Resurrected")},
      {"then ProgramFiles",
       {{"ProgramFiles(x86)", temp.at("nothing here")}, {"ProgramFiles", temp.at("x64")}},
       path::join(temp.at("x64"), "Diablo II Resurrected")},
      {"an empty variable is skipped", {{"ProgramFiles(x86)", ""}, {"ProgramFiles", temp.at("x64")}},
       path::join(temp.at("x64"), "Diablo II Resurrected")},
      {"nothing anywhere", {{"ProgramFiles", temp.at("nothing here")}}, ""},
  };
  for (const auto& c : cases) {
    FakeReg reg;  // no answers: every registry root fails
    EXPECT_EQ(detectD2RInstall(reg.runner(), env(c.vars)), c.expected) << c.description;
  }
}

TEST(DetectBrowseStart, ModsFolderIsPreferred) {
  testsupport::TempDir temp;
  const std::string withMods = makeGame(temp.at("a/Diablo II Resurrected"));
  ASSERT_TRUE(platform::createDirectories(path::join(withMods, "mods")));
  const std::string modsIsAFile = makeGame(temp.at("b/Diablo II Resurrected"));
  // The name exists but is a file, so the answer has to be the game folder instead.
  testsupport::writeFile(path::join(modsIsAFile, "mods"), "");
  const std::string noMods = makeGame(temp.at("c/Diablo II Resurrected"));
  struct Case {
    const char* description;
    std::string programFiles;
    std::string expected;
  };
  // The answer falls back in steps: the mods folder, the game folder without one, then an empty
  // string. No registry answers are given, so the game has to be found through ProgramFiles.
  const Case cases[] = {
      {"mods folder", temp.at("a"), path::join(withMods, "mods")},
      {"a file named mods is not the folder", temp.at("b"), modsIsAFile},
      {"no mods folder", temp.at("c"), noMods},
      {"no game", temp.at("none"), ""},
  };
  for (const auto& c : cases) {
    FakeReg reg;
    EXPECT_EQ(detectBrowseStart(reg.runner(), env({{"ProgramFiles", c.programFiles}})), c.expected)
        << c.description;
  }
}


TEST(BrowseStartFor, TheFolderTheFieldNamesOrElseTheFallback) {
  testsupport::TempDir temp;
  // The name has Korean letters and a space inside: trimming may take white space off the ends
  // only.
  const std::string mod = temp.at("내 모드");
  ASSERT_TRUE(platform::createDirectories(mod));
  testsupport::writeFile(temp.at("a file"), "");
  // This path does not have to exist. It is returned as given, so any text unlike the real paths
  // shows which way was taken.
  const std::string fallback = "the game's mods folder";
  const struct {
    const char* description;
    std::string field;
    std::string expected;
  } cases[] = {
      {"the folder as typed", mod, mod},
      {"spaces and a tab around it", "  " + mod + "\t ", mod},
      {"an ideographic space after it, left by the Korean input method", mod + "\u3000", mod},
      {"a no-break space before it", "\u00A0" + mod, mod},
      {"nothing", "", fallback},
      {"white space only", " \u3000", fallback},
      {"a folder that does not exist", temp.at("없는 폴더"), fallback},
      {"a file", temp.at("a file"), fallback},
  };
  for (const auto& c : cases) {
    // The fallback is a function, so working it out can be left until the field turns out to name
    // no folder.
    EXPECT_EQ(vorn::app::browseStartFor(c.field, [&] { return fallback; }), c.expected)
        << c.description;
  }
}

}  // namespace
