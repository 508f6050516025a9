// The relaxed reader: comments and trailing commas are stripped, then one
// strict JSON value is read with RapidJSON's SAX reader into the value model.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "core/json/direct_reader.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/json/value_builder.h"

// SSE2 is part of every x86-64 CPU; RapidJSON then skips white space and
// scans strings 16 bytes at a time. Its aligned reads may pass the end of the
// buffer within the same page, which AddressSanitizer would report.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(__SANITIZE_ADDRESS__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at p, or -1.
int escapedUnit(const char* p, size_t left) {
  if (left < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int v = 0;
  for (int i = 2; i < 6; ++i) {
    int h = hexValue(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The bytes written by the strip passes. With Track set, it also records for
// every output byte the offset of the input byte it came from, so that an
// error found in the stripped text can name its place in the caller's data.
template <bool Track>
struct Output {
  char* w;
  std::vector<size_t>* origin;

  void put(char c, size_t from) {
    *w++ = c;
    if constexpr (Track) origin->push_back(from);
  }
  void putRun(const char* src, size_t from, size_t n) {
    std::memmove(w, src, n);
    w += n;
    if constexpr (Track) {
      for (size_t k = 0; k < n; ++k) origin->push_back(from + k);
    }
  }
};

// First pass: drops a leading byte order mark and every comment. With
// FixSurrogates set (the reader's own use), an escape of a lone UTF-16
// surrogate is rewritten in place to the same-length escape of U+FFFD:
// RapidJSON refuses a lone high surrogate and would let a lone low one
// through as three invalid bytes, while the value model wants one U+FFFD.
template <bool FixSurrogates, bool Track>
bool stripComments(std::string_view in, std::string& out, std::vector<size_t>* origin) {
  const char* p = in.data();
  size_t n = in.size();
  size_t i = 0;
  if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) i = 3;
  out.resize(n - i);
  Output<Track> o{out.data(), origin};
  enum class State { Code, String, LineComment, BlockComment } state = State::Code;
  bool escaped = false;
  while (i < n) {
    switch (state) {
      case State::Code: {
        size_t j = i;
        while (j < n && p[j] != '"' && p[j] != '/') ++j;
        o.putRun(p + i, i, j - i);
        i = j;
        if (i == n) break;
        if (p[i] == '"') {
          o.put('"', i++);
          state = State::String;
          escaped = false;
        } else if (i + 1 < n && p[i + 1] == '/') {
          i += 2;
          state = State::LineComment;
        } else if (i + 1 < n && p[i + 1] == '*') {
          i += 2;
          state = State::BlockComment;
        } else {
          o.put('/', i++);
        }
        break;
      }
      case State::String: {
        if (escaped) {
          escaped = false;
          o.put(p[i], i);
          ++i;
          break;
        }
        size_t j = i;
        while (j < n && p[j] != '"' && p[j] != '\\') ++j;
        o.putRun(p + i, i, j - i);
        i = j;
        if (i == n) break;
        if (p[i] == '"') {
          o.put('"', i++);
          state = State::Code;
          break;
        }
        if constexpr (FixSurrogates) {
          int unit = escapedUnit(p + i, n - i);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escapedUnit(p + i + 6, n - i - 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              o.putRun(p + i, i, 12);
              i += 12;
              break;
            }
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            o.putRun("\\ufffd", i, 6);
            if constexpr (Track) {
              // The six bytes map to the six bytes of the original escape.
              for (size_t k = 0; k < 6; ++k) (*origin)[origin->size() - 6 + k] = i + k;
            }
            i += 6;
            break;
          }
        }
        o.put('\\', i++);
        escaped = true;
        break;
      }
      case State::LineComment: {
        while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
        if (i < n) {
          o.put(p[i], i);
          ++i;
          state = State::Code;
        }
        break;
      }
      case State::BlockComment: {
        while (i < n && !(p[i] == '*' && i + 1 < n && p[i + 1] == '/')) ++i;
        if (i < n) {
          i += 2;
          state = State::Code;
        }
        break;
      }
    }
  }
  out.resize(size_t(o.w - out.data()));
  return state != State::BlockComment;
}

// Second pass, in place: a comma whose next non-space byte closes an object
// or array is dropped; the spaces after it stay.
template <bool Track>
void stripTrailingCommas(std::string& buf, std::vector<size_t>* origin) {
  char* b = buf.data();
  size_t n = buf.size();
  size_t r = 0;
  size_t w = 0;
  auto copyRun = [&](size_t end) {
    if (w != r) {
      std::memmove(b + w, b + r, end - r);
      if constexpr (Track) std::copy(origin->begin() + r, origin->begin() + end, origin->begin() + w);
    }
    w += end - r;
    r = end;
  };
  bool inString = false;
  bool escaped = false;
  while (r < n) {
    if (inString) {
      if (escaped) {
        escaped = false;
        copyRun(r + 1);
        continue;
      }
      size_t j = r;
      while (j < n && b[j] != '"' && b[j] != '\\') ++j;
      if (j == n) {
        copyRun(n);
        break;
      }
      if (b[j] == '"') inString = false;
      else escaped = true;
      copyRun(j + 1);
      continue;
    }
    size_t j = r;
    while (j < n && b[j] != '"' && b[j] != ',') ++j;
    if (j == n) {
      copyRun(n);
      break;
    }
    if (b[j] == '"') {
      inString = true;
      escaped = false;
      copyRun(j + 1);
      continue;
    }
    size_t k = j + 1;
    while (k < n && isJSONSpace(b[k])) ++k;
    if (k < n && (b[k] == '}' || b[k] == ']')) {
      copyRun(j);
      r = j + 1;  // the comma is dropped
    } else {
      copyRun(j + 1);
    }
  }
  buf.resize(w);
  if constexpr (Track) origin->resize(w);
}

// Copies from p to w up to the first byte equal to a, b or c (or up to end)
// and returns how many bytes that was. w must have 16 bytes of room past the
// copied run: whole blocks are stored before they are searched.
size_t copyUntil(const char* p, const char* end, char* w, char a, char b, char c) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), block);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, va), _mm_cmpeq_epi8(block, vb)),
                               _mm_cmpeq_epi8(block, vc));
    unsigned mask = unsigned(_mm_movemask_epi8(hit));
    if (mask != 0) return size_t(p - start) + size_t(__builtin_ctz(mask));
    p += 16;
    w += 16;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) *w++ = *p++;
  return size_t(p - start);
}

