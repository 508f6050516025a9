// The JSON value model: construction, moves, iterative destruction and
// copying, the member list of objects and the small accessors of the merge.
#include "core/json/json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <utility>

#include "core/json/value_access.h"

namespace vorn {

namespace {

// A container whose destruction has work below it: one a reader left as it
// was has nothing of its own (JsonList).
bool needsTakingApart(const Value& v) {
  if (const Array* a = v.array()) return !a->empty() && !ValueAccess::untouched(v);
  if (const Object* o = v.object()) return !o->members.empty() && !ValueAccess::untouched(v);
  return false;
}

Value copyScalar(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return Value::makeBool(v.boolValue());
    case Kind::Number: return Value::makeNumber(v.text());
    case Kind::String: return Value::makeString(v.text());
    default: return Value();
  }
}

// Copies the containers of a tree level by level from a work list, so the
// depth of the input never reaches the machine stack. Each destination
// container is sized once before its children are filled, which keeps the
// addresses queued in the work list valid.
struct CloneWork {
  std::vector<std::pair<const Value*, Value*>> pending;

  void copyInto(const Value& from, Value& to) {
    if (from.kind() == Kind::Array || from.kind() == Kind::Object) {
      pending.emplace_back(&from, &to);
    } else {
      to = copyScalar(from);
    }
  }

  void run() {
    while (!pending.empty()) {
      auto [from, to] = pending.back();
      pending.pop_back();
      if (const Array* src = from->array()) {
        *to = Value::makeArray(Array(src->size()));
        Array& dst = *to->array();
        for (size_t i = 0; i < src->size(); ++i) copyInto((*src)[i], dst[i]);
      } else if (const Object* src = from->object()) {
        Object obj;
        obj.members.resize(src->members.size());
        for (size_t i = 0; i < src->members.size(); ++i) {
          obj.members[i].key = JsonText(src->members[i].key.view());
        }
        *to = Value::makeObject(std::move(obj));
        Object& dst = *to->object();
        for (size_t i = 0; i < src->members.size(); ++i) {
          copyInto(src->members[i].value, dst.members[i].value);
        }
      }
    }
  }
};

auto keyLess = [](const Member& m, std::string_view key) { return keyBefore(m.key.view(), key); };

}  // namespace

void JsonArena::addBlock(std::size_t atLeast) {
  // Each block twice the one before, up to 64 MB: a large document takes a
  // few dozen, a small one a single small one.
  const std::size_t size = std::max(atLeast, nextBlock_);
  nextBlock_ = std::min<std::size_t>(size * 2, std::size_t(64) << 20);
  blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));
  pos_ = blocks_.back().get();
  end_ = pos_ + size;
}

JsonText::JsonText(std::string_view s) {
  if (s.empty()) return;
  char* held = new char[s.size()];
  std::memcpy(held, s.data(), s.size());
  data_ = held;
  size_ = uint32_t(s.size());
  held_ = true;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // other may live inside this value (v = std::move(v.array()[0])): take it
  // out before the old content goes away.
  Value taken(std::move(other));
  this->~Value();
  new (this) Value(std::move(taken));
  return *this;
}

void Value::releaseContainer() noexcept {
  destroyTree();
  if (kind_ == Kind::Array) array_.~Array();
  else object_.~Object();
  kind_ = Kind::Null;
}

// Nested containers are moved out to a work list and emptied one at a time,
// so the destructors that run below this one only ever see flat containers:
// a document nested ten thousand levels deep costs no machine stack.
void Value::destroyTree() noexcept {
  std::vector<Value> work;
  auto detach = [&work](Value& v) {
    if (v.kind_ == Kind::Array && !v.array_.untouched()) {
      for (Value& child : v.array_) {
        if (needsTakingApart(child)) work.push_back(std::move(child));
      }
    } else if (v.kind_ == Kind::Object && !v.object_.members.untouched()) {
      for (Member& m : v.object_.members) {
        if (needsTakingApart(m.value)) work.push_back(std::move(m.value));
      }
    }
  };
  detach(*this);
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    detach(v);
  }
}

Value Value::makeBool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::makeNumber(std::string_view text) {
  Value v;
  new (&v.text_) JsonText(text);
  v.kind_ = Kind::Number;
  return v;
}

Value Value::makeString(std::string_view text) {
  Value v;
  new (&v.text_) JsonText(text);
  v.kind_ = Kind::String;
  return v;
}

Value Value::makeArray(Array items) {
  Value v;
  new (&v.array_) Array(std::move(items));
  v.kind_ = Kind::Array;
  return v;
}

Value Value::makeObject(Object members) {
  Value v;
  new (&v.object_) Object(std::move(members));
  v.kind_ = Kind::Object;
  return v;
}

std::ostream& operator<<(std::ostream& os, const JsonText& t) { return os << t.view(); }

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members.begin(), members.end(), key, keyLess);
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members.begin(), members.end(), key, keyLess);
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

Value& Object::set(std::string_view key, Value value) {
  auto it = std::lower_bound(members.begin(), members.end(), key, keyLess);
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  return members.insert(it, Member{JsonText(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members.begin(), members.end(), key, keyLess);
  if (it == members.end() || it->key != key) return false;
  members.erase(it);
  return true;
}

const Object* asObject(const Value& v) { return v.object(); }
Object* asObject(Value& v) { return v.object(); }
const Array* asArray(const Value& v) { return v.array(); }
Array* asArray(Value& v) { return v.array(); }

const Value& member(const Value& v, std::string_view key) {
  static const Value kMissing;
  if (const Object* o = v.object()) {
    if (const Value* found = o->find(key)) return *found;
  }
  return kMissing;
}

std::string_view strOf(const Value& v) {
  return v.kind() == Kind::String ? v.text() : std::string_view();
}

int64_t int64Of(const Value& v) {
  if (v.kind() != Kind::Number) return 0;
  std::string_view t = v.text();
  bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty()) return 0;
  // Accumulated as a magnitude that saturates one past INT64_MAX, which is
  // exactly the magnitude of INT64_MIN.
  constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = uint64_t(c - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : int64_t(magnitude);
}

Value deepClone(const Value& value) {
  Value out;
  CloneWork work;
  work.copyInto(value, out);
  work.run();
  return out;
}

Array deepCloneSlice(std::span<const Value> items) {
  Array out(items.size());
  CloneWork work;
  for (size_t i = 0; i < items.size(); ++i) work.copyInto(items[i], out[i]);
  work.run();
  return out;
}

Array deepCloneSlice(std::span<const Value* const> items) {
  Array out(items.size());
  CloneWork work;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]) work.copyInto(*items[i], out[i]);
  }
  work.run();
  return out;
}

}  // namespace vorn
