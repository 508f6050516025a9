#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "platform/thread.h"

namespace platform {

// A named lock is held by another process for as long as it runs, and the
// system has no way to wait for a lock file or a named mutex of another
// session to go; so the name is tried again every tenth of a second.
Result<NamedMutex> waitForNamedMutex(std::string_view name, std::optional<int> waitSeconds) {
  constexpr unsigned kPollMs = 100;
  for (uint64_t waited = 0;; waited += kPollMs) {
    auto lock = acquireNamedMutex(name);
    if (lock || lock.error().message != kLockHeldMessage) return lock;
    if (waitSeconds && waited >= uint64_t(std::max(*waitSeconds, 0)) * 1000) return lock;
    sleepMilliseconds(kPollMs);
  }
}

}  // namespace platform
