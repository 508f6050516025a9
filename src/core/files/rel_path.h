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
// Absolute, cleaned by the platform's rules, and in Unicode lower case where
// the file system ignores letter case (Windows); "." when no absolute form
// can be made.
std::string canonicalPath(std::string_view path);
// Whether a data folder recorded in a backup or a journal is the folder named
// now: the same canonical path, or, where names keep their case, the lower-
// case record an earlier version made of it (when no folder has exactly that
// lower-case name).
bool sameDataRoot(std::string_view recorded, std::string_view named);

}  // namespace vorn
