// UTF-8 validation and repair. Repair follows the rule of the JSON reader and
// writer: every byte that does not start a valid sequence becomes one U+FFFD,
// so a cut-off three-byte character gives as many replacement characters as
// bytes were left of it.
#include "core/json/unicode.h"

#include <cstdint>
#include <cstring>

namespace vorn {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the leading run of ASCII bytes, eight at a time.
size_t asciiPrefix(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = asciiPrefix(p, n);
  while (i < n) {
    if (p[i] < 0x80) {
      i += asciiPrefix(p + i, n - i);
      continue;
    }
    size_t len = validSequenceLength(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string toValidUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  std::string out;
  out.reserve(n + n / 2);
  size_t i = 0;
  while (i < n) {
    size_t len = validSequenceLength(p + i, n - i);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace vorn
