// Test builds only: how many times this process has asked the system to put
// a file's contents on the disk (FlushFileBuffers / fsync). The shipped
// program has no such count. A Windows test program links a build of the
// file layer made with VORN_COUNT_DISK_FLUSHES; a native one links
// tests/support/fsync_wrap.cpp with -Wl,--wrap=fsync.
#pragma once

#include <cstdint>

namespace platform {

uint64_t diskFlushCount();

}  // namespace platform
