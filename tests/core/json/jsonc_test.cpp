// The relaxed reader: comment and trailing-comma stripping, the errors of a
// read, number texts, string decoding, duplicate keys and the depth limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// Checks the relaxed JSON reader through its several ways in: stripJSONC, parseJSONC, checkJSONC,
// acceptedInPlace and parseDocument. Many tests walk a table whose rows pair an input with the
// exact text or whole error message it must give. Two others build random texts from a fixed seed
// and compare the reader with referenceStrip, a deliberately simple model of the stripping.
// Refusals found through parseJSONC are mostly repeated through expectRefusedAlike, which holds
// the other ways in to the same answer. Accepted values are usually compared by what marshalJSON
// writes, so differences in input layout do not count.
struct TextCase {
  const char* description;
  std::string input;
  std::string expected;
};

TEST(StripJSONC, RemovesCommentsAndTrailingCommasOutsideStrings) {
  const std::vector<TextCase> cases = {
      {"line comment, its line break kept", "[1, // one\n2]", "[1, \n2]"},
      {"carriage return ends a line comment", "[1 // one\r,2]", "[1 \r,2]"},
      {"block comment leaves nothing, not even its line breaks", "[1 /* a\nb */, 2]", "[1 , 2]"},
      {"block comment between two digits joins them", "[1/* x */2]", "[12]"},
      {"line comment on the last line without line break", "{} // end", "{} "},
      {"comment markers inside a string are text", R"({"u": "http://x/*y*/"})",
       R"({"u": "http://x/*y*/"})"},
      {"escaped quote does not end the string", R"(["a\" // b"])", R"(["a\" // b"])"},
      {"escaped backslash at the string end", R"(["a\\" // c)" "\n]", "[\"a\\\\\" \n]"},
      {"lone slash is copied", "[1 / 2]", "[1 / 2]"},
      {"slash-star-slash does not close the comment", "[1 /*/ 2 */]", "[1 ]"},
      {"byte order mark at the start is dropped", "\xEF\xBB\xBF[1]", "[1]"},
      {"byte order mark elsewhere is kept", "[\"\xEF\xBB\xBF\"]", "[\"\xEF\xBB\xBF\"]"},
      {"trailing commas before closers, the whitespace after them kept", "[1,\n {\"a\": 2,\t}, ]",
       "[1,\n {\"a\": 2\t} ]"},
      {"comma, comment and whitespace before a closer", "[1, // last\n  ]", "[1 \n  ]"},
      {"comma at the very end is kept", "[1],", "[1],"},
      {"comma before other text is kept", "[1, 2]", "[1, 2]"},
      {"comma inside a string is text", R"(["a,]"])", R"(["a,]"])"},
      {"open string at the end is no error here", "\"abc // x", "\"abc // x"},
      {"lone surrogate escapes are left alone", R"(["\udc00"])", R"(["\udc00"])"},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    auto got = stripJSONC(c.input);
    // ASSERT ends the test here because *got below needs a value. The text comparison after it is
    // an EXPECT, so one wrong row does not hide the rows that follow.
    ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.description;
  }
}

// The two passes written as plainly as possible, byte by byte, as the
// measure for the reader's own (faster) stripping.
std::optional<std::string> referenceStrip(std::string_view in) {
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  std::string one;
  // Str and Line may still be the state when the input ends, and both are accepted: an open string
  // is copied as it is, and a line comment needs no line break after it.
  enum { Code, Str, Line, Block } state = Code;
  bool escaped = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // The NUL stands for "no next byte", so a slash or star as the last byte matches no comment
    // marker and the lookahead never reads past the end.
    char next = i + 1 < in.size() ? in[i + 1] : '\0';
    if (state == Code) {
      if (c == '"') state = Str, escaped = false, one += c;
      else if (c == '/' && next == '/') state = Line, ++i;
      else if (c == '/' && next == '*') state = Block, ++i;
      else one += c;
    } else if (state == Str) {
      one += c;
      // The escape flag is tested before the quote and lasts for one byte. In the string "a\\" the
      // first backslash sets it, the second clears it, and the quote then ends the string; in "a\"
      // the quote itself is the escaped byte and the string goes on.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') state = Code;
    } else if (state == Line) {
      // The line break belongs to the text, not to the comment, so it is copied: "[1 // one\r,2]"
      // gives "[1 \r,2]". A carriage return alone is enough to end the comment.
      if (c == '\n' || c == '\r') state = Code, one += c;
    } else if (c == '*' && next == '/') {
      state = Code, ++i;
    }
  }
  if (state == Block) return std::nullopt;
  std::string two;
  bool inString = false;
  escaped = false;
  // String tracking starts afresh on the text without comments. Without it, the comma in "a,]"
  // would look like a trailing one and be dropped from the string.
  for (size_t i = 0; i < one.size(); ++i) {
    char c = one[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ',') {
      // The lookahead has its own index and leaves i alone, so the whitespace it passes over is
      // still copied by the following rounds: "[1, \n  ]" becomes "[1 \n  ]".
      size_t k = i + 1;
      while (k < one.size() && std::string_view(" \t\r\n").find(one[k]) != std::string_view::npos) ++k;
      // Only the comma directly before the closer goes. In "[1,,]" the first comma sees another
      // comma and stays, the second sees the bracket and is dropped, which leaves "[1,]". A comma
      // with nothing but whitespace up to the end, as in "[1],", stays too.
      if (k < one.size() && (one[k] == '}' || one[k] == ']')) continue;
    }
    two += c;
  }
  return two;
}

