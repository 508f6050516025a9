// Reader and writer must agree on every input the reader accepts: whatever
// was read is written so that reading it back gives the same value. Mutated
// documents shake out the corners (escapes, invalid UTF-8, odd numbers) that
// hand-written cases miss, and nothing may crash on them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json/json.h"

namespace vorn {
namespace {

const char* const kSeeds[] = {
    R"({"type": "Preset", "name": "preset", "entities": [
      {"type": "Entity", "name": "droplight", "id": 1998401101, "components": [
        {"type": "TransformDefinitionComponent", "name": "t",
         "position": {"x": 12.5, "y": -0.0, "z": 3.2E-05}},
        {"type": "VfxDefinitionComponent", "name": "v",
         "filename": "data/hd/directionarrows/particles/directionarrows_0045.particles",
         "hardKillOnDestroy": false}]}],
      "dependencies": {"particles": [{"path": "a\\b"}], "json": []}})",
    "[\"\\u00e9\\ud83d\\ude00\\n\\t<&>\", -0, 1e400, 9999996974, true, null, {}]",
    "{\"한글\": \"모드 폴더\", \"a\\u2028b\": \"\\\\\\\"\", \"x\": [[], [{}], 1.50]}",
    "// comment\n{\"a\": [1, 2, /* inner */ 3,], \"b\": {\"c\": \"d\",},}\n",
};

std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string alphabet = "{}[]\",:\\/*u0123456789.eE+-tfn \n\xc3\xa9\xff\xed\xa0\x80";
  const int edits = 1 + int(rng() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
      case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      default: text.erase(at, 1 + rng() % 3); break;
    }
  }
  return text;
}

TEST(JSONRoundTrip, WrittenFormReadsBackToTheSameBytes) {
  std::mt19937 rng(20261214);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string input = mutate(kSeeds[round % std::size(kSeeds)], rng);
    auto value = parseJSONC(input);
    if (!value) {
      EXPECT_FALSE(value.error().message.empty()) << input;
      continue;
    }
    ++accepted;
    auto first = marshalJSON(*value);
    ASSERT_TRUE(first) << input << ": " << first.error().message;
    auto again = parseJSONC(*first);
    ASSERT_TRUE(again) << "written form does not read back: " << again.error().message << "\n"
                       << *first;
    auto second = marshalJSON(*again);
    ASSERT_TRUE(second);
    ASSERT_EQ(*first, *second) << "from input: " << input;
    auto copy = marshalJSON(deepClone(*value));
    ASSERT_TRUE(copy);
    ASSERT_EQ(*copy, *first);
  }
  // The mutations must leave enough documents readable to test anything.
  EXPECT_GT(accepted, 2000);
}

}  // namespace
}  // namespace vorn
