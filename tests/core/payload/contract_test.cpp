/*
 * Checks the tables that say which files and ids belong to the payload, the option switches that
 * turn rows on, and the two path helpers, safeRel and canonicalPath. The table tests rebuild the
 * expected values independently while they walk the rows, so a row that is moved, dropped or added
 * shows up as a broken count. The option tests tie each key to one switch. The path tests run
 * lists of spellings through the helpers, with separate expectations where the platform ignores
 * letter case.
 */
#include "core/payload/contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace vorn {
namespace {

// The set drops duplicates, so equal sizes prove that no path is listed twice. The second half
// collects the three tables again and compares sets, which leaves order to the is_sorted check.
TEST(ContractFiles, AreTheSortedUnionOfTheTables) {
  const std::vector<std::string> files = allContractFiles();
  ASSERT_EQ(files.size(), 31u);
  EXPECT_TRUE(std::ranges::is_sorted(files));
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());

  std::set<std::string> expected;
  for (const contractEntry& row : sharedJSONContract) expected.emplace(row.Path);
  for (std::string_view p : ownedArrowAssets) expected.emplace(p);
  for (std::string_view p : ownedBridgeFiles) expected.emplace(p);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
  // A path may not be both retired and current: one that moves back into use has to leave
  // retiredArrowFiles.
  for (std::string_view retired : retiredArrowFiles) {
    EXPECT_FALSE(expected.contains(std::string(retired))) << retired;
  }
}

// Overwrites an element of one result and asks again. The third call must still match the
// untouched second list, so a caller may edit what it gets.
TEST(ContractFiles, EachCallGivesItsOwnList) {
  std::vector<std::string> first = allContractFiles();
  const std::vector<std::string> second = allContractFiles();
  EXPECT_EQ(first, second);
  first.front() = "changed";
  EXPECT_EQ(allContractFiles(), second);
}

TEST(ContractTable, RowsFollowTheirAreas) {
  // Rows 1-4 own two ids each, counting up in row order; the Durance and
  // Worldstone rows share one id; bridges are numbered 1-4 and own no ids.
  int64_t nextCatacombID = 1998401101;
  int bridge = 0;
  for (size_t i = 0; i < sharedJSONContract.size(); ++i) {
    const contractEntry& row = sharedJSONContract[i];
    SCOPED_TRACE(row.Path);
    EXPECT_TRUE(row.Path.starts_with("hd/env/preset/") && row.Path.ends_with(".json"));
    // Exactly one match means that the row's Option names a real switch and that optionKeys does
    // not hold that key twice. An option without a match could never be turned on by key.
    EXPECT_EQ(std::ranges::count(optionKeys, row.Option, &OptionKey::key), 1);
    if (row.Option == "act1CatacombsWaypoint") {
      EXPECT_EQ(std::vector<int64_t>(row.OwnedIDs.begin(), row.OwnedIDs.end()),
                (std::vector<int64_t>{nextCatacombID, nextCatacombID + 1}));
      nextCatacombID += 2;
    } else if (row.Option == "act3Durance" || row.Option == "act5WorldstoneKeep") {
      // ASSERT rather than EXPECT, because the next line reads element 0.
      ASSERT_EQ(row.OwnedIDs.size(), 1u);
      EXPECT_EQ(row.OwnedIDs[0], 9999996974);
    } else {
      EXPECT_TRUE(row.OwnedIDs.empty());
    }
    // Comparing two conditions checks both directions: a bridge row must carry this option, and a
    // row with this option must be a bridge. The halls line below works the same way.
    EXPECT_EQ(row.Kind == "bridge", row.Option == "act4RiverOfFlame");
    EXPECT_EQ(row.Kind == "halls", row.Option == "act5HallsOfPain");
    EXPECT_EQ(row.Mode, row.Kind == "bridge" ? "append" : "prepend");
    // The conditional evaluates ++bridge only for bridge rows, so the first expects 1, the next 2,
    // and other rows expect 0 without moving the counter.
    EXPECT_EQ(row.BridgeIndex, row.Kind == "bridge" ? ++bridge : 0);
  }
  // Starting at 1998401101 and adding 2 per catacomb row, four rows end at 1998401109. The last
  // owned id is therefore 1998401108, and a missing or extra row changes this sum.
  EXPECT_EQ(nextCatacombID, 1998401109);
  EXPECT_EQ(bridge, 4);
}

