/*
 * Converts between UTF-8 and UTF-16 by asking the system converter twice, first for the length and
 * then for the text itself. The strict and the lossy widening share one helper and differ only in
 * the flag they hand it.
 */
#include "platform/utf16.h"

#include <windows.h>

namespace platform {
namespace {

std::optional<std::wstring> widen(std::string_view text, DWORD flags) {
  // The system call treats a length of 0 as an error, so without this line empty text would look
  // malformed.
  if (text.empty()) return std::wstring();
  // The length is passed explicitly, so n counts no terminating null.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::wstring toUtf16(std::string_view text) { return widen(text, 0).value_or(std::wstring()); }

std::optional<std::wstring> toUtf16Strict(std::string_view text) {
  return widen(text, MB_ERR_INVALID_CHARS);
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

}  // namespace platform
