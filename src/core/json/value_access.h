// The value model's inside, for the readers, the writer and the copier: values
// built in the slot they end up in, and lists that live in a document's arena.
#pragma once

#include <new>
#include <utility>

#include "core/json/json.h"

namespace vorn {

struct ValueAccess {
  // Each of these fills a fresh (null) slot.
  static void setText(Value& slot, Kind kind, JsonText&& text) {
    new (&slot.text_) JsonText(std::move(text));
    slot.kind_ = kind;
  }
  static void setBool(Value& slot, bool b) {
    slot.bool_ = b;
    slot.kind_ = Kind::Bool;
  }
  static void setArray(Value& slot, Array&& items) {
    new (&slot.array_) Array(std::move(items));
    slot.kind_ = Kind::Array;
  }
  static void setObject(Value& slot, JsonList<Member>&& members) {
    new (&slot.object_) Object{std::move(members)};
    slot.kind_ = Kind::Object;
  }

  // A list over n elements that live in a document's arena, marked as never
  // changed since read.
  template <class T>
  static JsonList<T> borrow(T* data, std::size_t n) noexcept {
    return JsonList<T>::borrow(data, n);
  }
  // Whether a container holds only what a reader put there: its members
  // sorted and unique, its numbers valid, nothing of its own to free.
  static bool untouched(const Value& v) noexcept {
    if (v.kind_ == Kind::Array) return v.array_.untouched();
    if (v.kind_ == Kind::Object) return v.object_.members.untouched();
    return false;
  }
};

}  // namespace vorn