TEST(StripJSONC, MatchesThePlainTwoPassesOnRandomText) {
  // Texts over the bytes that matter: dense ones, and long sparse ones whose
  // few special bytes fall anywhere in or across the blocks the fast scans
  // read at once.
  const std::string dense = "\"\\/*,]} \n\r\tax\xEF\xBB\xBF";
  // Eighty of the 88 bytes are plain filler, so about one byte in eleven is special and long quiet
  // runs occur. In the dense alphabet the three bytes of the byte order mark are drawn singly, so
  // they mostly appear incomplete or out of place.
  const std::string sparse = std::string(40, ' ') + std::string(40, 'a') + "\"\\/*,]}\n";
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed start, so each run draws the same numbers and a
  // failure can be repeated. The multiplication wraps, which is well defined for unsigned values.
  // The upper 16 bits are returned because the low bits of such a generator repeat after short
  // periods. An added or removed call shifts the texts that come after it.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string& alphabet = round % 2 ? dense : sparse;
    std::string input;
    // Odd rounds give dense texts of at most 47 bytes, even rounds sparse ones of at most 299.
    // Length 0 can be drawn, so empty input is covered as well.
    size_t length = next() % (round % 2 ? 48 : 300);
    for (size_t i = 0; i < length; ++i) input += alphabet[next() % alphabet.size()];
    auto expected = referenceStrip(input);
    auto got = stripJSONC(input);
    // Whether stripping succeeds must agree before the texts are compared, because an open block
    // comment leaves neither side with a text. PrintToString shows control and non-ASCII bytes as
    // escapes, so the failing input can be read from the log.
    ASSERT_EQ(got.has_value(), expected.has_value()) << testing::PrintToString(input);
    if (expected) {
      ASSERT_EQ(*got, *expected) << testing::PrintToString(input);
    }
  }
}

// The reader strips with its own fast paths, which also rewrite escapes of
// lone surrogates. Whatever path a text takes (no change, one walk, or the
// two passes that a comment between a comma and its closer needs), it must
// read exactly like the plainly stripped text; only the offsets in messages
// may differ.
TEST(ParseJSONC, ReadsLikeThePlainlyStrippedText) {
  // These pieces land between the quotes of a string, where comment markers, commas and brackets
  // are mere text. Lone and paired surrogates, escaped backslashes and quotes, and an invalid byte
  // sit next to them in random order, so a scan that loses track of the string state shows up as a
  // different value.
  const std::vector<std::string> textPieces = {"\\ud800", "\\udc00", "\\ud83d\\ude00", "\\ud800\\ud800", "\\\\",
                                               "\\\"", "a", "//", "/*", "*/", ",", "]", " ", "\xFF"};
  // Each separator holds exactly one real comma, so an array joined with them stays readable
  // however many comments surround it.
  const std::vector<std::string> separators = {",", ", ", ",// c\n", "/* c */,", ", /* c */ ", ",\n"};
  // Line comments here end in a line break. Without it the closer appended next would become part
  // of the comment and the text would be cut short.
  const std::vector<std::string> endings = {"", ",", ", // c\n", ",/* c */", ", /* c */\n\t", "// c\n"};
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  auto pick = [&next](const std::vector<std::string>& from) { return from[next() % from.size()]; };
  // One call in four gives a bare number, the rest a string of up to five pieces. A third of those
  // strings are wrapped in an object with a random ending before its brace, so trailing commas are
  // tried before both kinds of closer.
  auto element = [&] {
    if (next() % 4 == 0) return std::string("1");
    std::string text = "\"";
    for (size_t n = next() % 6; n > 0; --n) text += pick(textPieces);
    text += "\"";
    return next() % 3 == 0 ? "{\"k\": " + text + pick(endings) + "}" : text;
  };
  // Cuts from " at offset " up to the next colon: "invalid character 'x' at offset 9: Invalid
  // value" becomes "invalid character 'x': Invalid value". Messages without an offset come back
  // unchanged. If no colon followed, the erase would simply run to the end of the message.
  auto withoutOffset = [](std::string message) {
    size_t at = message.find(" at offset ");
    if (at != std::string::npos) message.erase(at, message.find(':', at) - at);
    return message;
  };
  int read = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input = "[" + element();
    for (size_t n = next() % 4; n > 0; --n) input += pick(separators) + element();
    input += pick(endings) + "]";
    // A quarter of the texts lose one byte, which yields broken strings, open comments and missing
    // commas. The input holds at least two brackets and an element, so the modulo never divides by
    // zero.
    if (next() % 4 == 0) input.erase(next() % input.size(), 1);
    // Losing the second number of "[1,1,]" gives "[1,,]", whose plain text is "[1,]". parseJSONC
    // would strip that once more and read [1], although it must refuse the input, so such a round
    // is skipped. Rounds with an open block comment have no plain text and are skipped too.
    auto plain = referenceStrip(input);
    // Stripping twice must change nothing, or the plain text is no measure.
    if (!plain || referenceStrip(*plain) != plain) continue;
    auto got = parseJSONC(input);
    auto expected = parseJSONC(*plain);
    ASSERT_EQ(got.has_value(), expected.has_value()) << testing::PrintToString(input);
    if (got) {
      ++read;
      ASSERT_EQ(*marshalJSON(*got), *marshalJSON(*expected)) << testing::PrintToString(input);
    } else {
      ASSERT_EQ(withoutOffset(got.error().message), withoutOffset(expected.error().message))
          << testing::PrintToString(input);
    }
  }
  // Guards against a test that passes for the wrong reason: if a change to the pieces or to the
  // generator made nearly everything unreadable, the loop would compare error messages and hardly
  // any values.
  EXPECT_GT(read, 5000) << "too few readable texts to test anything";
}

