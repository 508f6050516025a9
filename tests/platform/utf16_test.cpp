// The one UTF-8 / UTF-16 conversion of the Windows code, against known
// UTF-16 units.
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace {

// Both forms are spelled out as units, so a mistake shared by the two directions cannot cancel
// itself out. U+1F3F9 lies beyond 16 bits and becomes D83C DFF9. The NUL row needs explicit
// lengths on both sides.
TEST(Utf16, ConvertsBothWaysUnitForUnit) {
  const struct {
    const char* description;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII", "data/global", L"data/global"},
      {"Korean", "대상 폴더", L"\xB300\xC0C1 \xD3F4\xB354"},
      {"ideographic space", "mod\xE3\x80\x80", L"mod\x3000"},
      {"beyond the BMP, as a surrogate pair", "\xF0\x9F\x8F\xB9", L"\xD83C\xDFF9"},
      {"a NUL inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::toUtf16(c.utf8), c.utf16) << c.description;
    EXPECT_EQ(platform::toUtf16Strict(c.utf8), c.utf16) << c.description;
    EXPECT_EQ(platform::toUtf8(c.utf16), c.utf8) << c.description;
  }
}

TEST(Utf16, MalformedTextIsReplacedOrRefused) {
  const struct {
    const char* description;
    std::string utf8;
    // A hex escape takes in all hex digits that follow, so the letter after it must not be a to f.
    std::wstring shown;
  } cases[] = {
      {"a stray continuation byte", "a\x80z", L"a\xFFFDz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::toUtf16(c.utf8), c.shown) << c.description;
    // The strict form returns no value where the lenient one puts U+FFFD.
    EXPECT_FALSE(platform::toUtf16Strict(c.utf8).has_value()) << c.description;
  }
  // The other direction replaces too: D800 without its partner becomes EF BF BD, which is U+FFFD
  // in UTF-8.
  EXPECT_EQ(platform::toUtf8(std::wstring(L"a\xD800z")), "a\xEF\xBF\xBDz") << "a lone surrogate";
}

}  // namespace