// The id does not fit in 32 bits: cut to int32_t, 9999996974 becomes 1410062382. Any step that
// stores ids in an int would then match the wrong entity.
TEST(ContractTable, SharedIdKeepsAllSixtyFourBits) {
  const int64_t id = sharedJSONContract[4].OwnedIDs[0];
  EXPECT_EQ(id, int64_t{9999996974});
  EXPECT_NE(id, static_cast<int64_t>(static_cast<int32_t>(id)));
  EXPECT_EQ(std::to_string(id), "9999996974");
  // Compares addresses, not values: both rows must refer to the same stored id, so the two can't
  // drift apart.
  EXPECT_EQ(sharedJSONContract[4].OwnedIDs.data(), sharedJSONContract[18].OwnedIDs.data());
}

// Keys match byte for byte, without trimming or case folding. Unknown and empty keys count as off,
// even when all switches are on.
TEST(InstallOptionsTest, EnabledFollowsTheExactKey) {
  InstallOptions durance;
  durance.Act3Durance = true;
  InstallOptions hallsOnly;
  hallsOnly.Act5HallsOfPain = true;
  const struct {
    const char* description;
    InstallOptions options;
    std::string_view key;
    bool expected;
  } cases[] = {
      {"the switch that is on", durance, "act3Durance", true},
      {"another switch, off", durance, "act4RiverOfFlame", false},
      {"capital first letter", durance, "Act3Durance", false},
      {"empty key", durance, "", false},
      {"unknown key", InstallOptions::allOn(), "act2Tombs", false},
      {"key with a trailing space", InstallOptions::allOn(), "act3Durance ", false},
      {"all on, first key", InstallOptions::allOn(), "act1CatacombsWaypoint", true},
      {"all on, last key", InstallOptions::allOn(), "act5WorldstoneKeep", true},
      {"all off", InstallOptions{}, "act5HallsOfPain", false},
      {"halls only", hallsOnly, "act5HallsOfPain", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.options.Enabled(c.key), c.expected) << c.description;
  }
}

TEST(InstallOptionsTest, AnyEnabledSeesEachSwitch) {
  EXPECT_FALSE(InstallOptions{}.AnyEnabled());
  EXPECT_TRUE(InstallOptions::allOn().AnyEnabled());
  // Turns on one switch at a time through its member pointer. The inner loop then asks for the
  // remaining keys, so two keys tied to the same field would fail here.
  for (const OptionKey& option : optionKeys) {
    InstallOptions one;
    one.*option.field = true;
    EXPECT_TRUE(one.AnyEnabled()) << option.key;
    EXPECT_TRUE(one.Enabled(option.key)) << option.key;
    for (const OptionKey& other : optionKeys) {
      if (other.key != option.key) {
        EXPECT_FALSE(one.Enabled(other.key)) << other.key;
      }
    }
  }
}

// Parent steps are fine as long as the path ends below its root: "a/b/../../c" comes to "c". Names
// such as "..a" only look like parent steps, and one leading slash is tolerated while two make the
// path absolute.
TEST(SafeRel, AcceptsPathsThatStayInside) {
  for (std::string_view rel :
       {"hd/env/x.json", "a/./b", "a/../b", "./a", "a\\b\\c.json", "a/b/../../c", "/a",
        "a//b", "..a/b", "a/..b", "모드/데이터.json"}) {
    EXPECT_TRUE(safeRel(rel).has_value()) << rel;
  }
}

// A path that ends on the root itself, such as "a/..", is refused like one that climbs above it.
// "a/b/../../../x" goes two down and three up, so it leaves by one level. Messages repeat the
// caller's spelling, back slashes included.
TEST(SafeRel, RefusesEmptyAbsoluteAndEscapingPaths) {
  const struct {
    std::string_view rel;
    std::string message;
  } cases[] = {
      {"", "empty relative path"},
      {"..", "unsafe relative path: .."},
      {".", "unsafe relative path: ."},
      {"a/..", "unsafe relative path: a/.."},
      {"a/../..", "unsafe relative path: a/../.."},
      {"a/b/../../../x", "unsafe relative path: a/b/../../../x"},
      {"../x", "unsafe relative path: ../x"},
      {"..\\x", "unsafe relative path: ..\\x"},
      {"./../x", "unsafe relative path: ./../x"},
      {"/", "unsafe relative path: /"},
      {"C:\\x", "absolute path is not allowed: C:\\x"},
      {"c:/x", "absolute path is not allowed: c:/x"},
      {"C:x", "absolute path is not allowed: C:x"},
      {"//host/share", "absolute path is not allowed: //host/share"},
      {"\\\\x", "absolute path is not allowed: \\\\x"},
      {"/\\x", "absolute path is not allowed: /\\x"},
  };
  for (const auto& c : cases) {
    const Status status = safeRel(c.rel);
    ASSERT_FALSE(status.has_value()) << c.rel;
    EXPECT_EQ(status.error().message, c.message);
    // A refusal must not look like a missing file to callers that treat notFound differently.
    EXPECT_FALSE(status.error().notFound) << c.rel;
  }
}

