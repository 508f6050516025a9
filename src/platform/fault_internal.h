// Shared between the backends and the test seam; not part of the interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::detail {

// How the names of unnamed files begin (after a dot on POSIX).
inline constexpr std::string_view kUnnamedFileStem = "vorn_plan_";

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
// Creates or truncates path, writes the pieces next() hands out until it
// hands out an empty one, flushes and closes, with the hook's Write and
// Flush of path as writeFileFlushed has them.
Status writeFlushedFromPieces(std::string_view path, const std::function<Result<std::string_view>()>& next);
#ifdef _WIN32
// "; held by D2R.exe (pid 4312)" for a file other programs hold, as the
// Restart Manager (or a test's recorded answer) names them; "" when it
// names none.
std::string heldBy(const std::wstring& path);
#endif

}  // namespace platform::detail

namespace platform {

// What the backends and the portable part of UnnamedFile share.
struct UnnamedFileAccess {
  static void*& handle(UnnamedFile& f) { return f.handle_; }
  static void* handle(const UnnamedFile& f) { return f.handle_; }
  static void setSize(UnnamedFile& f, int64_t size) { f.size_ = size; }
  static void setWhere(UnnamedFile& f, std::string where) { f.where_ = std::move(where); }
  // Backend: reads up to n bytes at offset, fewer only at the end; the count.
  static Result<size_t> readAt(const UnnamedFile& f, uint64_t offset, char* buf, size_t n);
  // Backend: closes a handle (the file goes with it).
  static void close(void* handle);
};

}  // namespace platform
