/*
 * Checks how an entered path becomes a data folder, when a data folder is accepted, and when two
 * folders count as overlapping. The resolution tests share a fixture that builds a real folder
 * tree before each test, then hand paths in it to ResolveDataRoot and compare the resolved path or
 * the exact error text. The validation and overlap tests use a temporary directory of their own.
 * In the tables with an expectedError column, an empty text marks a case that must succeed.
 */
#include "core/plan/target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_guard.h"
#include "support/link_helper.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using testsupport::TempDir;
using vorn::overlaps;
using vorn::ResolveDataRoot;
using vorn::ValidateDataRoot;

// ASSERT_TRUE leaves only this helper, not the test that called it, so a failure here is recorded
// and the caller runs on.
void makeDir(const std::string& p) { ASSERT_TRUE(platform::createDirectories(p)) << p; }

// Expected errors that embed the platform's own text are built by asking for the status of the
// same missing path, so the tables don't fix wording that may differ between systems. The path
// must be absent when this runs; if it exists, the test fails and the text is empty.
std::string statError(const std::string& p) {
  auto st = platform::stat(p);
  EXPECT_FALSE(st) << p << " unexpectedly exists";
  return st ? "" : st.error().message;
}

// One folder tree holds every layout the resolution table walks.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDir(at("one/Mod.mpq/data"));
    makeDir(at("one/other"));
    // This file and x.mpq below carry the suffix without being folders. If files counted, "one"
    // would have two candidates and fail as ambiguous, and "none" would have one instead of zero.
    testsupport::writeFile(at("one/readme.mpq"), "not a folder");
    makeDir(at("none/notes"));
    testsupport::writeFile(at("none/x.mpq"), "not a folder");
    makeDir(at("two/a.mpq/data"));
    makeDir(at("two/b.mpq/data"));
    makeDir(at("caps/Upper.MPQ/data"));
    makeDir(at("caps/Empty.MPQ"));
    makeDir(at("caps/X.mpq/DATA"));
    makeDir(at("plain/data"));
    testsupport::writeFile(at("filedata/M.mpq/data"), "a file named data");
    testsupport::writeFile(at("file.txt"), "x");
  }
  std::string at(std::string_view rel) const { return tmp.at(rel); }

  TempDir tmp;
};

TEST_F(ResolveTest, ResolvesEachFormOrReportsWhy) {
  struct Case {
    const char* description;
    std::string entry;
    std::string expectedPath;   // when the entry resolves
    std::string expectedError;  // otherwise
  };
  const std::vector<Case> cases = {
      {"mod root with one .mpq folder; files named .mpq are not counted", at("one"),
       at("one/Mod.mpq/data"), ""},
      {".mpq folder", at("one/Mod.mpq"), at("one/Mod.mpq/data"), ""},
      {"data folder", at("one/Mod.mpq/data"), at("one/Mod.mpq/data"), ""},
      {"surrounding spaces, tabs and an ideographic space", "  \t" + at("one") + " \xE3\x80\x80",
       at("one/Mod.mpq/data"), ""},
      {"trailing separator", at("one/Mod.mpq") + path::kSeparator, at("one/Mod.mpq/data"), ""},
      {".MPQ in capitals keeps its spelling", at("caps/Upper.MPQ"), at("caps/Upper.MPQ/data"), ""},
      {"DATA in capitals is taken as entered", at("caps/X.mpq/DATA"), at("caps/X.mpq/DATA"), ""},
      {"a data folder in no .mpq folder", at("plain/data"), at("plain/data"), ""},
      {"mod root without .mpq folders", at("none"), "",
       "could not resolve target: select mod root, .mpq folder, or .mpq/data folder"},
      {"mod root with two .mpq folders", at("two"), "",
       "multiple .mpq folders found; select the intended .mpq or data folder"},
      {".MPQ folder without data", at("caps/Empty.MPQ"), "",
       "target data folder not found: " + statError(at("caps/Empty.MPQ/data"))},
      {".mpq folder whose data is a file", at("filedata/M.mpq"), "",
       "target data root is not a folder"},
      {"a file", at("file.txt"), "", "target is not a folder"},
      {"a missing path", at("missing"), "", statError(at("missing"))},
      {"empty entry", "", "", "select target folder"},
      {"only white space", " \t\r\n\xE3\x80\x80", "", "select target folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto r = ResolveDataRoot(c.entry);
    if (c.expectedError.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.expectedPath);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message, c.expectedError);
    }
  }
}

