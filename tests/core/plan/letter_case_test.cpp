#include "core/plan/letter_case.h"

#include <gtest/gtest.h>

#include "platform/path_rules.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;

TEST(LetterCase, FindsEachElementAsSpeltOnDiskAndRefusesTwoSpellings) {
  testsupport::TempDir tmp;
  const std::string root = tmp.path();
  for (const char* rel : {"HD/Env/preset/Bridge1.json", "hd2/x.json", "twice/X.json", "twice/x.json"}) {
    testsupport::writeFile(tmp.at(rel), "x");
  }
  struct Case {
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

}  // namespace