TEST(StripJSONC, RefusesAnOpenBlockComment) {
  for (std::string input : {"[1] /* open", "/*", "[1 /* a */ 2 /*/"}) {
    auto got = stripJSONC(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message, "unterminated block comment") << input;
  }
}

// The reader behind parseJSONC also reads documents and checks texts: each
// of the three ways in refuses a text with the same message.
void expectRefusedAlike(const std::string& input, const std::string& expected, const std::string& description) {
  auto checked = checkJSONC(input);
  ASSERT_FALSE(checked.has_value()) << description;
  EXPECT_EQ(checked.error().message, expected) << description;
  // The in-place check works on its own copy, so nothing it does to the bytes can reach the input
  // that parseDocument reads next. It answers just yes or no, hence no message to compare.
  std::string inPlace = input;
  EXPECT_FALSE(acceptedInPlace(inPlace)) << description;
  auto doc = parseDocument(input);
  ASSERT_FALSE(doc.has_value()) << description;
  EXPECT_EQ(doc.error().message, expected) << description;
}

TEST(ParseJSONC, ReportsEveryReadFailureWithItsWholeMessage) {
  const std::vector<TextCase> cases = {
      {"empty data", "", "EOF"},
      {"only whitespace", " \r\n\t", "EOF"},
      {"only comments", "// one\n/* two */\n", "EOF"},
      {"array cut short", "[1,", "unexpected EOF"},
      {"member cut short", R"({"a":)", "unexpected EOF"},
      {"member cut short after its key", R"({"a")", "unexpected EOF"},
      {"a lone minus sign", "-", "unexpected EOF"},
      {"string cut short", R"(["abc)", "unexpected EOF"},
      {"literal cut short", "tru", "unexpected EOF"},
      {"fraction cut short", "1.", "unexpected EOF"},
      {"escape cut short", "[\"ab\\", "unexpected EOF"},
      {"unicode escape cut short", "[\"\\u12", "unexpected EOF"},
      {"low surrogate of a pair cut short", "\"\\ud83d\\ude", "unexpected EOF"},
      {"bad hex digit is no cut", "\"\\u12x4\"",
       "invalid character '\\\\' at offset 1: Incorrect hex digit after \\u escape in string"},
      {"comma at the very end is rejected", "[1],", "invalid character ',' at offset 3: Invalid value"},
      {"two commas before a closer", "[1,,]", "invalid character ']' at offset 4: Invalid value"},
      {"a huge number, then a syntax error", "[1e400, x]", "invalid character 'x' at offset 8: Invalid value"},
      {"a huge number as the second value", "1 1e400", "multiple JSON values"},
      {"a zero and many digits after a huge number are two tokens", "[1e400, 0" + std::string(300, '1') + "]",
       "invalid character '1' at offset 9: Missing a comma or ']' after an array element"},
      {"a zero and many digits as the second value", "0" + std::string(300, '1'), "multiple JSON values"},
      {"an integer too big for a double without its fraction", "[" + std::string(400, '1') + ".]",
       "invalid character ']' at offset 402: Miss fraction part in number"},
      {"a very long integer without its exponent, after a huge number",
       "[1e400, -" + std::string(100000, '1') + "e+]",
       "invalid character ']' at offset 100011: Miss exponent in number"},
      {"an integer too big for a double, cut off at its fraction", std::string(400, '1') + ".", "unexpected EOF"},
      {"two documents", "{} {}", "multiple JSON values"},
      {"two numbers", "1 2", "multiple JSON values"},
      {"two documents without space between", "{}{}", "multiple JSON values"},
      {"two strings without space between", R"("a""b")", "multiple JSON values"},
      {"a literal cut short as the second value", "{} tru", "unexpected EOF"},
      {"a document and a comment-separated second one", "[1] /* x */ [2] // y", "multiple JSON values"},
      {"garbage after the document", "{}x", "invalid character 'x' at offset 2: Invalid value"},
      {"second value cut short", "{} [", "unexpected EOF"},
      {"missing colon", R"({"k" 1})",
       "invalid character '1' at offset 5: Missing a colon after a name of object member"},
      {"missing comma", "[1 2]",
       "invalid character '2' at offset 3: Missing a comma or ']' after an array element"},
      {"single quotes", "['a']", "invalid character '\\'' at offset 1: Invalid value"},
      {"offset counts the removed comments", "/* c */ [x]",
       "invalid character 'x' at offset 9: Invalid value"},
      {"offset counts a byte order mark", "\xEF\xBB\xBF[x]",
       "invalid character 'x' at offset 4: Invalid value"},
      {"non-ASCII character outside a string", "[\xEA\xB0\x80]",
       "invalid character '\xEA\xB0\x80' at offset 1: Invalid value"},
      {"invalid byte outside a string", "[\xFF]", "invalid character '\\xff' at offset 1: Invalid value"},
      {"NUL byte after the document", "[1]\0[2]"s, "invalid character '\\x00' at offset 3: Invalid value"},
      {"NUL byte inside a string", "[\"a\0b\"]"s,
       "invalid character '\\x00' at offset 3: Invalid escape character in string"},
      {"raw line break inside a string", "[\"a\nb\"]",
       "invalid character '\\n' at offset 3: Invalid escape character in string"},
      {"unknown escape", R"(["\q"])", "invalid character '\\\\' at offset 2: Invalid escape character in string"},
      {"open block comment", "[1] /* x", "unterminated block comment"},
  };
  for (const auto& c : cases) {
    auto got = parseJSONC(c.input);
    ASSERT_FALSE(got.has_value()) << c.description;
    EXPECT_EQ(got.error().message, c.expected) << c.description;
    EXPECT_FALSE(got.error().notFound) << c.description;
    expectRefusedAlike(c.input, c.expected, c.description);
  }
}

