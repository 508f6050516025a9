// The fixed-layout writer: equal values always give equal bytes, so a merged
// file only changes where its content changed.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/json/value_access.h"

namespace vorn {

namespace {

// For each ASCII byte: 0 when it is written as it is, otherwise the letter of
// its short escape ('"', '\\', 'b', 'f', 'n', 'r', 't') or 'u' for the
// six-byte form. Bytes from 0x80 up are handled as UTF-8 sequences.
constexpr std::array<char, 128> kAsciiEscape = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[size_t(c)] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  // Kept out of raw form so the output is safe to embed in HTML.
  t['<'] = 'u';
  t['>'] = 'u';
  t['&'] = 'u';
  return t;
}();

// The output, written through a raw cursor: every write first makes room
// for its worst case once, then stores bytes without further checks. With a
// sink, the room is one piece, handed to the sink whenever it is full.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(const JsonSink* sink) : sink_(sink) {}
  Buffer(const Buffer&) = delete;  // the cursor points into data_
  Buffer& operator=(const Buffer&) = delete;

  void reserve(size_t n) {
    if (size_t(end_ - pos_) < n) grow(n);
  }
  void put(char c) { *pos_++ = c; }
  void put(std::string_view s) {
    std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
  }
  // The same for the short texts most tokens are, without a call: two
  // overlapping fixed-size copies cover every length from 4 to 16.
  void putShort(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    if (n >= 8 && n <= 16) {
      std::memcpy(pos_, p, 8);
      std::memcpy(pos_ + n - 8, p + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(pos_, p, 4);
      std::memcpy(pos_ + n - 4, p + n - 4, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) pos_[i] = p[i];
    } else {
      std::memcpy(pos_, p, n);
    }
    pos_ += n;
  }
  // A line break and n spaces of indentation.
  void lineBreak(size_t n) {
    static constexpr char kBlock[33] = "\n                               ";
    if (n < 32) {
      std::memcpy(pos_, kBlock, 32);
      pos_ += n + 1;
      return;
    }
    *pos_++ = '\n';
    std::memset(pos_, ' ', n);
    pos_ += n;
  }
  // Stores the 16 bytes at p and keeps the first keep of them.
  void putBlock16(const char* p, size_t keep) {
    std::memcpy(pos_, p, 16);
    pos_ += keep;
  }
  void spaces(size_t n) {
    std::memset(pos_, ' ', n);
    pos_ += n;
  }
  std::string finish() {
    data_.resize(size_t(pos_ - data_.data()));
    return std::move(data_);
  }
  // With a sink: the rest handed over; the first error of the sink.
  Status finishTo() {
    handOver();
    return sinkStatus_;
  }

 private:
  static constexpr size_t kPiece = 1 << 20;

  // The bytes so far go to the sink, and the room is used again. After an
  // error nothing more is handed over.
  void handOver() {
    const size_t used = size_t(pos_ - data_.data());
    if (used > 0 && sinkStatus_) sinkStatus_ = (*sink_)(std::string_view(data_.data(), used));
    pos_ = data_.data();
  }

  void grow(size_t n) {
    if (sink_) {
      handOver();
      if (data_.size() >= n) return;
      // The new bytes are written before they are ever read.
      data_.resize_and_overwrite(std::max(n, kPiece), [](char*, size_t c) { return c; });
      pos_ = data_.data();
      end_ = data_.data() + data_.size();
      return;
    }
    size_t used = size_t(pos_ - data_.data());
    size_t capacity = std::max({data_.size() * 2, used + n, size_t(4096)});
    // The new bytes are written before they are ever read.
    data_.resize_and_overwrite(capacity, [](char*, size_t c) { return c; });
    pos_ = data_.data() + used;
    end_ = data_.data() + data_.size();
  }

  std::string data_;
  char* pos_ = data_.data();
  char* end_ = data_.data();
  const JsonSink* sink_ = nullptr;
  Status sinkStatus_;
};

void putUnicodeEscape(Buffer& out, unsigned unit) {
  static const char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                 kHex[unit & 15]};
  out.put(std::string_view(buf, 6));
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p needs a look: one written escaped
// (below 0x20, a quote, a backslash, less-than, greater-than, ampersand) or
// one that starts a UTF-8 sequence to check (0x80 and up).
unsigned needsLook16(const char* p) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_set1_epi8(0x1F);
  __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(b, control), control);
  for (char c : {'"', '\\', '<', '>', '&'}) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, _mm_set1_epi8(c)));
  return unsigned(_mm_movemask_epi8(hit)) | unsigned(_mm_movemask_epi8(b));
}
#endif

// Writes the byte or sequence at p that needs a look; returns what follows.
const char* putLooked(Buffer& out, const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    const char e = kAsciiEscape[c];
    if (e == 'u') {
      putUnicodeEscape(out, c);
    } else if (e != 0) {
      out.put('\\');
      out.put(e);
    } else {
      out.put(char(c));
    }
    return p + 1;
  }
  const std::size_t len = validSequenceLength(reinterpret_cast<const unsigned char*>(p), std::size_t(end - p));
  if (len == 0) {
    // One replacement per byte that starts no valid character.
    putUnicodeEscape(out, 0xFFFD);
    return p + 1;
  }
  // U+2028 and U+2029 end lines in JavaScript.
  if (len == 3 && c == 0xE2 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
    putUnicodeEscape(out, p[2] == '\xA8' ? 0x2028 : 0x2029);
  } else {
    out.put(std::string_view(p, len));
  }
  return p + len;
}