TEST_F(ResolveTest, MissingDataFolderStaysANotFound) {
  auto r = ResolveDataRoot(at("caps/Empty.MPQ"));
  ASSERT_FALSE(r);
  // The message gets a prefix on the way out, but the flag has to survive it, so that callers can
  // tell absence from other failures.
  EXPECT_TRUE(r.error().notFound);
}

TEST_F(ResolveTest, ListingFailureCarriesThePlatformText) {
  testsupport::FaultGuard fault(
      testsupport::failOn(platform::FsOp::List, at("one"), {"cannot list: one", false}));
  auto r = ResolveDataRoot(at("one"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot list: one");
}

TEST_F(ResolveTest, LinkedMpqFoldersAreNotSubFolders) {
  // "linked" holds one real folder and one link to a folder. A counted link would make two and
  // give the error about multiple folders. "onlylink" holds nothing but a link, where a counted
  // one would resolve instead of failing.
  makeDir(at("linked/Real.mpq/data"));
  // Making links can be refused by the system or for lack of rights, so the first attempt decides
  // whether the test can run. After it worked, the second is asserted.
  if (auto why = testsupport::makeSymlink(at("two/a.mpq"), at("linked/Elsewhere.mpq")); !why.empty()) {
    GTEST_SKIP() << why;
  }
  makeDir(at("onlylink"));
  ASSERT_EQ(testsupport::makeSymlink(at("one/Mod.mpq"), at("onlylink/Other.mpq")), "");

  auto r = ResolveDataRoot(at("linked"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, at("linked/Real.mpq/data"));

  r = ResolveDataRoot(at("onlylink"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "could not resolve target: select mod root, .mpq folder, or .mpq/data folder");
}

TEST(ValidateDataRoot, AcceptsOnlyAnExistingFolderNamedData) {
  TempDir tmp;
  makeDir(tmp.at("m.mpq/Data"));
  makeDir(tmp.at("m.mpq/notdata"));
  testsupport::writeFile(tmp.at("f/data"), "x");
  struct Case {
    const char* description;
    std::string path;
    std::string expectedError;  // "" when valid
  };
  // "data2" is both missing and wrongly named, and the expected error shows that existence is
  // checked before the name. "Data" passes, so the name is compared without regard to letter case.
  const std::vector<Case> cases = {
      {"folder named Data", tmp.at("m.mpq/Data"), ""},
      {"empty path", "", "target data root is empty"},
      {"missing", tmp.at("m.mpq/data2"),
       "target data folder not found: " + statError(tmp.at("m.mpq/data2"))},
      {"a file named data", tmp.at("f/data"), "target data root is not a folder"},
      {"folder with another name", tmp.at("m.mpq/notdata"),
       "resolved target folder must be named data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto r = ValidateDataRoot(c.path);
    if (c.expectedError.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.expectedError);
    }
  }
}

TEST(Overlaps, SameFolderAncestorsAndDescendantsOnly) {
  TempDir tmp;
  const std::string data = tmp.at("mod/data");
  const std::string sep(1, path::kSeparator);
#ifdef _WIN32
  const std::string root = "C:\\";
  const std::string underRoot = "C:\\games";
#else
  // Adding a separator to "/" would give "//", which doesn't begin "/games", so the root needs
  // handling apart from ordinary folders such as mod and mod/data.
  const std::string root = "/";
  const std::string underRoot = "/games";
#endif
  struct Case {
    const char* description;
    std::string a, b;
    bool expected;
  };
  // "data" is a plain text prefix of "data2", so a match has to end at a separator or at the end
  // of the path.
  const std::vector<Case> cases = {
      {"same folder", data, data, true},
      // Two folders where the file system tells letter cases apart.
      {"other letter case", data, tmp.at("mod/DATA"), !platform::path::kCaseSensitiveNames},
      {"trailing separator", data, data + sep, true},
      {"sub-folder inside", tmp.at("mod/data/hd"), data, true},
      {"parent outside", tmp.at("mod"), data, true},
      {"data beside data2", data, tmp.at("mod/data2"), false},
      {"data2 beside data", tmp.at("mod/data2"), data, false},
      {"unrelated folders", tmp.at("a/data"), tmp.at("b/data"), false},
      // A volume root already ends in its separator; it still holds its children.
      {"volume root and a folder on it", root, underRoot, true},
#ifdef _WIN32
      {"forward slashes", data, tmp.path() + "/mod/data", true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(overlaps(c.a, c.b), c.expected) << c.a << " | " << c.b;
    EXPECT_EQ(overlaps(c.b, c.a), c.expected) << "swapped";
  }
}

}  // namespace
