// Turning the user's entry into the target data folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn {

// The data root the entry names (mod root, .mpq folder or data folder).
[[nodiscard]] Result<std::string> ResolveDataRoot(std::string_view entry);
[[nodiscard]] Status ValidateDataRoot(std::string_view path);
// Same folder, or one inside the other (canonical comparison).
bool overlaps(std::string_view a, std::string_view b);

}  // namespace vorn
