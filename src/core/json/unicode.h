// Unicode helpers on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Simple (one-to-one) Unicode lower case; invalid bytes are kept as they are.
std::string toLowerUnicode(std::string_view text);
// Trims Unicode white space from both ends.
std::string_view trimSpaceUnicode(std::string_view text);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string toValidUTF8(std::string_view text);
bool isValidUTF8(std::string_view text);

}  // namespace vorn
