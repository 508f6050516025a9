// Counts the fsync calls of the test program: linked with -Wl,--wrap=fsync,
// every call the platform layer makes comes here before it goes on to the C
// library, so a flush that never reaches the disk shows in the count.
#include <atomic>
#include <cstdint>

#include "platform/disk_flush_count.h"

namespace {
std::atomic<uint64_t> gFsyncs{0};
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  ++gFsyncs;
  return __real_fsync(fd);
}

uint64_t platform::diskFlushCount() { return gFsyncs; }
