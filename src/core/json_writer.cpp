// The fixed-layout writer: equal values always give equal bytes, so a merged
// file only changes where its content changed.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/json.h"
#include "core/unicode.h"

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

void appendUnicodeEscape(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                 kHex[unit & 15]};
  out.append(buf, 6);
}

// Length a lead byte announces, or 0 for a byte that cannot start a sequence.
size_t announcedLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80 || kAsciiEscape[c] != 0) break;
      ++p;
    }
    out.append(run, size_t(p - run));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      char e = kAsciiEscape[c];
      if (e == 'u') {
        appendUnicodeEscape(out, c);
      } else {
        out += '\\';
        out += e;
      }
      ++p;
      continue;
    }
    size_t len = announcedLength(c);
    std::string_view seq(p, std::min<size_t>(len, size_t(end - p)));
    if (len == 0 || seq.size() < len || !isValidUTF8(seq)) {
      // One replacement per byte that starts no valid character.
      appendUnicodeEscape(out, 0xFFFD);
      ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
      appendUnicodeEscape(out, seq[2] == '\xA8' ? 0x2028 : 0x2029);
    } else {
      out.append(seq);
    }
    p += len;
  }
  out += '"';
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
  std::string& out;

  struct Frame {
    const Value* container;
    size_t next;
    // Set only for an object whose member list was edited out of order: the
    // members sorted, the last of equal keys kept, as the reader would.
    std::vector<const Member*> order;
  };
  std::vector<Frame> open;

  void indent() { out.append(open.size() * 2, ' '); }

  static std::vector<const Member*> sortedIfNeeded(const std::vector<Member>& members) {
    size_t i = 1;
    while (i < members.size() && members[i - 1].key < members[i].key) ++i;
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

  // Writes a scalar or an empty container whole; a non-empty container gets
  // its opening byte and a frame, its children follow from the loop in run().
  bool begin(const Value& v) {
    switch (v.kind()) {
      case Kind::Null: out += "null"; return true;
      case Kind::Bool: out += v.boolValue() ? "true" : "false"; return true;
      case Kind::Number:
        if (!isNumberText(v.text())) return false;
        out += v.text();
        return true;
      case Kind::String: appendQuoted(out, v.text()); return true;
      case Kind::Array:
        if (v.array()->empty()) {
          out += "[]";
        } else {
          out += '[';
          open.push_back({&v, 0});
        }
        return true;
      case Kind::Object:
        if (v.object()->members.empty()) {
          out += "{}";
        } else {
          out += '{';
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
        out += '\n';
        indent();
        out += close;
        continue;
      }
      if (f.next > 0) out += ',';
      out += '\n';
      indent();
      const Value* child;
      if (items) {
        child = &(*items)[f.next];
      } else {
        const Member& m = f.order.empty() ? f.container->object()->members[f.next] : *f.order[f.next];
        appendQuoted(out, m.key);
        out += ": ";
        child = &m.value;
      }
      ++f.next;  // before begin(), which may grow the frame stack
      if (!begin(*child)) return child;
    }
    out += '\n';
    return nullptr;
  }
};

}  // namespace

Result<std::string> marshalJSON(const Value& value) {
  std::string out;
  Writer writer{out, {}};
  if (const Value* bad = writer.run(value)) {
    return fail("invalid number literal \"" + bad->text() + "\"");
  }
  return out;
}

}  // namespace vorn
