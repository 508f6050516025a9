// The folder dialog behind the browse button. Window thread only; the thread
// is in a single-threaded COM apartment.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vorn::app {

template <class>
using ComWord = std::uintptr_t;

// COM objects are called through their method tables by slot: the first
// pointer-sized word of an object points at the table.
void* comMethod(void* object, int slot);
bool hresultFailed(int32_t result);
void releaseCOM(void* object);

template <class... Args>
int32_t comCall(void* object, int slot, Args... args) {
  static_assert(((std::is_pointer_v<Args> || std::is_integral_v<Args>) && ...),
                "COM arguments are passed as pointer-sized words");
  void* method = object ? comMethod(object, slot) : nullptr;
  if (!method) return -1;
  // Every argument travels in a pointer-sized register or stack slot on x64.
  using Method = HRESULT(STDMETHODCALLTYPE*)(void*, ComWord<Args>...);
  [[maybe_unused]] auto word = [](auto a) {
    if constexpr (std::is_pointer_v<decltype(a)>) {
      return reinterpret_cast<std::uintptr_t>(a);
    } else {
      return static_cast<std::uintptr_t>(a);
    }
  };
  return reinterpret_cast<Method>(method)(object, word(args)...);
}

// A COM object of ours, released (slot 2) when the holder goes.
class ComObject {
 public:
  ComObject() = default;
  explicit ComObject(void* object) : object_(object) {}
  ~ComObject() { releaseCOM(object_); }
  ComObject(ComObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComObject& operator=(ComObject&& other) noexcept {
    if (this != &other) {
      releaseCOM(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  void* get() const { return object_; }
  void** out() { return &object_; }  // for a call that makes the object; empty first
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void* object_ = nullptr;
};

// Text that a COM call allocated with the task allocator.
class CoTaskText {
 public:
  CoTaskText() = default;
  ~CoTaskText() { ::CoTaskMemFree(text_); }
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  const wchar_t* get() const { return text_; }
  wchar_t** out() { return &text_; }

 private:
  wchar_t* text_ = nullptr;
};

// An IShellItem for an existing folder; empty for a blank path or anything
// that is not a folder.
ComObject shellItemFromPath(std::string_view path);
// Runs the dialog starting in start (may be empty): the chosen folder's path,
// or empty when cancelled or failed.
std::string browseFolder(std::string_view start);
// The browse command (button 1002).
void onBrowse();

}  // namespace vorn::app
