// The JSON value model, the relaxed (JSONC) reader and the fixed-layout writer.
//
// Objects keep their members sorted by key in byte order with unique keys (the
// last duplicate of the input wins), which is also the order the writer uses.
// Numbers keep their exact text. Values are move-only: copies are explicit
// (deepClone), and destruction, copying, reading and writing never recurse on
// the machine stack, so deep documents cannot overflow it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/json/json_list.h"

namespace vorn {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// The text of a string, a number or a key: either held by the value itself or
// a view into the bytes of the Document it was read from. Move-only, like the
// values. Texts are shorter than 4 GiB, as everything the reader reads.
class JsonText {
 public:
  JsonText() noexcept = default;
  // A copy of s, held; as a key is named in code.
  JsonText(std::string_view s);  // NOLINT(google-explicit-constructor)
  JsonText(const char* s) : JsonText(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  static JsonText viewOf(std::string_view s) noexcept {
    JsonText t;
    t.data_ = s.data();
    t.size_ = uint32_t(s.size());
    return t;
  }
  JsonText(JsonText&& other) noexcept : data_(other.data_), size_(other.size_), held_(other.held_) {
    other.data_ = "";
    other.size_ = 0;
    other.held_ = false;
  }
  JsonText& operator=(JsonText&& other) noexcept {
    if (this != &other) {
      this->~JsonText();
      new (this) JsonText(std::move(other));
    }
    return *this;
  }
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  ~JsonText() {
    if (held_) delete[] data_;
  }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const JsonText& a, const JsonText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const JsonText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const JsonText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const JsonText& a, const JsonText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const JsonText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const JsonText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const JsonText& t);

 private:
  friend class Value;
  // The same text in a new place; from is left to end without its
  // destructor (see Value's move).
  static JsonText takenFrom(const JsonText& from) noexcept {
    JsonText t;
    t.data_ = from.data_;
    t.size_ = from.size_;
    t.held_ = from.held_;
    return t;
  }

  const char* data_ = "";
  uint32_t size_ = 0;
  bool held_ = false;
};

class Value;
struct Member;
struct ValueAccess;  // the reader, the writer and deepClone

using Array = JsonList<Value>;

// The order of an object's members: the byte order of their keys. Nearly
// all neighbours differ in their first byte, which is decided inline.
inline bool keyBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// Sorted, unique-key member list.
struct Object {
  JsonList<Member> members;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts key in order, or replaces the value of an existing key.
  Value& set(std::string_view key, Value value);
  bool erase(std::string_view key);
};

class Value {
 public:
  // Null, with every byte of the payload set: a move copies the payload's
  // fields whatever the kind, so none of them is ever read unset.
  Value() noexcept : none_{0, 0} {}
  // Moves and destruction of scalars are inline: a parse or copy does
  // millions of them. Containers take the out-of-line path.
  // The payload changes hands as it is. The one left behind in other ends
  // its life without its destructor, which would have nothing to do: once
  // other is null, nothing of it is ever looked at again.
  Value(Value&& other) noexcept : kind_(other.kind_), bool_(other.bool_) {
    switch (kind_) {
      case Kind::Number:
      case Kind::String: new (&text_) JsonText(JsonText::takenFrom(other.text_)); break;
      case Kind::Array: new (&array_) Array(Array::takenFrom(other.array_)); break;
      case Kind::Object: new (&object_) Object{JsonList<Member>::takenFrom(other.object_.members)}; break;
      default: none_[0] = none_[1] = 0; break;
    }
    other.kind_ = Kind::Null;
    other.bool_ = false;
  }
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() {
    if (hasText()) text_.~JsonText();
    else if (kind_ >= Kind::Array) releaseContainer();
  }

  static Value makeBool(bool b);
  static Value makeNumber(std::string_view text);  // text must be a JSON number
  static Value makeString(std::string_view text);
  static Value makeArray(Array items = {});
  static Value makeObject(Object members = {});

  Kind kind() const { return kind_; }
  bool boolValue() const { return bool_; }
  // The text of a string or the exact text of a number; empty otherwise.
  std::string_view text() const { return hasText() ? text_.view() : std::string_view(); }
  // The non-const forms mark the container as possibly changed (JsonList).
  Array* array() {
    if (kind_ != Kind::Array) return nullptr;
    array_.touch();
    return &array_;
  }
  const Array* array() const { return kind_ == Kind::Array ? &array_ : nullptr; }
  Object* object() {
    if (kind_ != Kind::Object) return nullptr;
    object_.members.touch();
    return &object_;
  }
  const Object* object() const { return kind_ == Kind::Object ? &object_ : nullptr; }