// Numbers too big for a double are set aside before RapidJSON reads the
// text. Whatever follows one must read exactly as it does after a small
// number: the message is the same but for the offsets, which count the
// longer number.
TEST(ParseJSONC, FailsAfterAHugeNumberAsAfterASmallOne) {
  // Each row holds the same mistake twice, once after a number that fits a double and once after
  // one that does not.
  struct PairCase {
    const char* description;
    std::string small;
    std::string smallExpected;
    std::string huge;
    std::string hugeExpected;
  };
  // The largest double is about 1.8e308, a number of 309 digits, so 400 digits overflow without
  // any exponent.
  const std::string bigInteger(400, '1');
  // The offsets differ by just the extra length: the stray e is at 4 in "[1e4e5]" and at 6 in
  // "[1e400e5]". At the top level the first number is already a whole document, so the stray byte
  // is an "Invalid value" there and not a missing comma. In "{} 1e4e5" the second value 1e4 is
  // complete, and that is reported before the rest is judged.
  const std::vector<PairCase> cases = {
      {"a second exponent in an array", "[1e4e5]",
       "invalid character 'e' at offset 4: Missing a comma or ']' after an array element", "[1e400e5]",
       "invalid character 'e' at offset 6: Missing a comma or ']' after an array element"},
      {"a second exponent with a sign", "[2.5E+04E+5]",
       "invalid character 'E' at offset 8: Missing a comma or ']' after an array element", "[2.5E+0400E+5]",
       "invalid character 'E' at offset 10: Missing a comma or ']' after an array element"},
      {"a second exponent without digits", "[1e4e]",
       "invalid character 'e' at offset 4: Missing a comma or ']' after an array element", "[1e400e]",
       "invalid character 'e' at offset 6: Missing a comma or ']' after an array element"},
      {"a second exponent in a member", R"({"scale":1e4e5})",
       "invalid character 'e' at offset 12: Missing a comma or '}' after an object member",
       R"({"scale":1e400e5})",
       "invalid character 'e' at offset 14: Missing a comma or '}' after an object member"},
      {"a second exponent between comments", "{\"scale\": /* x */ 1e4e5 // y\n}",
       "invalid character 'e' at offset 21: Missing a comma or '}' after an object member",
       "{\"scale\": /* x */ 1e400e5 // y\n}",
       "invalid character 'e' at offset 23: Missing a comma or '}' after an object member"},
      {"a second exponent at the top", "1e4e5", "invalid character 'e' at offset 3: Invalid value", "1e400e5",
       "invalid character 'e' at offset 5: Invalid value"},
      {"a negative number and a second exponent at the top", "-1e4e5",
       "invalid character 'e' at offset 4: Invalid value", "-1e400e5",
       "invalid character 'e' at offset 6: Invalid value"},
      {"a second exponent without digits at the top", "1e4e", "invalid character 'e' at offset 3: Invalid value",
       "1e400e", "invalid character 'e' at offset 5: Invalid value"},
      {"a second exponent on a huge integer", "[1e5e5]",
       "invalid character 'e' at offset 4: Missing a comma or ']' after an array element",
       "[" + bigInteger + "e5e5]",
       "invalid character 'e' at offset 403: Missing a comma or ']' after an array element"},
      {"a fraction after the exponent", "[1e4.5]",
       "invalid character '.' at offset 4: Missing a comma or ']' after an array element", "[1e400.5]",
       "invalid character '.' at offset 6: Missing a comma or ']' after an array element"},
      {"a sign after the exponent", "[1e4-]",
       "invalid character '-' at offset 4: Missing a comma or ']' after an array element", "[1e400-]",
       "invalid character '-' at offset 6: Missing a comma or ']' after an array element"},
      {"junk after an integer", "[1x]",
       "invalid character 'x' at offset 2: Missing a comma or ']' after an array element",
       "[" + bigInteger + "x]",
       "invalid character 'x' at offset 401: Missing a comma or ']' after an array element"},
      {"a second fraction", "[1.5.]",
       "invalid character '.' at offset 4: Missing a comma or ']' after an array element",
       "[" + bigInteger + ".5.]",
       "invalid character '.' at offset 403: Missing a comma or ']' after an array element"},
      {"a second value with a second exponent", "{} 1e4e5", "multiple JSON values", "{} 1e400e5",
       "multiple JSON values"},
  };
  for (const auto& c : cases) {
    auto small = parseJSONC(c.small);
    ASSERT_FALSE(small.has_value()) << c.description;
    EXPECT_EQ(small.error().message, c.smallExpected) << c.description;
    auto huge = parseJSONC(c.huge);
    // The streamed text is evaluated only when the expectation fails, which is exactly when huge
    // holds a value to write. The if below covers the opposite case, where there is an error to
    // read.
    EXPECT_FALSE(huge.has_value()) << c.description << ": read as " << *marshalJSON(*huge);
    if (!huge) {
      EXPECT_EQ(huge.error().message, c.hugeExpected) << c.description;
    }
    expectRefusedAlike(c.huge, c.hugeExpected, c.description);
  }
}

