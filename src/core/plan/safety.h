// File-system safety checks made before Check reads and before an install
// writes: no reparse points on the way, and room for the backup and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/plan/plan.h"

namespace vorn {

[[nodiscard]] Result<uint32_t> getAttrs(std::string_view path);
// The first element of path (below its volume) that is a link or junction.
[[nodiscard]] Result<std::optional<std::string>> firstReparsePoint(std::string_view path);
[[nodiscard]] Status checkPathNoReparse(std::string_view path);
[[nodiscard]] Status checkNoReparseContract(std::string_view sourceRoot);
// The first link on the way to the target root or to a file an install may
// write or delete below it.
[[nodiscard]] Result<std::optional<std::string>> firstReparseAffected(std::string_view targetRoot);
[[nodiscard]] Status checkNoReparseAffected(std::string_view targetRoot);
[[nodiscard]] Result<uint64_t> diskFree(std::string_view path);
[[nodiscard]] Status checkDiskSpace(std::string_view backupRoot, const InstallPlan& plan);

}  // namespace vorn
