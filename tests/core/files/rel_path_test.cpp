#include "core/files/rel_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace vorn {
namespace {

TEST(SafeRel, AcceptsPathsThatStayInside) {
  for (std::string_view rel :
       {"hd/env/x.json", "a/./b", "a/../b", "./a", "a\\b\\c.json", "a/b/../../c", "/a",
        "a//b", "..a/b", "a/..b", "모드/데이터.json"}) {
    EXPECT_TRUE(safeRel(rel).has_value()) << rel;
  }
}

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
  EXPECT_EQ(canonicalPath("Sub/Data"),
            canonicalPath(platform::path::joinRel(*cwd, platform::path::kCaseSensitiveNames ? "Sub/Data" : "sub/data")));
  EXPECT_EQ(canonicalPath("."), canonicalPath(*cwd));
#ifdef _WIN32
  // Windows cannot take a relative name that is not UTF-8 to its full form.
  EXPECT_EQ(canonicalPath("folder\xff"), ".");
#endif
}

// A data folder recorded in a backup or a journal against the folder named
// now. Where names keep their case, an earlier version's record is the lower-
// case form of the folder's path; it still names the folder unless a folder
// of exactly that name exists, which it then names instead.
TEST(SameDataRoot, TheSameFolderOrAnEarlierVersionsLowerCaseRecordOfIt) {
  testsupport::TempDir tmp;
  const std::string mine = tmp.at("Mods/MyMod.mpq/Data");
  const std::string other = tmp.at("Mods/Other.mpq/Data");
  ASSERT_TRUE(platform::createDirectories(mine));
  ASSERT_TRUE(platform::createDirectories(other));
  const std::string lowered = toLowerUnicode(canonicalPath(mine));
  const bool caseKept = platform::path::kCaseSensitiveNames;

  EXPECT_TRUE(sameDataRoot(mine, mine));
  EXPECT_TRUE(sameDataRoot(canonicalPath(mine), tmp.at("Mods/./MyMod.mpq/Data")));
  EXPECT_FALSE(sameDataRoot(other, mine));
  EXPECT_FALSE(sameDataRoot(toLowerUnicode(canonicalPath(other)), mine));
  EXPECT_TRUE(sameDataRoot(lowered, mine)) << "an earlier version's record, or the same folder on Windows";

  // A folder whose name differs only in letter case from mine.
  std::string upper = mine;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  EXPECT_EQ(sameDataRoot(upper, mine), !caseKept);
  if (caseKept) {
    // Once a folder of exactly the lower-case name exists, a record of that
    // name is that folder's.
    ASSERT_TRUE(platform::createDirectories(lowered));
    EXPECT_FALSE(sameDataRoot(lowered, mine));
    EXPECT_TRUE(sameDataRoot(lowered, lowered));
  }
}

}  // namespace
}  // namespace vorn
