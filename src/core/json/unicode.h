// Unicode helpers on UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Simple (one-to-one) Unicode lower case; invalid bytes are kept as they are.
std::string toLowerUnicode(std::string_view text);
// Trims Unicode white space from both ends.
std::string_view trimSpaceUnicode(std::string_view text);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string toValidUTF8(std::string_view text);
bool isValidUTF8(std::string_view text);

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the n bytes
// there do not start one: overlong forms, surrogates and code points past
// U+10FFFF are refused.
inline std::size_t validSequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace vorn