void putQuoted(Buffer& out, std::string_view s) {
  // Six bytes per input byte is the longest any byte can become.
  out.reserve(s.size() * 6 + 2);
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes are stored at once and the cursor moved past the plain
    // ones; the room reserved above covers the stores.
    if (end - p >= 16) {
      const unsigned look = needsLook16(p);
      const std::size_t plain = look == 0 ? 16 : std::size_t(__builtin_ctz(look));
      out.putBlock16(p, plain);
      p += plain;
      if (look != 0) p = putLooked(out, p, end);
      continue;
    }
#endif
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80 && kAsciiEscape[c] == 0) {
      out.put(char(c));
      ++p;
    } else {
      p = putLooked(out, p, end);
    }
  }
  out.put('"');
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberText(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

struct Writer {
  explicit Writer(const JsonSink* sink = nullptr) : out(sink) {}
  Buffer out;

  struct Frame {
    const Value* items = nullptr;     // an array's elements
    const Member* members = nullptr;  // or an object's members
    // Set only for an object whose member list was edited out of order: the
    // members sorted, the last of equal keys kept, as the reader would.
    std::vector<const Member*> order;
    size_t count = 0;
    size_t next = 0;
    // A container as a reader left it, and everything in it: sorted, unique
    // keys and valid numbers, so neither needs looking at again.
    bool asRead = false;
  };
  std::vector<Frame> open;

  static std::vector<const Member*> sortedIfNeeded(const JsonList<Member>& members) {
    size_t i = 1;
    while (i < members.size() && keyBefore(members[i - 1].key, members[i].key)) ++i;
    if (i >= members.size()) return {};
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const Member& m : members) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
    size_t kept = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && order[k]->key == order[k + 1]->key) continue;
      order[kept++] = order[k];
    }
    order.resize(kept);
    return order;
  }

  // Room for a token of n bytes and the 16 that putShort may store past it.
  void putToken(std::string_view s) {
    out.reserve(s.size() + 16);
    out.putShort(s);
  }

  // Writes a scalar or an empty container whole; a non-empty container gets
  // its opening byte and a frame, its children follow from the loop in run().
  // asRead: v lies inside a container as a reader left it.
  bool begin(const Value& v, bool asRead) {
    switch (v.kind()) {
      case Kind::Null: putToken("null"); return true;
      case Kind::Bool: putToken(v.boolValue() ? "true" : "false"); return true;
      case Kind::Number:
        if (!asRead && !isNumberText(v.text())) return false;
        putToken(v.text());
        return true;
      case Kind::String: putQuoted(out, v.text()); return true;
      case Kind::Array: {
        const Array& items = *v.array();
        if (items.empty()) {
          putToken("[]");
          return true;
        }
        putToken("[");
        Frame& f = open.emplace_back();
        f.items = items.data();
        f.count = items.size();
        f.asRead = asRead || ValueAccess::untouched(v);
        return true;
      }
      case Kind::Object: {
        const JsonList<Member>& members = v.object()->members;
        if (members.empty()) {
          putToken("{}");
          return true;
        }
        putToken("{");
        Frame& f = open.emplace_back();
        f.asRead = asRead || ValueAccess::untouched(v);
        if (!f.asRead) f.order = sortedIfNeeded(members);
        f.members = members.data();
        f.count = f.order.empty() ? members.size() : f.order.size();
        return true;
      }
    }
    return false;
  }

  // Returns the value whose number text cannot be written, or nullptr.
  const Value* run(const Value& root) {
    if (!begin(root, false)) return &root;
    while (!open.empty()) {
      Frame& f = open.back();
      const size_t indent = open.size() * 2;
      if (f.next == f.count) {
        const char close = f.items ? ']' : '}';
        open.pop_back();
        out.reserve(indent + 34);
        out.lineBreak(indent - 2);
        out.put(close);
        continue;
      }
      // A comma, the line break and the indentation, with the room that
      // lineBreak's block store takes.
      out.reserve(indent + 34);
      if (f.next > 0) out.put(',');
      out.lineBreak(indent);
      const Value* child;
      if (f.items) {
        child = &f.items[f.next];
      } else {
        const Member& m = f.order.empty() ? f.members[f.next] : *f.order[f.next];
        putQuoted(out, m.key);
        out.reserve(2);
        out.put(": ");
        child = &m.value;
      }
      ++f.next;
      const bool asRead = f.asRead;
      if (!begin(*child, asRead)) return child;  // may grow the frame stack: f is not used after
    }
    putToken("\n");
    return nullptr;
  }
};

}  // namespace

std::string quoteJSON(std::string_view s) {
  Buffer out;
  putQuoted(out, s);
  return out.finish();
}

namespace {

std::unexpected<Error> invalidNumber(const Value& bad) {
  return fail("invalid number literal \"" + std::string(bad.text()) + "\"");
}

}  // namespace

Result<std::string> marshalJSON(const Value& value) { return marshalJSON(value, 0); }

Result<std::string> marshalJSON(const Value& value, std::size_t sizeHint) {
  Writer writer;
  writer.out.reserve(sizeHint);
  if (const Value* bad = writer.run(value)) return invalidNumber(*bad);
  return writer.out.finish();
}

Status marshalJSONTo(const Value& value, const JsonSink& sink) {
  Writer writer(&sink);
  if (const Value* bad = writer.run(value)) return invalidNumber(*bad);
  return writer.out.finishTo();
}

}  // namespace vorn
