// Builds the value model from a reader's events, bottom-up, for both readers
// (the strict one and RapidJSON's). Finished elements and members wait on two
// stacks that live for the whole read; when a container closes, its children
// move into a list of exactly their number, so no container ever grows by
// reallocation. With an arena (a Document), texts are views into bytes that
// outlive the tree or copies in the arena, and lists live in the arena too;
// without one, every value holds its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/json/value_access.h"

namespace vorn {

class ValueBuilder {
 public:
  explicit ValueBuilder(JsonArena* arena) : arena_(arena) {}

  // A text of the input, or one decoded into decodeSpace(). mayBeInvalid says
  // it may hold bytes that are no valid UTF-8, which are repaired as the
  // model wants (one U+FFFD each).
  void string(std::string_view text, bool mayBeInvalid) {
    ValueAccess::setText(slot(), Kind::String, makeText(text, mayBeInvalid));
  }
  void key(std::string_view text, bool mayBeInvalid) { members_.emplace_back(makeText(text, mayBeInvalid)); }
  // inPlace: the text stays where it is while the tree lives.
  void number(std::string_view text, bool inPlace = true) {
    ValueAccess::setText(slot(), Kind::Number, inPlace ? placed(text) : copied(text));
  }
  void boolean(bool b) { ValueAccess::setBool(slot(), b); }
  void null() { slot(); }
  void openArray() { open_.push_back(uint32_t(elements_.size())); }
  void openObject() { open_.push_back(uint32_t(members_.size()) | kObjectBit); }
  void emptyArray() { ValueAccess::setArray(slot(), Array()); }
  void emptyObject() { ValueAccess::setObject(slot(), JsonList<Member>()); }
  inline void closeArray();
  inline void closeObject();

  // Room for a text of up to n bytes that a reader decodes itself; pass the
  // decoded part of it to string() or key().
  char* decodeSpace(std::size_t n) {
    if (arena_) return static_cast<char*>(arena_->allocate(n));
    scratch_.resize(n);
    return scratch_.data();
  }

  Value& root() { return root_; }

 private:
  static constexpr uint32_t kObjectBit = uint32_t(1) << 31;

  Value& slot() {
    if (open_.empty()) return root_;
    if ((open_.back() & kObjectBit) == 0) return elements_.emplace_back();
    return members_.back().value;
  }

  JsonText placed(std::string_view t) { return arena_ ? JsonText::viewOf(t) : JsonText(t); }
  JsonText copied(std::string_view t) {
    if (!arena_) return JsonText(t);
    char* p = static_cast<char*>(arena_->allocate(t.size()));
    std::memcpy(p, t.data(), t.size());
    return JsonText::viewOf(std::string_view(p, t.size()));
  }
  JsonText makeText(std::string_view t, bool mayBeInvalid) {
    if (mayBeInvalid && !isValidUTF8(t)) return copied(toValidUTF8(t));
    return placed(t);
  }

  // A list of n elements, the i-th moved from take(i).
  template <class T, class Take>
  JsonList<T> listOf(std::size_t n, Take&& take) {
    if (arena_) {
      T* data = static_cast<T*>(arena_->allocate(n * sizeof(T)));
      for (std::size_t i = 0; i < n; ++i) new (data + i) T(std::move(take(i)));
      return ValueAccess::borrow(data, n);
    }
    JsonList<T> list;
    list.reserve(n);
    for (std::size_t i = 0; i < n; ++i) list.push_back(std::move(take(i)));
    return list;
  }

  JsonArena* arena_;
  std::vector<uint32_t> open_;  // per open container: where its children start
  std::vector<Value> elements_;
  std::vector<Member> members_;
  std::vector<uint32_t> order_;  // scratch of closeObject
  std::string scratch_;          // decodeSpace without an arena
  Value root_;
};

inline void ValueBuilder::closeArray() {
  const std::size_t first = open_.back();
  open_.pop_back();
  Array items = listOf<Value>(elements_.size() - first, [&](std::size_t i) -> Value& { return elements_[first + i]; });
  elements_.resize(first);
  ValueAccess::setArray(slot(), std::move(items));
}

inline void ValueBuilder::closeObject() {
  const std::size_t first = open_.back() & ~kObjectBit;
  open_.pop_back();
  const std::size_t count = members_.size() - first;
  // Sort positions rather than members (stable, so that among equal keys
  // the last of the input comes last), then move each member once.
  order_.resize(count);
  for (uint32_t i = 0; i < count; ++i) order_[i] = i;
  auto keyAt = [&](uint32_t i) { return members_[first + i].key.view(); };
  auto byKey = [&](uint32_t a, uint32_t b) { return keyBefore(keyAt(a), keyAt(b)); };
  if (count <= 16) {
    for (std::size_t i = 1; i < count; ++i) {
      uint32_t item = order_[i];
      std::size_t j = i;
      for (; j > 0 && byKey(item, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = item;
    }
  } else {
    std::stable_sort(order_.begin(), order_.end(), byKey);
  }
  // Sorted, so an equal key can only follow; the later duplicate wins.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && !keyBefore(keyAt(order_[i]), keyAt(order_[i + 1]))) continue;
    order_[kept++] = order_[i];
  }
  JsonList<Member> list =
      listOf<Member>(kept, [&](std::size_t i) -> Member& { return members_[first + order_[i]]; });
  members_.resize(first);
  ValueAccess::setObject(slot(), std::move(list));
}

}  // namespace vorn
