// Putting a target back into the state a backup recorded, and the user's
// restore, which backs up the current state first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn {

[[nodiscard]] Status RollbackFromBackup(std::string_view dir, std::string_view dataRoot);

struct RestoreResult {
  std::string beforeRestoreDir;  // empty when no BeforeRestore backup was made
  Status status;
};
[[nodiscard]] RestoreResult RestoreBackup(std::string_view root, std::string_view dir,
                                          std::string_view dataRoot);

}  // namespace vorn