// Bit i of each mask describes byte i of a 64-byte chunk.
struct ChunkMasks {
  uint64_t slash = 0, star = 0, comma = 0, space = 0, closer = 0, backslash = 0;
};

ChunkMasks chunkMasks(const char* p, size_t n) {
  ChunkMasks m;
#if defined(__SSE2__)
  if (n == 64) {
    auto eq = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    auto bits = [](__m128i hits, int shift) { return uint64_t(unsigned(_mm_movemask_epi8(hits))) << shift; };
    for (int k = 0; k < 4; ++k) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      m.slash |= bits(eq(b, '/'), 16 * k);
      m.star |= bits(eq(b, '*'), 16 * k);
      m.comma |= bits(eq(b, ','), 16 * k);
      m.space |= bits(_mm_or_si128(_mm_or_si128(eq(b, ' '), eq(b, '\n')), _mm_or_si128(eq(b, '\r'), eq(b, '\t'))),
                      16 * k);
      m.closer |= bits(_mm_or_si128(eq(b, '}'), eq(b, ']')), 16 * k);
      m.backslash |= bits(eq(b, '\\'), 16 * k);
    }
    return m;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    uint64_t bit = uint64_t(1) << i;
    switch (p[i]) {
      case '/': m.slash |= bit; break;
      case '*': m.star |= bit; break;
      case ',': m.comma |= bit; break;
      case ' ': case '\n': case '\r': case '\t': m.space |= bit; break;
      case '}': case ']': m.closer |= bit; break;
      case '\\': m.backslash |= bit; break;
      default: break;
    }
  }
  return m;
}

