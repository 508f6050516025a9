// The JSON value model, the relaxed (JSONC) reader and the fixed-layout writer.
//
// Objects keep their members sorted by key in byte order with unique keys (the
// last duplicate of the input wins), which is also the order the writer uses.
// Numbers keep their exact text. Values are move-only: copies are explicit
// (deepClone), and destruction, copying, reading and writing never recurse on
// the machine stack, so deep documents cannot overflow it.
#pragma once

#include <compare>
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
  const char* data_ = "";
  uint32_t size_ = 0;
  bool held_ = false;
};

class Value;
struct Member;
using Array = std::vector<Value>;

// Sorted, unique-key member list.
struct Object {
  std::vector<Member> members;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts key in order, or replaces the value of an existing key.
  Value& set(std::string_view key, Value value);
  bool erase(std::string_view key);
};

class Value {
 public:
  Value() noexcept : none_(0) {}  // null
  // Moves and destruction of scalars are inline: a parse or copy does
  // millions of them. Containers take the out-of-line path.
  Value(Value&& other) noexcept : kind_(other.kind_), bool_(other.bool_) {
    if (hasText()) {
      new (&text_) JsonText(std::move(other.text_));
      other.text_.~JsonText();
    } else if (kind_ >= Kind::Array) {
      moveContainerFrom(other);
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
  Array* array() { return kind_ == Kind::Array ? &array_ : nullptr; }
  const Array* array() const { return kind_ == Kind::Array ? &array_ : nullptr; }
  Object* object() { return kind_ == Kind::Object ? &object_ : nullptr; }
  const Object* object() const { return kind_ == Kind::Object ? &object_ : nullptr; }

 private:
  friend struct ValueAccess;  // the reader, the writer and deepClone
  bool hasText() const { return kind_ == Kind::String || kind_ == Kind::Number; }
  void destroyTree() noexcept;
  void moveContainerFrom(Value& other) noexcept;
  void releaseContainer() noexcept;

  // Only the member that belongs to kind_ is alive. Keeping the payload in
  // one union makes a value 32 bytes and a container one allocation, which
  // matters for documents of millions of values.
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  union {
    uint64_t none_;
    JsonText text_;
    Array array_;
    Object object_;
  };
};

struct Member {
  JsonText key;
  Value value;
};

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
// Whether checkJSONC accepts text, found by reading text itself, which is
// left changed: true only when nothing in it needs stripping and one read
// goes through, so that a large text is not copied for its check; false
// says nothing more (checkJSONC on the original bytes then gives the
// answer and its error).
[[nodiscard]] bool acceptedInPlace(std::string& text);

// A value read with its texts left in the bytes they were read from, so that
// reading a large preset copies none of its strings, numbers or keys. Its
// values are valid while the document lives; what must outlive it is copied
// out with deepClone, which gives values that hold their own texts.
struct Document {
  std::unique_ptr<std::string> bytes;  // on the heap: moving the document keeps every view valid
  Value root;
};
// As parseJSONC, with the same errors.
[[nodiscard]] Result<Document> parseDocument(std::string_view data);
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

// s as a quoted JSON string, escaped exactly as marshalJSON escapes strings.
std::string quoteJSON(std::string_view s);

Value deepClone(const Value& value);
Array deepCloneSlice(std::span<const Value> items);
Array deepCloneSlice(std::span<const Value* const> items);

}  // namespace vorn
