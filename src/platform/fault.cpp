#include <atomic>
#include <memory>
#include <mutex>

#include "platform/fault_internal.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Operations run on worker threads while a test swaps hooks, so the current
// hook is shared under a lock and called outside it: a hook may itself call
// into the platform layer without deadlocking.
Mutex gMutex;
std::shared_ptr<const FaultHook> gHook;
std::shared_ptr<const FsRecorder> gRecorder;
std::shared_ptr<const DiskFreeOverride> gDiskFree;
std::shared_ptr<const ClockOverride> gClock;
std::atomic<bool> gSkipDiskFlush{false};
// The plan reads files on several threads at once; a recorder sees one
// operation at a time, so a test may keep its record in plain containers.
Mutex gRecordMutex;

template <class T>
std::shared_ptr<const T> current(const std::shared_ptr<const T>& slot) {
  std::lock_guard lock(gMutex);
  return slot;
}

}  // namespace

void setFaultHook(FaultHook hook) {
  auto next = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(gMutex);
  gHook = std::move(next);
}

void setFsRecorder(FsRecorder recorder) {
  auto next = recorder ? std::make_shared<const FsRecorder>(std::move(recorder)) : nullptr;
  std::lock_guard lock(gMutex);
  gRecorder = std::move(next);
}

void setDiskFreeOverride(DiskFreeOverride fn) {
  auto next = fn ? std::make_shared<const DiskFreeOverride>(std::move(fn)) : nullptr;
  std::lock_guard lock(gMutex);
  gDiskFree = std::move(next);
}

void setSkipDiskFlush(bool skip) { gSkipDiskFlush = skip; }

void setClockOverride(ClockOverride fn) {
  auto next = fn ? std::make_shared<const ClockOverride>(std::move(fn)) : nullptr;
  std::lock_guard lock(gMutex);
  gClock = std::move(next);
}

namespace detail {

bool skipDiskFlush() { return gSkipDiskFlush; }

std::optional<vorn::Error> injectedFault(FsOp op, std::string_view path, std::string_view from) {
  if (auto recorder = current(gRecorder)) {
    std::lock_guard one(gRecordMutex);
    (*recorder)(op, path, from);
  }
  auto hook = current(gHook);
  if (!hook) return std::nullopt;
  return (*hook)(op, path);
}

std::optional<vorn::Error> injectedFaultUnrecorded(FsOp op, std::string_view path) {
  auto hook = current(gHook);
  if (!hook) return std::nullopt;
  return (*hook)(op, path);
}

std::optional<Result<uint64_t>> diskFreeOverride(std::string_view path) {
  auto fn = current(gDiskFree);
  if (!fn) return std::nullopt;
  return (*fn)(path);
}

std::optional<LocalTime> clockOverride() {
  auto fn = current(gClock);
  if (!fn) return std::nullopt;
  return (*fn)();
}

}  // namespace detail
}  // namespace platform
