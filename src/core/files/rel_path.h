// The two path rules every subsystem shares: which relative paths may be
// joined to a root, and the one text that names a folder however it is
// spelled.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn {

// Refuses empty, absolute and escaping relative paths.
[[nodiscard]] Status safeRel(std::string_view rel);
// Absolute, cleaned by the platform's rules, Unicode lower case; "." when no
// absolute form can be made.
std::string canonicalPath(std::string_view path);

}  // namespace vorn
