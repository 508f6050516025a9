// POSIX backend of the threads: pthreads, joined by the call that made them.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/thread.h"

namespace platform {
namespace {

void* detachedMain(void* param) {
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(param));
  try {
    (*run)();
  } catch (...) {
    // Nothing may leave a thread's function; the caller promised none would.
  }
  return nullptr;
}

struct Helper {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* helperMain(void* param) {
  auto* helper = static_cast<Helper*>(param);
  try {
    (*helper->work)();
  } catch (...) {
    helper->error = std::current_exception();
  }
  return nullptr;
}

// glibc gives the free top of a thread's heap back to the system (madvise)
// once it passes the trim threshold, and the top of the main heap (brk) the
// same way; buffers above the mmap threshold get fresh pages of their own.
// The work run side by side parses presets of several MB into trees of tens
// of MB and frees each tree at once, so every row faulted all its memory in
// again: with every switch off, a plan on two threads spent more processor
// time in page faults than in parsing and was slower than on one. Keeping
// 64 MB of free top per heap, and file-sized buffers (up to 32 MB) on the
// heap, lets the next row reuse the pages. Setting either turns off glibc's
// own sliding thresholds, hence both. Once per process, before the first
// helper starts.
void keepFreedMemoryForReuse() {
#ifdef __GLIBC__
  static const bool once = [] {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TOP_PAD, 64 << 20);
    return true;
  }();
  (void)once;
#endif
}

}  // namespace

void sleepMilliseconds(unsigned ms) {
  timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000};
  // A signal cuts the pause short; the rest of it is slept.
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

unsigned processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return unsigned(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? unsigned(online) : 1u;
}

vorn::Status startDetachedThread(std::function<void()> run) {
  auto owned = std::make_unique<std::function<void()>>(std::move(run));
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) {
    return vorn::fail("cannot start a thread: " + systemErrorText(unsigned(e)));
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = ::pthread_create(&thread, &attr, detachedMain, owned.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) return vorn::fail("cannot start a thread: " + systemErrorText(unsigned(e)));
  owned.release();  // the thread owns the function now
  return {};
}

void runSideBySide(size_t helpers, const std::function<void()>& work) {
  keepFreedMemoryForReuse();
  std::vector<Helper> state(helpers, Helper{&work, nullptr});
  std::vector<pthread_t> threads;
  threads.reserve(helpers);
  for (Helper& helper : state) {
    pthread_t t;
    if (::pthread_create(&t, nullptr, helperMain, &helper) != 0) break;
    threads.push_back(t);
  }
  std::exception_ptr mine;
  try {
    work();
  } catch (...) {
    mine = std::current_exception();
  }
  for (pthread_t t : threads) ::pthread_join(t, nullptr);
  if (mine) std::rethrow_exception(mine);
  for (size_t i = 0; i < threads.size(); ++i) {
    if (state[i].error) std::rethrow_exception(state[i].error);
  }
}

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= alignof(void*));

Mutex::Mutex() { ::pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr); }
Mutex::~Mutex() { ::pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Mutex::lock() noexcept { ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Mutex::unlock() noexcept {
  ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

}  // namespace platform
