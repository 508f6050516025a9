#include "core/files/rel_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  EXPECT_TRUE(canonical.ends_with(platform::path::fromSlash("mods/mymod.mpq/data"))) << canonical;

  std::string upper = folder;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  std::vector<std::string> spellings = {
      upper,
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

TEST(CanonicalPath, LowersEveryScriptAndKeepsHangul) {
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
      {"/모드/Data", "/모드/data"},
      {"/모드/Data/", "/모드/data"},
      {"/ÉTÉ/ΑΘΗΝΑ/МОД", "/été/αθηνα/мод"},
      {"/a/./b/../C", "/a/c"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalPath(c.path), c.expected) << c.path;
  }
}

TEST(CanonicalPath, RelativePathIsTakenFromTheCurrentFolder) {
  Result<std::string> cwd = platform::absolutePath(".");
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(canonicalPath("Sub/Data"), canonicalPath(platform::path::joinRel(*cwd, "sub/data")));
  EXPECT_EQ(canonicalPath("."), canonicalPath(*cwd));
#ifdef _WIN32
  // Windows cannot take a relative name that is not UTF-8 to its full form.
  EXPECT_EQ(canonicalPath("folder\xff"), ".");
#endif
}

}  // namespace
}  // namespace vorn
