// UTF-8 validation and repair: one U+FFFD per byte that starts no valid
// character, the rule the JSON reader and writer share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/unicode.h"

namespace vorn {
namespace {

using namespace std::string_literals;

TEST(UTF8, ValidatesAndRepairsByteSequences) {
  struct Case {
    const char* description;
    std::string input;
    std::string repaired;  // equal to input exactly when input is valid
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ASCII longer than a word, NUL included", "abcdefghijklmnop\0q"s, "abcdefghijklmnop\0q"s},
      {"two-, three- and four-byte characters", "\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80",
       "\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation byte", "a\x80" "b", "a" + R + "b"},
      {"bytes that never occur", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong two-byte slash", "\xC0\xAF", R + R},
      {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"UTF-8 encoded surrogate", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"cut-off character at the end", "ab\xEA\xB0", "ab" + R + R},
      {"cut-off character before ASCII", "\xF0\x9F\x98" "x", R + R + R + "x"},
      {"invalid byte after a long ASCII run", "0123456789abcdef\xFF", "0123456789abcdef" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.input), c.input == c.repaired) << c.description;
    EXPECT_EQ(toValidUTF8(c.input), c.repaired) << c.description;
    EXPECT_TRUE(isValidUTF8(toValidUTF8(c.input))) << c.description;
  }
}

}  // namespace
}  // namespace vorn
