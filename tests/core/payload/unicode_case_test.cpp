/*
 * Runs two UTF-8 helpers over tables of input and expected text: one lowers each code point by its
 * one-to-one mapping, the other cuts white space off both ends. A loop walks each table and prints
 * the row's description on a mismatch, so a new case needs no more than a new row. Bytes that are
 * not valid UTF-8 must come through both helpers unchanged, and the trimmed result must point into
 * the caller's text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/unicode.h"

namespace vorn {
namespace {

// The result can differ in length from the input: U+212A takes three bytes and becomes the single
// byte k, while U+023A takes two and becomes the three of U+2C65. A mapping done in place, or into
// a buffer of the input's size, would fail here.
TEST(ToLowerUnicode, MapsEachCodePointToItsSimpleLowerCase) {
  const struct {
    const char* description;
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "Hello, WORLD 09_-.json", "hello, world 09_-.json"},
      {"Latin-1", "ÀÉÎÕÜÆØÞ", "àéîõüæøþ"},
      {"Latin Extended pairs", "ĀĂĄŁŃŽ", "āăąłńž"},
      {"Greek", "ΑΒΓΔΣΩ Ά", "αβγδσω ά"},
      {"Cyrillic", "ПРИВЕТ ЁЖ Ї", "привет ёж ї"},
      {"Armenian", "ԱԲԳ", "աբգ"},
      {"Hangul has no case", "모드 데이터 폴더", "모드 데이터 폴더"},
      {"CJK and digits unchanged", "漢字 ０１２", "漢字 ０１２"},
      {"capital I with dot takes its one-code-point mapping", "İ", "i"},
      {"Kelvin sign shrinks to one byte", "\u212A", "k"},
      {"Angstrom sign", "\u212B", "å"},
      {"two bytes grow to three", "\u023A", "\u2C65"},
      {"title case digraph", "ǅ ǈ", "ǆ ǉ"},
      {"fullwidth Latin", "ＡＢＣ", "ａｂｃ"},
      {"four-byte Deseret", "\U00010400\U00010427", "\U00010428\U0001044F"},
      {"already lower", "été σ ж", "été σ ж"},
      {"capital sharp s", "ß ẞ", "ß ß"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.input), c.expected) << c.description;
  }
}

TEST(ToLowerUnicode, KeepsInvalidBytesAsTheyAre) {
  using namespace std::string_literals;
  // The rows hold std::string because of the embedded NUL: a view made from a plain literal would
  // end at it. The literals are split after hex escapes, since \xfe followed directly by AB would
  // be read as one longer escape.
  const struct {
    const char* description;
    std::string input;
    std::string expected;
  } cases[] = {
      {"stray bytes", "\xff\xfe" "AB", "\xff\xfe" "ab"},
      {"lone continuation byte", "A\x80Z", "a\x80z"},
      {"cut-short sequence", "\xe3\x80" "A", "\xe3\x80" "a"},
      {"cut short at the end", "A\xc3", "a\xc3"},
      {"overlong slash", "\xc0\xaf" "X", "\xc0\xaf" "x"},
      {"encoded surrogate", "\xed\xa0\x80" "Q", "\xed\xa0\x80" "q"},
      {"past U+10FFFF", "\xf4\x90\x80\x80" "Q", "\xf4\x90\x80\x80" "q"},
      {"embedded NUL", "A\0B"s, "a\0b"s},
      {"valid capital after invalid byte", "\xff" "À", "\xff" "à"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.input), c.expected) << c.description;
  }
}

// The end of the text has to be judged by whole code points: a no-break space is the two bytes C2
// A0, so a bare A0 at the end stays.
TEST(TrimSpaceUnicode, TrimsWhiteSpaceAtBothEnds) {
  const struct {
    const char* description;
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"empty", "", ""},
      {"only spaces", " \t\u3000\u00A0 ", ""},
      {"ASCII spaces", "  a b  ", "a b"},
      {"control spaces", "\t\n\v\f\r x \r\n", "x"},
      {"next line and no-break space", "\u0085\u00A0x\u00A0\u0085", "x"},
      {"Ogham space mark", "\u1680x\u1680", "x"},
      {"en quad to hair space", "\u2000\u2005\u200Ax\u2000\u200A", "x"},
      {"line and paragraph separators", "\u2028x\u2029", "x"},
      {"narrow and medium spaces", "\u202Fx\u205F", "x"},
      {"ideographic space around Hangul", "\u3000모드\u3000", "모드"},
      {"inner spaces kept", " a \u3000 b ", "a \u3000 b"},
      {"zero width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"byte order mark is not white space", "\uFEFFx", "\uFEFFx"},
      {"lone 0xA0 byte is not a no-break space", "\xa0x\xa0", "\xa0x\xa0"},
      {"cut-short ideographic space", "x\xe3\x80", "x\xe3\x80"},
      {"space after an invalid byte", "x\xff ", "x\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpaceUnicode(c.input), c.expected) << c.description;
  }
}

TEST(TrimSpaceUnicode, ReturnsAViewIntoTheInput) {
  const std::string text = "\u3000 value \t";
  const std::string_view trimmed = trimSpaceUnicode(text);
  EXPECT_EQ(trimmed, "value");
  // U+3000 takes three bytes and the space after it one, so the view must begin at byte 4 of the
  // same buffer.
  EXPECT_EQ(trimmed.data(), text.data() + 4);
}

}  // namespace
}  // namespace vorn
