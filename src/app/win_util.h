// Text conversion and owned handles for the window code. UTF-8 inside the
// program, UTF-16 at each call.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace vorn::app {

// NUL-terminated UTF-16 copy of UTF-8 text, and back; the platform layer's
// conversion under the window code's short names.
inline std::wstring u16(std::string_view text) { return platform::toUtf16(text); }
inline std::string u8(std::wstring_view text) { return platform::toUtf8(text); }

// A GDI font, deleted with the object that owns it.
class ScopedFont {
 public:
  explicit ScopedFont(HFONT font = nullptr) : font_(font) {}
  ~ScopedFont() {
    if (font_) DeleteObject(font_);
  }
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
  HFONT get() const { return font_; }

 private:
  HFONT font_;
};

// Joins a single-threaded apartment; leaves it only when joining succeeded.
class ScopedCom {
 public:
  ScopedCom() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ScopedCom() {
    if (ok_) CoUninitialize();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;

 private:
  bool ok_;
};

}  // namespace vorn::app
