// UTF-8 and UTF-16 for Windows code: the program keeps UTF-8 and converts at
// each ...W call. Shared by the platform layer, the window and the tests'
// own system calls, so all of them read and write text alike. Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A malformed sequence becomes U+FFFD: for texts that are shown.
std::wstring toUtf16(std::string_view text);
// Nothing for malformed UTF-8: a lossy path or argument could name something
// other than what the caller meant.
std::optional<std::wstring> toUtf16Strict(std::string_view text);
// A lone surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace platform
