// Threads and the one lock the program's threads share, on the operating
// system's own primitives: Windows threads waited for with
// WaitForMultipleObjects and slim reader/writer locks; POSIX threads
// elsewhere. The threads runtime of our Windows build has reported false
// deadlocks when threads are joined under load, and an exception out of a
// thread's function, or out of a join in a destructor, ends the program;
// nothing here throws, and nothing joins in a destructor. Code that runs on
// these threads keeps no thread_local objects either: with threads the
// system made, the Windows build's runtime corrupts the heap around them
// (scripts/check-thread-locals.sh refuses them outside POSIX-only files).
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace platform {

// The processors this process may run on; at least 1.
unsigned processorCount();

// Pauses the calling thread for about ms milliseconds (longer under load).
void sleepMilliseconds(unsigned ms);

// Starts run on a thread of its own that nobody waits for. run must not
// throw; if it does, the exception is dropped with the thread. Fails with
// the system's text when the thread cannot be made; run has not started then.
[[nodiscard]] vorn::Status startDetachedThread(std::function<void()> run);

// Runs work on the calling thread and at the same time on up to helpers
// threads more, and returns once every one of them has returned. work is
// meant to pull its items from a shared counter, so a helper that cannot
// start only makes the others do more. An exception out of any run of work
// is passed on to the caller once all have returned (the first one, if
// several threw). With glibc, the first call sets for the whole process that
// freed heap memory stays for reuse (see thread_posix.cpp).
void runSideBySide(size_t helpers, const std::function<void()>& work);

// A plain lock (SRWLOCK on Windows), usable with std::lock_guard. Not
// recursive. Never throws.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() noexcept;
  void unlock() noexcept;

 private:
  // SRWLOCK (one pointer) or pthread_mutex_t, which is larger.
  alignas(void*) unsigned char storage_[64];
};

}  // namespace platform
