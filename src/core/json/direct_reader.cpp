// The relaxed text in one walk. Every rule here is the full reader's
// (stripping, then RapidJSON) narrowed where that is simpler: where the full
// reader would refuse a text, or might read it otherwise, this one refuses it
// too, and the full reader reads it again from the start. So whatever this
// reader takes, the full reader takes with the same value; tests read random
// texts both ways to hold it to that.
//
// Why comments can be taken as white space: stripping removes a comment
// without a trace, so it joins what stood on both sides. In a text this
// reader takes, a comment stands only next to a bracket, brace, comma, colon,
// white space or another comment, where joining changes nothing; a comment
// between two parts of one number or literal, where joining does, leaves
// two tokens side by side, which it refuses.
#include "core/json/direct_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

// The checker's stand-in for the builder: every event is dropped.
struct NoTree {
  void string(std::string_view, bool) {}
  void key(std::string_view, bool) {}
  void number(std::string_view) {}
  void boolean(bool) {}
  void null() {}
  void openArray() {}
  void openObject() {}
  void emptyArray() {}
  void emptyObject() {}
  void closeArray() {}
  void closeObject() {}
  char* decodeSpace(std::size_t) { return nullptr; }
};

template <class Out>
constexpr bool kBuilds = !std::is_same_v<Out, NoTree>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and comments; nullptr for a block comment still open at
// the end. A line comment ends before its line break, which stripping keeps.
const char* skipSpaceAndComments(const char* p, const char* end) {
  while (p != end) {
    const char c = *p;
    if (c == ' ') {
      // Runs of indentation, eight bytes at a time.
      if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
          uint64_t word;
          std::memcpy(&word, p, 8);
          const uint64_t others = word ^ 0x2020202020202020ull;
          if (others != 0) {
            p += std::countr_zero(others) / 8;
            break;
          }
          p += 8;
        }
      }
      while (p != end && *p == ' ') ++p;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      ++p;
      continue;
    }
    if (c != '/' || end - p < 2) break;
    if (p[1] == '/') {
      p += 2;
      while (p != end && *p != '\n' && *p != '\r') ++p;
    } else if (p[1] == '*') {
      p += 2;
      while (p != end && !(*p == '*' && end - p >= 2 && p[1] == '/')) ++p;
      if (p == end) return nullptr;
      p += 2;
    } else {
      break;
    }
  }
  return p;
}

// Most tokens follow the one before directly: that is decided inline.
inline const char* skipSpace(const char* p, const char* end) {
  if (p != end) {
    if (static_cast<unsigned char>(*p) > ' ' && *p != '/') return p;
    // The one space after a colon in the writer's layout.
    if (*p == ' ' && end - p >= 2 && static_cast<unsigned char>(p[1]) > ' ' && p[1] != '/') return p + 1;
  }
  return skipSpaceAndComments(p, end);
}

// The first byte at or after p that ends a run of plain text in a string: a
// double quote, a backslash or a byte below 0x20 (or end). high is set when
// a byte from 0x80 up was passed.
const char* scanText(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i below = _mm_cmpeq_epi8(_mm_max_epu8(b, control), control);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)), below);
    const unsigned stops = unsigned(_mm_movemask_epi8(hit));
    const unsigned highs = unsigned(_mm_movemask_epi8(b));
    if (stops != 0) {
      const unsigned at = unsigned(__builtin_ctz(stops));
      if (highs & ((1u << at) - 1)) high = true;
      return p + at;
    }
    if (highs) high = true;
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    if (c >= 0x80) high = true;
  }
  return p;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at p, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hexDigit(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

char* putUTF8(char* w, uint32_t cp) {
  if (cp < 0x80) {
    *w++ = char(cp);
  } else if (cp < 0x800) {
    *w++ = char(0xC0 | (cp >> 6));
    *w++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = char(0xE0 | (cp >> 12));
    *w++ = char(0x80 | ((cp >> 6) & 0x3F));
    *w++ = char(0x80 | (cp & 0x3F));
  } else {
    *w++ = char(0xF0 | (cp >> 18));
    *w++ = char(0x80 | ((cp >> 12) & 0x3F));
    *w++ = char(0x80 | ((cp >> 6) & 0x3F));
    *w++ = char(0x80 | (cp & 0x3F));
  }
  return w;
}

// Decodes the escapes of a string's text from p (the first backslash) to
// close (its closing quote) into w, which already holds what came before p,
// and moves w past what it wrote (nothing when Write is off). False for an
// escape RapidJSON refuses. Stripping turns the escape of a lone surrogate
// into that of U+FFFD; so does this.
template <bool Write>
bool decodeEscapes(const char* p, const char* close, char*& w, bool& high) {
  while (p != close) {
    if (*p != '\\') {
      const char* run = scanText(p, close, high);
      if constexpr (Write) {
        std::memcpy(w, p, std::size_t(run - p));
        w += run - p;
      }
      p = run;
      continue;
    }
    if (close - p < 2) return false;
    char plain = 0;
    switch (p[1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        if (close - p < 6) return false;
        const int unit = hex4(p + 2);
        if (unit < 0) return false;
        uint32_t cp = uint32_t(unit);
        p += 6;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          const int low = unit <= 0xDBFF && close - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(low - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        if constexpr (Write) w = putUTF8(w, cp);
        continue;
      }
      default: return false;
    }
    if constexpr (Write) *w++ = plain;
    p += 2;
  }
  return true;
}

// Reads the string whose opening quote is at p; returns the byte after its
// closing quote, or nullptr.
template <bool IsKey, class Out>
const char* readString(const char* p, const char* end, Out& out) {
  const char* text = ++p;
  bool high = false;
  p = scanText(p, end, high);
  if (p == end) return nullptr;
  if (*p == '"') {
    if constexpr (IsKey) out.key(std::string_view(text, std::size_t(p - text)), high);
    else out.string(std::string_view(text, std::size_t(p - text)), high);
    return p + 1;
  }
  if (*p != '\\') return nullptr;
  // Find the closing quote first: an escape is two bytes as far as finding
  // it goes, and its text is never longer than the escape.
  const char* firstEscape = p;
  const char* close = p;
  for (;;) {
    if (*close == '\\') {
      if (end - close < 2) return nullptr;
      close += 2;
    }
    close = scanText(close, end, high);
    if (close == end) return nullptr;
    if (*close == '"') break;
    if (*close != '\\') return nullptr;
  }
  if constexpr (kBuilds<Out>) {
    const std::size_t before = std::size_t(firstEscape - text);
    char* start = out.decodeSpace(std::size_t(close - text));
    std::memcpy(start, text, before);
    char* w = start + before;
    if (!decodeEscapes<true>(firstEscape, close, w, high)) return nullptr;
    if constexpr (IsKey) out.key(std::string_view(start, std::size_t(w - start)), high);
    else out.string(std::string_view(start, std::size_t(w - start)), high);
  } else {
    char* none = nullptr;
    if (!decodeEscapes<false>(firstEscape, close, none, high)) return nullptr;
  }
  return close + 1;
}

// RFC 8259's number, narrowed to the ones RapidJSON surely reads: an integer
// part or a positive exponent of 300 or more (digits, or tens) goes to the
// full reader, which keeps them whole.
template <class Out>
const char* readNumber(const char* p, const char* end, Out& out) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    const char* digits = p;
    while (p != end && isDigit(*p)) ++p;
    if (p - digits >= 300) return nullptr;
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    const char* digits = ++p;
    while (p != end && isDigit(*p)) ++p;
    if (p == digits) return nullptr;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p != end && isDigit(*p)) ++p;
    if (p == digits) return nullptr;
    if (!negative) {
      while (digits + 1 < p && *digits == '0') ++digits;
      const std::string_view exponent(digits, std::size_t(p - digits));
      if (exponent.size() > 3 || (exponent.size() == 3 && exponent >= "300")) return nullptr;
    }
  }
  out.number(std::string_view(start, std::size_t(p - start)));
  return p;
}