// True when stripping cannot change the data: no byte order mark, no "//" or
// "/*", no comma followed by white space and a closer, and (for the reader)
// no escape of a UTF-16 surrogate. Strings are not told apart, so such bytes
// inside a string also send the data the long way; the answer is only ever
// too cautious. Most files are plain JSON, and this check is several times
// cheaper than the strip walk.
template <bool FixSurrogates>
bool stripChangesNothing(std::string_view in) {
  if (in.size() >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) return false;
  uint64_t slashBefore = 0;  // the chunk before ended in '/'
  uint64_t afterComma = 0;   // ... in a comma and white space after it
  for (size_t i = 0; i < in.size(); i += 64) {
    size_t n = std::min<size_t>(64, in.size() - i);
    ChunkMasks m = chunkMasks(in.data() + i, n);
    if (((m.slash << 1) | slashBefore) & (m.slash | m.star)) return false;
    slashBefore = m.slash >> 63;
    // Positions right after a comma; adding a run's first bit to the space
    // mask carries through the run to the first byte that is no space.
    uint64_t starts = (m.comma << 1) | afterComma;
    uint64_t runEnds = 0;
    bool carried = __builtin_add_overflow(m.space, starts & m.space, &runEnds);
    uint64_t firstNonSpace = (runEnds & ~m.space) | (starts & ~m.space);
    if (firstNonSpace & m.closer) return false;
    afterComma = (m.comma >> 63) | uint64_t(carried);
    if constexpr (FixSurrogates) {
      for (uint64_t b = m.backslash; b != 0; b &= b - 1) {
        size_t at = i + size_t(__builtin_ctzll(b));
        int unit = escapedUnit(in.data() + at, in.size() - at);
        if (unit >= 0xD800 && unit <= 0xDFFF) return false;
      }
    }
  }
  return true;
}

enum class FastStrip { Done, OpenBlockComment, NeedTwoPasses };

// Both passes in one walk, which is what nearly every file needs. The one
// thing a single walk cannot see is a comment between a comma and the closer
// that makes it a trailing comma ("1, // last\n]"); there it gives up and the
// two separate passes run instead.
template <bool FixSurrogates>
FastStrip stripInOnePass(std::string_view in, std::string& out) {
  FastStrip result = FastStrip::Done;
  out.resize_and_overwrite(in.size() + 16, [&](char* buf, size_t) -> size_t {
    const char* p = in.data();
    const char* end = p + in.size();
    if (in.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    char* w = buf;
    bool inString = false;
    while (p < end) {
      if (inString) {
        size_t run = copyUntil(p, end, w, '"', '\\', '"');
        p += run;
        w += run;
        if (p == end) break;
        if (*p == '"') {
          *w++ = *p++;
          inString = false;
          continue;
        }
        if constexpr (FixSurrogates) {
          int unit = escapedUnit(p, size_t(end - p));
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escapedUnit(p + 6, size_t(end - p) - 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              std::memcpy(w, p, 12);
              w += 12;
              p += 12;
              continue;
            }
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            std::memcpy(w, "\\ufffd", 6);
            w += 6;
            p += 6;
            continue;
          }
        }
        *w++ = *p++;  // the backslash, then the byte it escapes as it is
        if (p < end) *w++ = *p++;
        continue;
      }
      size_t run = copyUntil(p, end, w, '"', '/', ',');
      p += run;
      w += run;
      if (p == end) break;
      char c = *p;
      if (c == '"') {
        *w++ = *p++;
        inString = true;
      } else if (c == ',') {
        const char* q = p + 1;
        while (q < end && isJSONSpace(*q)) ++q;
        if (q < end && (*q == '}' || *q == ']')) {
          ++p;
        } else if (end - q >= 2 && q[0] == '/' && (q[1] == '/' || q[1] == '*')) {
          result = FastStrip::NeedTwoPasses;
          return 0;
        } else {
          *w++ = *p++;
        }
      } else if (end - p >= 2 && p[1] == '/') {
        p += 2;
        while (p < end && *p != '\n' && *p != '\r') ++p;
        if (p < end) *w++ = *p++;
      } else if (end - p >= 2 && p[1] == '*') {
        p += 2;
        while (p < end && !(*p == '*' && end - p >= 2 && p[1] == '/')) ++p;
        if (p == end) {
          result = FastStrip::OpenBlockComment;
          return 0;
        }
        p += 2;
      } else {
        *w++ = *p++;
      }
    }
    return size_t(w - buf);
  });
  return result;
}

template <bool FixSurrogates, bool Track>
bool strip(std::string_view data, std::string& out, std::vector<size_t>* origin) {
  if constexpr (!Track) {
    if (stripChangesNothing<FixSurrogates>(data)) {
      out.assign(data);
      return true;
    }
    FastStrip fast = stripInOnePass<FixSurrogates>(data, out);
    if (fast != FastStrip::NeedTwoPasses) return fast == FastStrip::Done;
  }
  if (!stripComments<FixSurrogates, Track>(data, out, origin)) return false;
  stripTrailingCommas<Track>(out, origin);
  return true;
}

constexpr std::string_view kUnterminatedComment = "unterminated block comment";

