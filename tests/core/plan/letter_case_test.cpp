/*
 * Checks that LetterCaseResolver turns a relative path into the spelling found on disk, one
 * element at a time, and reports an error when it cannot tell which name is meant. The folders are
 * real ones in a temporary directory, and a single resolver serves the whole table of cases. Where
 * the platform itself ignores case, the path is expected back unchanged.
 */
#include "core/plan/letter_case.h"

#include <gtest/gtest.h>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;

TEST(LetterCase, FindsEachElementAsSpeltOnDiskAndRefusesTwoSpellings) {
  testsupport::TempDir tmp;
  const std::string root = tmp.path();
  // On a file system that ignores case the two names under twice are one file, and the second
  // write lands on the first.
  for (const char* rel : {"HD/Env/preset/Bridge1.json", "hd2/x.json", "twice/X.json", "twice/x.json"}) {
    testsupport::writeFile(tmp.at(rel), "x");
  }
  struct Case {
    // An empty error means that the path must resolve, and expected is then compared.
    const char* description;
    std::string rel, expected, error;
  };
  const Case cases[] = {
      {"the same spelling", "hd2/x.json", "hd2/x.json", ""},
      {"every element in another case", "hd/env/PRESET/bridge1.json", "HD/Env/preset/Bridge1.json", ""},
      {"a file not there yet keeps its spelling", "hd/env/preset/new.json", "HD/Env/preset/new.json", ""},
      {"a folder not there yet", "hd/New/a.json", "HD/New/a.json", ""},
      {"two names differing only in case", "twice/x.json", "",
       "two names differ only in letter case: " + path::join(path::join(root, "twice"), "X.json") +
           " and " + path::join(path::join(root, "twice"), "x.json")},
  };
  vorn::LetterCaseResolver resolver;
  for (const auto& c : cases) {
    auto got = resolver.resolve(root, c.rel);
    if (!path::kCaseSensitiveNames) {
      // Windows finds every spelling itself.
      ASSERT_TRUE(got.has_value()) << c.description;
      EXPECT_EQ(*got, c.rel) << c.description;
    } else if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected) << c.description;
    } else {
      ASSERT_FALSE(got.has_value()) << c.description;
      EXPECT_EQ(got.error().message, c.error) << c.description;
    }
  }
}

// A folder that cannot be listed may hold the other spelling: taking it for an
// empty one would let a plan write a second file the game sees as the same.
TEST(LetterCase, AFolderThatCannotBeListedIsAnErrorNotAnEmptyFolder) {
  if (!path::kCaseSensitiveNames) GTEST_SKIP() << "Windows finds every spelling itself";
  testsupport::TempDir tmp;
  testsupport::writeFile(tmp.at("HD/Env/preset/Bridge1.json"), "x");
  // Spelt as on disk, because the resolver lists a folder under the name it has already matched,
  // not under the one asked for. HD can still be found, so the failure comes one level down and
  // must be passed on with its message unchanged.
  const std::string held = path::join(path::join(tmp.path(), "HD"), "Env");
  testsupport::FaultGuard guard(testsupport::failOn(platform::FsOp::List, held, {"permission denied", false}));
  vorn::LetterCaseResolver resolver;
  auto got = resolver.resolve(tmp.path(), "hd/env/preset/bridge1.json");
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().message, "permission denied");
}

}  // namespace