// A key, the colon after it and the spaces around it; p is at the key's
// quote. Returns where the member's value starts, or nullptr.
template <class Out>
const char* readKey(const char* p, const char* end, Out& out) {
  if (p == end || *p != '"') return nullptr;
  p = readString<true>(p, end, out);
  if (!p || !(p = skipSpace(p, end)) || p == end || *p != ':') return nullptr;
  return skipSpace(p + 1, end);
}

bool literal(const char*& p, const char* end, std::string_view word) {
  if (std::size_t(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

// Iterative, so that the depth of a document never reaches the machine
// stack: one byte per open container says which kind it is.
template <class Out>
bool read(std::string_view data, Out& out) {
  const char* p = data.data();
  const char* const end = p + data.size();
  if (data.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  std::vector<uint8_t> inObject;
  inObject.reserve(64);
  if (!(p = skipSpace(p, end))) return false;
  for (;;) {
    if (p == end) return false;
    switch (*p) {
      case '{':
      case '[': {
        // The full reader counts a container's level when it opens, empty
        // or not.
        if (inObject.size() >= std::size_t(kMaxDepth)) return false;
        const bool object = *p == '{';
        if (!(p = skipSpace(p + 1, end))) return false;
        if (p != end && *p == (object ? '}' : ']')) {
          object ? out.emptyObject() : out.emptyArray();
          ++p;
          break;
        }
        inObject.push_back(uint8_t(object));
        if (object) {
          out.openObject();
          if (!(p = readKey(p, end, out))) return false;
        } else {
          out.openArray();
        }
        continue;
      }
      case '"':
        if (!(p = readString<false>(p, end, out))) return false;
        break;
      case 't':
        if (!literal(p, end, "true")) return false;
        out.boolean(true);
        break;
      case 'f':
        if (!literal(p, end, "false")) return false;
        out.boolean(false);
        break;
      case 'n':
        if (!literal(p, end, "null")) return false;
        out.null();
        break;
      default:
        if (!(p = readNumber(p, end, out))) return false;
        break;
    }
    // After a value: close what ends here, up to the next value. A comma
    // before a closer is a trailing comma, which stripping drops.
    for (;;) {
      if (!(p = skipSpace(p, end))) return false;
      if (inObject.empty()) return p == end;
      if (p == end) return false;
      const bool object = inObject.back() != 0;
      const char closer = object ? '}' : ']';
      if (*p == ',') {
        if (!(p = skipSpace(p + 1, end)) || p == end) return false;
        if (*p != closer) {
          if (object && !(p = readKey(p, end, out))) return false;
          break;
        }
      }
      if (*p != closer) return false;
      ++p;
      inObject.pop_back();
      object ? out.closeObject() : out.closeArray();
    }
  }
}

}  // namespace

bool readDirect(std::string_view data, ValueBuilder& out) { return read(data, out); }

bool checkDirect(std::string_view data) {
  NoTree none;
  return read(data, none);
}

}  // namespace vorn