TEST(ParseJSONC, AcceptsHugeNumbersBeforeEverySeparator) {
  // The expected texts show the writer's layout, two spaces per level and a line break at the end,
  // with the spelling of each number untouched: 2.5e0400 keeps its leading zero and 1E+999 its
  // capital and sign.
  const std::vector<TextCase> cases = {
      {"a comma", "[1e400,2]", "[\n  1e400,\n  2\n]\n"},
      {"a trailing comma", "[1E+999 ,]", "[\n  1E+999\n]\n"},
      {"a closing brace", R"({"scale":-1e400})", "{\n  \"scale\": -1e400\n}\n"},
      {"a block comment and a comma", "{\"a\":1e400/* x */,\"b\":2.5e0400}",
       "{\n  \"a\": 1e400,\n  \"b\": 2.5e0400\n}\n"},
      {"a line comment", "[1e400// x\n]", "[\n  1e400\n]\n"},
      {"the end of the data", "1e400", "1e400\n"},
      {"a line comment at the end of the data", "-1e400 // x", "-1e400\n"},
  };
  for (const auto& c : cases) {
    auto got = parseJSONC(c.input);
    ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
    EXPECT_EQ(*marshalJSON(*got), c.expected) << c.description;
  }
}

// Only a value or string cut short is "unexpected EOF"; a backslash outside
// any string is a stray character wherever it stands, the end included.
TEST(ParseJSONC, NamesAStrayBackslashOutsideStrings) {
  const std::vector<TextCase> cases = {
      {"alone", "\\", "invalid character '\\\\' at offset 0: Invalid value"},
      {"after an object", "{}\\", "invalid character '\\\\' at offset 2: Invalid value"},
      {"after an array", "[1]\\", "invalid character '\\\\' at offset 3: Invalid value"},
      {"after a document and a comment", "[1] /* x */\\",
       "invalid character '\\\\' at offset 11: Invalid value"},
      {"as an element", "[\\", "invalid character '\\\\' at offset 1: Invalid value"},
      {"after a comma", "[1,\\", "invalid character '\\\\' at offset 3: Invalid value"},
      {"in place of a comma", "[1 \\",
       "invalid character '\\\\' at offset 3: Missing a comma or ']' after an array element"},
      {"as a member value", R"({"a":\)", "invalid character '\\\\' at offset 5: Invalid value"},
      {"before the start of a unicode escape", "\\u12", "invalid character '\\\\' at offset 0: Invalid value"},
      {"after a document, before a u", "[1]\\u", "invalid character '\\\\' at offset 3: Invalid value"},
      {"after a document, before a unicode escape", "{} \\u00",
       "invalid character '\\\\' at offset 3: Invalid value"},
      {"cut short inside a string", "\"a\\", "unexpected EOF"},
      {"cut short inside a key", "{\"a\\", "unexpected EOF"},
      {"unicode escape cut short inside a key", "{\"\\u0", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto got = parseJSONC(c.input);
    ASSERT_FALSE(got.has_value()) << c.description;
    EXPECT_EQ(got.error().message, c.expected) << c.description;
    expectRefusedAlike(c.input, c.expected, c.description);
  }
}

TEST(ParseJSONC, AcceptsOneDocumentWithRelaxedSyntaxAround) {
  // Here the third field is not output but plain JSON that must read as the same value. A comma
  // before a closer is dropped even with no element in front of it, so "[{,},]" equals "[{}]".
  const std::vector<TextCase> cases = {
      {"whitespace and comments after the document", "[1] \n// end\n/* more */\t", "[1]"},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"trailing commas", "{\"a\":[1,2,],}", "{\"a\":[1,2]}"},
      {"a lone comma in a container", "[{,},]", "[{}]"},
      {"comment between key and value", "{\"a\" /* k */ : // v\n 1}", "{\"a\":1}"},
      {"top-level scalar", " \"s\" ", "\"s\""},
  };
  for (const auto& c : cases) {
    auto relaxed = parseJSONC(c.input);
    auto strict = parseJSONC(c.expected);
    ASSERT_TRUE(relaxed.has_value()) << c.description << ": " << relaxed.error().message;
    ASSERT_TRUE(strict.has_value()) << c.description;
    EXPECT_EQ(*marshalJSON(*relaxed), *marshalJSON(*strict)) << c.description;
  }
}