// RapidJSON refuses numbers too big for a double even when it hands them over
// as text, but the value model never converts numbers. Such numbers are
// swapped for a same-length "0e000" before the read and their texts put back
// when the reader reports them. The stand-in ends in exponent digits, which
// nothing can continue: the number it replaces was scanned as far as it goes,
// so whatever follows is read as it would be after the original. A "0.000"
// would take up a second exponent ("1e400e5" read as one number).
struct HugeNumber {
  size_t offset;
  std::string text;
};

// The number at the start of t as RapidJSON reads it: its length, whether
// RapidJSON could refuse it as too big (an integer part or a positive
// exponent of 300 or more digits or tens), and, for a malformed one, the
// place and kind of the fault. A leading zero is a whole integer part.
struct ScannedNumber {
  size_t length = 0;  // bytes that belong to the number, up to any fault
  bool huge = false;
  bool malformed = false;
  rapidjson::ParseErrorCode fault = rapidjson::kParseErrorNone;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

ScannedNumber scanNumber(std::string_view t) {
  ScannedNumber n;
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i - start;
  };
  auto malformed = [&](rapidjson::ParseErrorCode fault) {
    n.length = i;
    n.malformed = true;
    n.fault = fault;
    return n;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (size_t integer = digits(); integer == 0) return malformed(rapidjson::kParseErrorValueInvalid);
  else n.huge = integer >= 300;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return malformed(rapidjson::kParseErrorNumberMissFraction);
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t start = i;
    if (digits() == 0) return malformed(rapidjson::kParseErrorNumberMissExponent);
    std::string_view exponent = t.substr(start, i - start);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    if (!negative && (exponent.size() > 3 || (exponent.size() == 3 && exponent >= "300"))) n.huge = true;
  }
  n.length = i;
  return n;
}

std::vector<HugeNumber> replaceHugeNumbers(std::string& text) {
  std::vector<HugeNumber> replaced;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && !isDigit(c)) continue;
    ScannedNumber n = scanNumber(std::string_view(text).substr(i));
    // A malformed number is skipped whole: the reader stops there anyway,
    // and rescanning its tail from every digit would take quadratic time.
    if (n.huge && !n.malformed) {
      replaced.push_back({i, text.substr(i, n.length)});
      text.replace(i, n.length, "0e" + std::string(n.length - 2, '0'));
    }
    if (n.length > 0) i += n.length - 1;
  }
  return replaced;
}

// RapidJSON refuses a malformed number whose integer part is too big for a
// double as too big, at its first byte, before it finds the real fault.
void blameMalformedNumber(std::string_view text, rapidjson::ParseResult& result) {
  if (result.Code() != rapidjson::kParseErrorNumberTooBig) return;
  ScannedNumber n = scanNumber(text.substr(result.Offset()));
  if (n.malformed) result.Set(n.fault, result.Offset() + n.length);
}

}  // namespace

namespace {

// What every handler of a read carries: where the text starts, the numbers
// set aside as too big for RapidJSON, and whether the depth guard stopped it.
struct ReadState {
  const char* base = nullptr;
  std::vector<HugeNumber> hugeNumbers;
  size_t nextHuge = 0;
  bool tooDeep = false;

  // The text of a huge number that was set aside at s, if s is one.
  std::string* hugeAt(const char* s) {
    if (nextHuge < hugeNumbers.size() && size_t(s - base) == hugeNumbers[nextHuge].offset) {
      return &hugeNumbers[nextHuge++].text;
    }
    return nullptr;
  }
};

// Hands RapidJSON's events to the builder. Strings are decoded in place in
// the text read, which outlives the tree when it is a document's.
struct TreeBuilder : ReadState {
  JsonArena* arena;
  ValueBuilder out;
  int depth = 0;

  explicit TreeBuilder(JsonArena* a) : arena(a), out(a) {}
  void reset() { *this = TreeBuilder(arena); }

  bool enter() {
    if (depth >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    ++depth;
    return true;
  }

  bool Null() {
    out.null();
    return true;
  }
  bool Bool(bool b) {
    out.boolean(b);
    return true;
  }
  // Numbers arrive as text only (kParseNumbersAsStringsFlag).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    if (std::string* huge = hugeAt(s)) out.number(*huge, false);
    else out.number(std::string_view(s, len));
    return true;
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    out.string(std::string_view(s, len), true);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    out.key(std::string_view(s, len), true);
    return true;
  }
  bool StartObject() {
    if (!enter()) return false;
    out.openObject();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    out.closeObject();
    return true;
  }
  bool StartArray() {
    if (!enter()) return false;
    out.openArray();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    out.closeArray();
    return true;
  }
};

// Receives the same events and keeps only the depth: a check that the text
// reads, at the cost of the read alone.
struct Checker : ReadState {
  int depth = 0;

