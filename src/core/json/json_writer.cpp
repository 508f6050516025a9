// The fixed-layout writer: equal values always give equal bytes, so a merged
// file only changes where its content changed.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/json/json.h"
#include "core/json/unicode.h"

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

// Length a lead byte announces, or 0 for a byte that cannot start a sequence.
size_t announcedLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void putQuoted(Buffer& out, std::string_view s) {
  // Six bytes per input byte is the longest any byte can become.
  out.reserve(s.size() * 6 + 2);
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80 || kAsciiEscape[c] != 0) break;
      ++p;
    }
    out.put(std::string_view(run, size_t(p - run)));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      char e = kAsciiEscape[c];
      if (e == 'u') {
        putUnicodeEscape(out, c);
      } else {
        out.put('\\');
        out.put(e);
      }
      ++p;
      continue;
    }
    size_t len = announcedLength(c);
    std::string_view seq(p, std::min<size_t>(len, size_t(end - p)));
    if (len == 0 || seq.size() < len || !isValidUTF8(seq)) {
      // One replacement per byte that starts no valid character.
      putUnicodeEscape(out, 0xFFFD);
      ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
      putUnicodeEscape(out, seq[2] == '\xA8' ? 0x2028 : 0x2029);
    } else {
      out.put(seq);
    }
    p += len;
  }
  out.put('"');
}

// Byte order of keys; nearly all neighbours differ in their first byte.
bool keyBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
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
    const Value* container;
    size_t next;
    // Set only for an object whose member list was edited out of order: the
    // members sorted, the last of equal keys kept, as the reader would.
    std::vector<const Member*> order;
  };
  std::vector<Frame> open;

  // A line break and the indentation of the current level.
  void newLine(size_t extra) {
    out.reserve(open.size() * 2 + extra + 1);
    out.put('\n');
    out.spaces(open.size() * 2);
  }

  static std::vector<const Member*> sortedIfNeeded(const std::vector<Member>& members) {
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

  void put(std::string_view s) {
    out.reserve(s.size());
    out.put(s);
  }

  // Writes a scalar or an empty container whole; a non-empty container gets
  // its opening byte and a frame, its children follow from the loop in run().
  bool begin(const Value& v) {
    switch (v.kind()) {
      case Kind::Null: put("null"); return true;
      case Kind::Bool: put(v.boolValue() ? "true" : "false"); return true;
      case Kind::Number:
        if (!isNumberText(v.text())) return false;
        put(v.text());
        return true;
      case Kind::String: putQuoted(out, v.text()); return true;
      case Kind::Array:
        if (v.array()->empty()) {
          put("[]");
        } else {
          put("[");
          open.push_back({&v, 0});
        }
        return true;
      case Kind::Object:
        if (v.object()->members.empty()) {
          put("{}");
        } else {
          put("{");
          open.push_back({&v, 0, sortedIfNeeded(v.object()->members)});
        }
        return true;
    }
    return false;
  }

  // Returns the value whose number text cannot be written, or nullptr.
  const Value* run(const Value& root) {
    if (!begin(root)) return &root;
    while (!open.empty()) {
      Frame& f = open.back();
      const Array* items = f.container->array();
      size_t count = items                ? items->size()
                     : !f.order.empty()   ? f.order.size()
                                          : f.container->object()->members.size();
      if (f.next == count) {
        char close = items ? ']' : '}';
        open.pop_back();
        newLine(1);
        out.put(close);
        continue;
      }
      if (f.next > 0) put(",");
      newLine(0);
      const Value* child;
      if (items) {
        child = &(*items)[f.next];
      } else {
        const Member& m = f.order.empty() ? f.container->object()->members[f.next] : *f.order[f.next];
        putQuoted(out, m.key);
        put(": ");
        child = &m.value;
      }
      ++f.next;  // before begin(), which may grow the frame stack
      if (!begin(*child)) return child;
    }
    put("\n");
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

Result<std::string> marshalJSON(const Value& value) {
  Writer writer;
  if (const Value* bad = writer.run(value)) return invalidNumber(*bad);
  return writer.out.finish();
}

Status marshalJSONTo(const Value& value, const JsonSink& sink) {
  Writer writer(&sink);
  if (const Value* bad = writer.run(value)) return invalidNumber(*bad);
  return writer.out.finishTo();
}

}  // namespace vorn
