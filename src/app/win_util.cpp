/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill.
 */
#include "app/win_util.h"

namespace vorn::app {

std::wstring u16(std::string_view text) {
  if (text.empty()) return {};
  // The explicit length keeps the terminator out of the count, so n is exactly the size of the
  // result.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string u8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace vorn::app