  void reset() { *this = Checker{}; }

  bool enter() {
    if (depth >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    ++depth;
    return true;
  }
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char*, rapidjson::SizeType, bool) { return true; }
  bool Key(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartObject() { return enter(); }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() { return enter(); }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

constexpr unsigned kReadFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;

// How the offending byte is shown in a syntax error: printable ASCII as
// itself, a whole valid UTF-8 character as itself, anything else in hex.
std::string describeByte(std::string_view text, size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
  if (c >= 0x80) {
    for (size_t len = 2; len <= 4 && at + len <= text.size(); ++len) {
      std::string_view seq = text.substr(at, len);
      if (isValidUTF8(seq)) return "'" + std::string(seq) + "'";
    }
  }
  static const char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[c >> 4] + kHex[c & 15] + "'";
}

// RapidJSON blames the backslash of an escape that the data ends inside
// ("\u12"); that is a value cut short like any other. Only an escape error
// comes from inside a string: a backslash outside one is a stray character,
// at the end of the data too.
bool escapeCutShort(std::string_view rest, rapidjson::ParseErrorCode code) {
  if (code != rapidjson::kParseErrorStringEscapeInvalid &&
      code != rapidjson::kParseErrorStringUnicodeEscapeInvalidHex) {
    return false;
  }
  if (rest.empty() || rest[0] != '\\') return false;
  if (rest.size() == 1) return true;
  if (rest[1] != 'u' || rest.size() >= 6) return false;
  return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return hexValue(c) >= 0; });
}

// The depth guard stops RapidJSON inside the value; the place reported is the
// bracket or brace that opened one level too many.
size_t offsetOfExcessNesting(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Builds the message of a failed read. Runs only on failure: it strips the
// data once more, this time recording where each byte came from, so the
// offset in the message is one into the caller's own data.
Error readError(std::string_view data, size_t strippedOffset, rapidjson::ParseErrorCode code,
                bool tooDeep) {
  std::string text;
  std::vector<size_t> origin;
  origin.reserve(data.size());
  strip<true, true>(data, text, &origin);
  auto originalOffset = [&](size_t at) { return at < origin.size() ? origin[at] : data.size(); };
  if (tooDeep) {
    size_t at = offsetOfExcessNesting(text);
    return Error{"nesting deeper than " + std::to_string(kMaxDepth) + " levels at offset " +
                 std::to_string(originalOffset(at))};
  }
  if (strippedOffset >= text.size() || escapeCutShort(text.substr(strippedOffset), code)) {
    return Error{code == rapidjson::kParseErrorDocumentEmpty ? "EOF" : "unexpected EOF"};
  }
  // The iterative reader calls a document that starts with a stray byte
  // "empty", and a NUL byte looks to RapidJSON like the end of its input:
  // name the byte as the invalid one it is.
  if (code == rapidjson::kParseErrorDocumentEmpty) code = rapidjson::kParseErrorValueInvalid;
  if (text[strippedOffset] == '\0' && code == rapidjson::kParseErrorStringMissQuotationMark) {
    code = rapidjson::kParseErrorStringEscapeInvalid;
  }
  std::string what = rapidjson::GetParseError_En(code);
  if (!what.empty() && what.back() == '.') what.pop_back();
  return Error{"invalid character " + describeByte(text, strippedOffset) + " at offset " +
               std::to_string(originalOffset(strippedOffset)) + ": " + what};
}

}  // namespace

Result<std::string> stripJSONC(std::string_view data) {
  std::string out;
  if (!strip<false, false>(data, out, nullptr)) return fail(std::string(kUnterminatedComment));
  return out;
}

namespace {

// Reads data into handler through text, which holds the stripped bytes the
// handler's texts point into.
template <class Handler>
Status readJSONC(std::string_view data, std::string& text, Handler& handler) {
  if (!strip<true, false>(data, text, nullptr)) return fail(std::string(kUnterminatedComment));

  rapidjson::Reader reader;
  handler.base = text.data();
  // RapidJSON reads up to a NUL byte; std::string keeps one after the data.
  rapidjson::InsituStringStream stream(text.data());
  rapidjson::ParseResult first = reader.Parse<kReadFlags>(stream, handler);
  if (first.Code() == rapidjson::kParseErrorNumberTooBig) {
    // Rare: read once more with the huge numbers set aside. The first read
    // decoded strings in place, so it starts again from fresh text.
    strip<true, false>(data, text, nullptr);
    handler.reset();
    handler.base = text.data();
    handler.hugeNumbers = replaceHugeNumbers(text);
    stream = rapidjson::InsituStringStream(text.data());
    first = reader.Parse<kReadFlags>(stream, handler);
    blameMalformedNumber(text, first);
  }
  if (first.IsError()) {
    return std::unexpected(readError(data, first.Offset(), first.Code(), handler.tooDeep));
  }

  size_t rest = stream.Tell();
  while (rest < text.size() && isJSONSpace(text[rest])) ++rest;
  if (rest == text.size()) return {};

  // Something follows: a complete second value is refused as such, anything
  // else with the error the reader finds in it. Every way on from here
  // fails, so the handler's texts may go with the text.
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::InsituStringStream second(text.data() + rest);
  rapidjson::ParseResult next = reader.Parse<kReadFlags>(second, ignore);
  if (next.Code() == rapidjson::kParseErrorNumberTooBig) {
    strip<true, false>(data, text, nullptr);
    replaceHugeNumbers(text);
    second = rapidjson::InsituStringStream(text.data() + rest);
    next = reader.Parse<kReadFlags>(second, ignore);
    blameMalformedNumber(std::string_view(text).substr(rest), next);
  }
  if (next.IsError()) {
    return std::unexpected(readError(data, rest + next.Offset(), next.Code(), false));
  }
  return fail("multiple JSON values");
}

}  // namespace

// Each way in reads in one walk first (direct_reader.h); only a text that
// walk refuses goes the full way, which either reads it or names its error.

Result<Value> parseJSONCFullWay(std::string_view data) {
  std::string text;
  TreeBuilder builder(nullptr);
  if (auto ok = readJSONC(data, text, builder); !ok) return std::unexpected(ok.error());
  return std::move(builder.out.root());
}

Result<Value> parseJSONC(std::string_view data) {
  {
    ValueBuilder direct(nullptr);
    if (readDirect(data, direct)) return std::move(direct.root());
  }
  return parseJSONCFullWay(data);
}

namespace {

// Documents are read into an arena sized for the text: the tree of a preset
// takes about twice its bytes.
std::unique_ptr<JsonArena> arenaFor(std::string_view data) {
  return std::make_unique<JsonArena>(std::max<std::size_t>(data.size() * 2, 4096));
}

}  // namespace

Result<Document> parseDocumentOf(std::string_view data) {
  Document doc;
  doc.arena = arenaFor(data);
  {
    ValueBuilder direct(doc.arena.get());
    if (readDirect(data, direct)) {
      doc.root = std::move(direct.root());
      return doc;
    }
  }
  // What the walk built goes with its arena before the full read builds
  // again.
  doc.arena = arenaFor(data);
  doc.bytes = std::make_unique<std::string>();
  TreeBuilder builder(doc.arena.get());
  if (auto ok = readJSONC(data, *doc.bytes, builder); !ok) return std::unexpected(ok.error());
  doc.root = std::move(builder.out.root());
  return doc;
}

Result<Document> parseDocument(std::string_view data) {
  auto bytes = std::make_unique<std::string>(data);
  auto doc = parseDocumentOf(*bytes);
  if (!doc) return doc;
  // A text the full reader read already lives in the document.
  if (!doc->bytes) doc->bytes = std::move(bytes);
  return doc;
}

Status checkJSONC(std::string_view data) {
  if (checkDirect(data)) return {};
  std::string text;
  Checker checker;
  return readJSONC(data, text, checker);
}

bool acceptedInPlace(std::string& text) {
  if (checkDirect(text)) return true;
  if (!stripChangesNothing<true>(text)) return false;
  rapidjson::Reader reader;
  Checker checker;
  checker.base = text.data();
  // RapidJSON reads up to a NUL byte; std::string keeps one after the data.
  rapidjson::InsituStringStream stream(text.data());
  if (reader.Parse<kReadFlags>(stream, checker).IsError()) return false;
  size_t rest = stream.Tell();
  while (rest < text.size() && isJSONSpace(text[rest])) ++rest;
  return rest == text.size();
}

}  // namespace vorn