TEST(ParseJSONC, KeepsNumberTextsExactly) {
  // A detour through double would damage these: 1.50 would lose its zero, the 30-digit integer its
  // last digits, 1e400 would overflow and 1e-99999 would become 0. Both text() and the written
  // output must therefore repeat the input byte for byte.
  const std::vector<std::string> numbers = {
      "1.50", "-0", "1.0", "9999996974", "3.2E-05", "-0.0", "12.5", "0", "1e400", "-1E+2",
      "123456789012345678901234567890", "0.000000000000000000000000000001",
      "-" + std::string(400, '9'), "2.5E+0400", "1e-99999"};
  for (const std::string& n : numbers) {
    auto got = parseJSONC("[" + n + "]");
    ASSERT_TRUE(got.has_value()) << n << ": " << got.error().message;
    const Array* items = asArray(*got);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].kind(), Kind::Number) << n;
    EXPECT_EQ((*items)[0].text(), n);
    EXPECT_EQ(*marshalJSON(*got), "[\n  " + n + "\n]\n");
  }
}

TEST(ParseJSONC, DecodesStringsAndRepairsInvalidText) {
  const std::vector<TextCase> cases = {
      {"short escapes", R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {"BMP escape", R"("\u00e9\uAC00")", "\xC3\xA9\xEA\xB0\x80"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"escaped NUL", R"("a\u0000b")", "a\0b"s},
      {"raw Korean text", "\"\xEB\xB0\x9C\xEA\xB4\x91\"", "\xEB\xB0\x9C\xEA\xB4\x91"},
      {"lone low surrogate", R"("a\udc00b")", "a\xEF\xBF\xBD" "b"},
      {"lone high surrogate", R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},
      {"high surrogate at the string end", R"("\uD800")", "\xEF\xBF\xBD"},
      {"high surrogate before a non-surrogate escape", R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {"two high surrogates then a low one", R"("\ud800\ud83d\ude00")",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"escaped backslash before u is no escape", R"("\\udc00")", "\\udc00"},
      {"lone surrogate far into the text", "\"" + std::string(70, ' ') + "\\udc00\"",
       std::string(70, ' ') + "\xEF\xBF\xBD"},
      {"escaped slash far into the text", "\"" + std::string(90, 'a') + "\\/\"", std::string(90, 'a') + "/"},
      {"invalid bytes, one replacement each", "\"a\xFF\xFE" "b\"", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"cut-off three-byte character", "\"\xEA\xB0\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto got = parseJSONC(c.input);
    ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
    EXPECT_EQ(got->kind(), Kind::String) << c.description;
    EXPECT_EQ(got->text(), c.expected) << c.description;
  }
}

TEST(ParseJSONC, RepairsKeysLikeStrings) {
  auto got = parseJSONC("{\"k\xFF\": 1, \"\\udc00\": 2}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(int64Of(member(*got, "k\xEF\xBF\xBD")), 1);
  EXPECT_EQ(int64Of(member(*got, "\xEF\xBF\xBD")), 2);
}

TEST(ParseJSONC, DecodesKeysBeforeTellingDuplicates) {
  auto got = parseJSONC(R"({"a\"b": 1, "a": 2, "\u0061": 3, "\/": 4, "\u2028": 5})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(asObject(*got)->members.size(), 4u);
  EXPECT_EQ(member(*got, "a\"b").text(), "1");
  EXPECT_EQ(member(*got, "a").text(), "3");
  EXPECT_EQ(member(*got, "/").text(), "4");
  EXPECT_EQ(*marshalJSON(*got),
            "{\n  \"/\": 4,\n  \"a\": 3,\n  \"a\\\"b\": 1,\n  \"\\u2028\": 5\n}\n");
}

// Order and duplicates are settled per object: the inner y keeps 3 and the outer b keeps 3, each
// the last one written, whatever stood between them.
TEST(ParseJSONC, SortsMembersAndKeepsTheLastDuplicate) {
  auto got = parseJSONC(R"({"b": 1, "a": {"y": 1, "x": 2, "y": 3}, "b": 2, "c": null, "b": 3})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const Object* obj = asObject(*got);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->members.size(), 3u);
  EXPECT_EQ(obj->members[0].key, "a");
  EXPECT_EQ(obj->members[1].key, "b");
  EXPECT_EQ(obj->members[2].key, "c");
  EXPECT_EQ(member(*got, "b").text(), "3");
  const Object* inner = asObject(member(*got, "a"));
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->members.size(), 2u);
  EXPECT_EQ(inner->members[0].key, "x");
  EXPECT_EQ(member(member(*got, "a"), "y").text(), "3");
}

TEST(ParseJSONC, SortsLargeObjectsByteWise) {
  // More members than the small-object path handles, with duplicates and
  // keys that differ only past a shared prefix or in non-ASCII bytes.
  std::string doc = "{";
  // The numbers 40 down to 1 modulo 25 give the 25 keys k0 to k24, of which k1 to k15 come up
  // twice. With the three keys added below, 28 distinct members remain.
  for (int i = 40; i > 0; --i) doc += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ",";
  doc += "\"\xEA\xB0\x80\": 0, \"Z\": 0, \"k\": 0}";
  auto got = parseJSONC(doc);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const Object* obj = asObject(*got);
  ASSERT_EQ(obj->members.size(), 28u);
  for (size_t i = 1; i < obj->members.size(); ++i) {
    // Strictly less proves two things at once, the order and that no key is left twice.
    // std::string compares bytes as unsigned, so "Z" (0x5A) comes before the k keys and the byte
    // 0xEA last; a signed comparison would put it first.
    EXPECT_LT(obj->members[i - 1].key, obj->members[i].key);
  }
  EXPECT_EQ(obj->members.front().key, "Z");
  EXPECT_EQ(obj->members.back().key, "\xEA\xB0\x80");
  EXPECT_EQ(member(*got, "k3").text(), "3");  // i = 28 came first, i = 3 last
}

// Depth 3 gives "[[[]]]", so the bracket that opens level n stands at offset n - 1.
std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJSONC, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  auto atLimit = parseJSONC(nestedArrays(kMaxDepth));
  ASSERT_TRUE(atLimit.has_value()) << atLimit.error().message;

  struct DeepCase {
    const char* description;
    std::string input;
    std::string expected;
  };
  // Reading stops at the first bracket past the limit, so a text ten times too deep reports the
  // same offset as one that is a single level too deep: the 10001st bracket, at 10000.
  const std::vector<DeepCase> cases = {
      {"one level past the limit", nestedArrays(kMaxDepth + 1),
       "nesting deeper than 10000 levels at offset 10000"},
      {"ten times the limit", nestedArrays(10 * kMaxDepth),
       "nesting deeper than 10000 levels at offset 10000"},
      {"objects, behind a comment", "// deep\n" + [] {
         std::string s;
         // The loop runs once more than the limit and never closes an object, so the depth error
         // must come before "unexpected EOF". The comment line takes 8 bytes and each opening 5,
         // which puts the 10001st brace at 8 + 10000 * 5 = 50008.
         for (int i = 0; i <= kMaxDepth; ++i) s += "{\"a\":";
         return s;
       }(),
       "nesting deeper than 10000 levels at offset 50008"},
  };
  for (const auto& c : cases) {
    auto got = parseJSONC(c.input);
    ASSERT_FALSE(got.has_value()) << c.description;
    EXPECT_EQ(got.error().message, c.expected) << c.description;
    expectRefusedAlike(c.input, c.expected, c.description);
  }
  EXPECT_TRUE(checkJSONC(nestedArrays(kMaxDepth)).has_value());
}

TEST(ParseJSONC, SecondValueMayBeDeeperThanTheLimit) {
  // The limit does not turn the second value into a depth error. Three times the limit is used so
  // that a check applied to it would surely show.
  auto got = parseJSONC("1 " + nestedArrays(3 * kMaxDepth));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "multiple JSON values");
}

// A document's texts stay in the bytes it read, decoded in place: it must
// read exactly as the self-contained values do, stay whole when the document
// moves, and give copies that outlive it (AddressSanitizer sees any text
// read after its bytes are gone).
TEST(ParseDocument, ReadsLikeParseJSONCAndItsCopiesOutliveIt) {
  const std::vector<std::string> inputs = {
      R"({"b": "\" \\ \/ \n", "a": [1.50, -0, 3.2E-05, true, null], "b": "last wins"})",
      "{\"k\xFF\": \"a\xFF\xFE\", \"\\udc00\": \"\\ud83d\\ude00 \\ud800\", \"\xEB\xB0\x9C\": 1e400}",
      "// comment\n[\"" + std::string(300, 'x') + "\", {\"long key of a member\": -" + std::string(400, '9') + ",},]",
      R"("a\u0000b")",
      "12.5",
  };
  for (const std::string& input : inputs) {
    auto expected = parseJSONC(input);
    ASSERT_TRUE(expected.has_value()) << input << ": " << expected.error().message;
    const std::string written = *marshalJSON(*expected);
    auto doc = parseDocument(input);
    ASSERT_TRUE(doc.has_value()) << input << ": " << doc.error().message;
    // The move is tested with short texts as well as long ones: a std::string usually keeps short
    // contents inside the object itself, so views into such a buffer would point to the old place
    // after a move.
    Document moved = std::move(*doc);
    EXPECT_EQ(*marshalJSON(moved.root), written) << input;
    // The clone must be taken while the document still holds its bytes. The assignment below then
    // drops them, and writing the copy afterwards shows that it owns its texts.
    Value copy = deepClone(moved.root);
    moved = Document{};
    EXPECT_EQ(*marshalJSON(copy), written) << input;
    EXPECT_TRUE(checkJSONC(input).has_value()) << input;
  }
}