 private:
  friend struct ValueAccess;
  bool hasText() const { return kind_ == Kind::String || kind_ == Kind::Number; }
  void destroyTree() noexcept;
  void releaseContainer() noexcept;

  // Only the member that belongs to kind_ is alive. Keeping the payload in
  // one union makes a value 24 bytes and a container one allocation (none in
  // a document), which matters for documents of millions of values.
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  union {
    uint64_t none_[2];
    JsonText text_;
    Array array_;
    Object object_;
  };
};

struct Member {
  JsonText key;
  Value value;
};

static_assert(sizeof(JsonText) == 16 && sizeof(Array) == 16 && sizeof(Value) == 24 && sizeof(Member) == 40,
              "the sizes a document's memory is planned with");

// Accessors used by the merge rules.
const Object* asObject(const Value& v);  // nullptr unless an object
Object* asObject(Value& v);
const Array* asArray(const Value& v);  // nullptr unless an array
Array* asArray(Value& v);
// The member under key, or a null value when v is no object or lacks it.
const Value& member(const Value& v, std::string_view key);
std::string_view strOf(const Value& v);  // text of a string, else ""
// A number whose text is a plain base-10 integer, clamped to the int64 range;
// every other value (fractions, exponents, non-numbers, null) gives 0.
int64_t int64Of(const Value& v);

// Comments and trailing commas out; "unterminated block comment" on an open
// block comment. Drops a leading UTF-8 byte order mark.
[[nodiscard]] Result<std::string> stripJSONC(std::string_view data);
// Exactly one JSON value after stripJSONC. Errors: "EOF" (no value at all),
// "unexpected EOF" (a value cut short), "multiple JSON values", or a syntax
// error naming the offending character and its byte offset. Nesting deeper
// than kMaxDepth is refused.
constexpr int kMaxDepth = 10000;
[[nodiscard]] Result<Value> parseJSONC(std::string_view data);
// Refuses exactly what parseJSONC refuses, with the same errors, without
// building the value.
[[nodiscard]] Status checkJSONC(std::string_view data);
// Whether checkJSONC accepts text, found by reading text itself, which may
// be left changed: true only when the reader's fast way takes it, or when
// nothing in it needs stripping and one read goes through, so that a large
// text is not copied for its check; false says nothing more (checkJSONC on
// the original bytes then gives the answer and its error).
[[nodiscard]] bool acceptedInPlace(std::string& text);

// A value read with its texts left in the bytes they were read from and its
// containers in one arena, so that reading a large preset copies none of its
// strings, numbers or keys and allocates little. Its values are valid while
// the document lives; what must outlive it is copied out with deepClone,
// which gives values that hold their own texts and containers.
struct Document {
  // Both on the heap: moving the document keeps every view valid.
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<JsonArena> arena;
  Value root;  // last, so that it goes before what it lives in

  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&& other) noexcept {
    if (this != &other) {
      root = Value();
      bytes = std::move(other.bytes);
      arena = std::move(other.arena);
      root = std::move(other.root);
    }
    return *this;
  }
};
// As parseJSONC, with the same errors; the document holds a copy of data.
[[nodiscard]] Result<Document> parseDocument(std::string_view data);
// The same without the copy: the document's texts may view data itself,
// which must stay unchanged while the document lives.
[[nodiscard]] Result<Document> parseDocumentOf(std::string_view data);
// Document form: sorted keys, two-space indentation, "\n" line ends and a
// final line feed.
[[nodiscard]] Result<std::string> marshalJSON(const Value& value);
// Takes the document form in pieces, in order; an error it returns stops
// the writing.
using JsonSink = std::function<Status(std::string_view piece)>;
// The bytes of marshalJSON handed to sink in pieces of about 1 MB, so that
// the text of a large document is never whole in memory. Fails as
// marshalJSON does, or with the first error of sink, after which sink is
// not called again.
[[nodiscard]] Status marshalJSONTo(const Value& value, const JsonSink& sink);
// The same, with room made for sizeHint bytes at once (a large file then
// takes one allocation instead of a growing series of copies).
[[nodiscard]] Result<std::string> marshalJSON(const Value& value, std::size_t sizeHint);

// s as a quoted JSON string, escaped exactly as marshalJSON escapes strings.
std::string quoteJSON(std::string_view s);

Value deepClone(const Value& value);
Array deepCloneSlice(std::span<const Value> items);
Array deepCloneSlice(std::span<const Value* const> items);

}  // namespace vorn
