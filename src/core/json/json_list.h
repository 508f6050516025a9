// The storage behind the value model's containers: a vector of our own
// whose elements may live in a read document's arena.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorn {

class Value;
struct ValueAccess;

// The storage of one read document's containers and decoded texts: one
// block after another, handed out in order and given back only all at once,
// when the document goes. A document of millions of values then costs a few
// allocations instead of one per container, and nothing to take apart when
// it goes.
class JsonArena {
 public:
  explicit JsonArena(std::size_t firstBlock = 64 << 10) : nextBlock_(firstBlock) {}
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  // n bytes aligned for any value of the model.
  void* allocate(std::size_t n) {
    n = (n + 7) & ~std::size_t(7);
    if (std::size_t(end_ - pos_) < n) addBlock(n);
    void* p = pos_;
    pos_ += n;
    return p;
  }

 private:
  void addBlock(std::size_t atLeast);
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* pos_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t nextBlock_;
};

// The list behind arrays and objects: a vector (contiguous, the usual
// operations) whose storage is either its own or, for a document's lists, a
// part of the document's arena. Such a list gets storage of its own the
// first time it must grow. A document's list that was never given out for
// change holds only what the reader put there, which holds nothing of its
// own either, so destroying it costs nothing; the non-const accessors of
// Value mark a list as possibly changed.
template <class T>
class JsonList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  JsonList() noexcept = default;
  explicit JsonList(std::size_t n) {
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) new (data_ + i) T();
    size_ = uint32_t(n);
  }
  JsonList(JsonList&& other) noexcept : data_(other.data_), size_(other.size_), bits_(other.bits_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.bits_ = 0;
  }
  JsonList& operator=(JsonList&& other) noexcept {
    if (this != &other) {
      JsonList taken(std::move(other));  // other may live inside this list
      release();
      data_ = taken.data_;
      size_ = taken.size_;
      bits_ = taken.bits_;
      taken.data_ = nullptr;
      taken.size_ = 0;
      taken.bits_ = 0;
    }
    return *this;
  }
  JsonList(const JsonList&) = delete;
  JsonList& operator=(const JsonList&) = delete;
  ~JsonList() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return borrowed() ? size_ : bits_ & kCapacity; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > capacity() || (borrowed() && n > 0)) moveTo(std::max(n, std::size_t(size_)));
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    T* slot;
    if (size_ == capacity() || borrowed()) {
      T item(std::forward<Args>(args)...);  // args may name an element of this list
      moveTo(grownCapacity(std::size_t(size_) + 1));
      slot = new (data_ + size_) T(std::move(item));
    } else {
      slot = new (data_ + size_) T(std::forward<Args>(args)...);
    }
    ++size_;
    return *slot;
  }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  T* insert(const T* at, T&& v) {
    const std::size_t i = std::size_t(at - data_);
    emplace_back(std::move(v));
    std::rotate(data_ + i, data_ + size_ - 1, data_ + size_);
    return data_ + i;
  }
  T* erase(const T* first, const T* last) {
    T* f = data_ + (first - data_);
    T* l = data_ + (last - data_);
    T* e = std::move(l, end(), f);
    for (T* p = e; p != end(); ++p) p->~T();
    size_ = uint32_t(e - data_);
    return f;
  }
  T* erase(const T* at) { return erase(at, at + 1); }
  void pop_back() { erase(end() - 1); }
  void clear() { erase(begin(), end()); }
  void resize(std::size_t n) {
    if (n < size_) {
      erase(begin() + n, end());
      return;
    }
    reserve(n);
    for (std::size_t i = size_; i < n; ++i) new (data_ + i) T();
    size_ = uint32_t(n);
  }

 private:
  friend struct ValueAccess;
  friend class Value;
  // Bits 0-29: the capacity of storage of its own. Bit 31: the storage is a
  // document's. Bit 30: and so is everything in it, unchanged since read.
  static constexpr uint32_t kCapacity = (uint32_t(1) << 30) - 1;
  static constexpr uint32_t kBorrowed = uint32_t(1) << 31;
  static constexpr uint32_t kUntouched = uint32_t(1) << 30;

  // The same list in a new place; from is left to end without its
  // destructor (see Value's move).
  static JsonList takenFrom(const JsonList& from) noexcept {
    JsonList list;
    list.data_ = from.data_;
    list.size_ = from.size_;
    list.bits_ = from.bits_;
    return list;
  }

  bool borrowed() const noexcept { return (bits_ & kBorrowed) != 0; }
  bool untouched() const noexcept { return (bits_ & kUntouched) != 0; }
  void touch() noexcept { bits_ &= ~kUntouched; }
  static JsonList borrow(T* data, std::size_t n) noexcept {
    JsonList list;
    list.data_ = data;
    list.size_ = uint32_t(n);
    list.bits_ = kBorrowed | kUntouched;
    return list;
  }

  std::size_t grownCapacity(std::size_t n) const {
    return std::max({n, std::size_t(size_) * 2, std::size_t(4)});
  }
  void moveTo(std::size_t n) {
    if (n > kCapacity) throw std::length_error("JsonList");
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (!borrowed() && data_) ::operator delete(data_);
    data_ = fresh;
    bits_ = uint32_t(n);
  }
  void release() noexcept {
    if (!untouched()) {
      for (T* p = data_; p != data_ + size_; ++p) p->~T();
    }
    if (!borrowed() && data_) ::operator delete(data_);
    data_ = nullptr;
    size_ = 0;
    bits_ = 0;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t bits_ = 0;
};

}  // namespace vorn