TEST(CanonicalPath, OneFolderInAnySpellingGivesOneText) {
  testsupport::TempDir tmp;
  const std::string folder = tmp.at("Mods/MyMod.mpq/Data");
  const std::string canonical = canonicalPath(folder);
  // Letter case tells two folders apart only where the file system does.
  const bool caseKept = platform::path::kCaseSensitiveNames;
  EXPECT_TRUE(canonical.ends_with(
      platform::path::fromSlash(caseKept ? "Mods/MyMod.mpq/Data" : "mods/mymod.mpq/data")))
      << canonical;

  // Raises only ASCII letters, over the whole path including the temporary folder's part. The
  // result names the same folder only where case is ignored, hence the two branches.
  std::string upper = folder;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  if (caseKept) {
    EXPECT_NE(canonicalPath(upper), canonical);
  } else {
    EXPECT_EQ(canonicalPath(upper), canonical);
  }
  std::vector<std::string> spellings = {
      folder + platform::path::kSeparator,
      tmp.at("Mods/./MyMod.mpq/./Data"),
      tmp.at("Mods/Other/../MyMod.mpq/Data"),
  };
#ifdef _WIN32
  std::string slashed = folder;
  std::ranges::replace(slashed, '\\', '/');
  spellings.push_back(slashed);
  spellings.push_back(slashed + "/");
#endif
  for (const std::string& spelling : spellings) {
    EXPECT_EQ(canonicalPath(spelling), canonical) << spelling;
  }
  // A parent folder must keep its own text; otherwise a helper that returned one constant would
  // pass the checks above.
  EXPECT_NE(canonicalPath(tmp.at("Mods/MyMod.mpq")), canonical);
}

// Where names ignore letter case (Windows) the text is lowered in every
// script; elsewhere the case is the folder's own.
TEST(CanonicalPath, LowersEveryScriptWhereNamesIgnoreCaseAndKeepsHangul) {
  const struct {
    std::string_view path;
    std::string_view expected;
  } cases[] = {
#ifdef _WIN32
      {"C:\\모드\\Data", "c:\\모드\\data"},
      {"C:/모드/Data/", "c:\\모드\\data"},
      {"D:\\ÉTÉ\\ΑΘΗΝΑ\\МОД", "d:\\été\\αθηνα\\мод"},
      {"c:\\a\\.\\b\\..\\C", "c:\\a\\c"},
#else
      {"/모드/Data", "/모드/Data"},
      {"/모드/Data/", "/모드/Data"},
      {"/ÉTÉ/ΑΘΗΝΑ/МОД", "/ÉTÉ/ΑΘΗΝΑ/МОД"},
      {"/a/./b/../C", "/a/C"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalPath(c.path), c.expected) << c.path;
  }
}

TEST(CanonicalPath, RelativePathIsTakenFromTheCurrentFolder) {
  Result<std::string> cwd = platform::absolutePath(".");
  ASSERT_TRUE(cwd.has_value());
  // Where case is ignored the right side is already lower case, so the match also shows that a
  // relative path is lowered after it is joined to the current folder.
  EXPECT_EQ(canonicalPath("Sub/Data"),
            canonicalPath(platform::path::joinRel(*cwd, platform::path::kCaseSensitiveNames ? "Sub/Data" : "sub/data")));
  EXPECT_EQ(canonicalPath("."), canonicalPath(*cwd));
#ifdef _WIN32
  // Windows cannot take a relative name that is not UTF-8 to its full form.
  EXPECT_EQ(canonicalPath("folder\xff"), ".");
#endif
}

}  // namespace
}  // namespace vorn