// The check of a new preset reads the text where it lies: it accepts only
// what checkJSONC accepts, and answers without a copy for plain JSON, as the
// writer makes it, and for what the relaxed reader takes as it comes
// (comments, trailing commas, a byte order mark, a lone surrogate). Anything
// else it leaves to checkJSONC.
TEST(AcceptedInPlace, AcceptsPlainJSONAndLeavesTheRestToTheCheck) {
  // A false in the last field does not mean the text is invalid: "[1e400]" is good JSON that is
  // merely left to checkJSONC, while "[x]" is refused by both.
  const struct {
    const char* description;
    std::string input;
    bool inPlace;
  } cases[] = {
      {"plain JSON", R"({"a": [1, 2.5, "x\"y"], "b": {}})", true},
      {"the writer's layout", *marshalJSON(*parseJSONC(R"({"b": [true, null, "\u00e9"], "a": -0.0})")), true},
      {"white space around", " \r\n{}\t\n", true},
      {"a comment", "// c\n{}", true},
      {"a trailing comma", "[1,]", true},
      {"a byte order mark", "\xEF\xBB\xBF{}", true},
      {"a number too big for a double", "[1e400]", false},
      {"a lone surrogate", R"(["\ud800"])", true},
      {"two documents", "{} {}", false},
      {"a syntax error", "[x]", false},
      {"cut short", "[1,", false},
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(acceptedInPlace(text), c.inPlace) << c.description;
    // Checked in one direction only. A yes in place must be backed by checkJSONC, but a no allows
    // either answer there.
    if (c.inPlace) {
      EXPECT_TRUE(checkJSONC(c.input).has_value()) << c.description;
    }
  }
}

}  // namespace
}  // namespace vorn
