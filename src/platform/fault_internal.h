// Shared between the backends and the test seam; not part of the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::detail {

// The injected failure for op on path, if a test installed one.
// A rename passes its source as from, for the recorder.
std::optional<vorn::Error> injectedFault(FsOp op, std::string_view path,
                                         std::string_view from = {});
// The same for a step that leaves no name on the disk (a probe whose file
// has none, or goes when its handle closes): the fault hook may refuse it,
// but a recorder replaying the disk's names must not see it.
std::optional<vorn::Error> injectedFaultUnrecorded(FsOp op, std::string_view path);
// Whether a test asked flushes to skip the disk.
bool skipDiskFlush();
// The test's free-space answer, if it installed an override.
std::optional<Result<uint64_t>> diskFreeOverride(std::string_view path);
// The test's time, if it fixed the clock.
std::optional<LocalTime> clockOverride();
#ifdef _WIN32
// "; held by D2R.exe (pid 4312)" for a file other programs hold, as the
// Restart Manager (or a test's recorded answer) names them; "" when it
// names none.
std::string heldBy(const std::wstring& path);
#endif

}  // namespace platform::detail
