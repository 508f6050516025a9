// Windows backend of the threads: CreateThread, WaitForMultipleObjects and
// slim reader/writer locks, nothing of the threads runtime.
#include <windows.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/thread.h"

namespace platform {
namespace {

// A thread's handle, closed on every way out; null when absent.
class ThreadHandle {
 public:
  explicit ThreadHandle(HANDLE h) : h_(h) {}
  ~ThreadHandle() {
    if (h_) ::CloseHandle(h_);
  }
  ThreadHandle(ThreadHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ThreadHandle& operator=(ThreadHandle&&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

DWORD WINAPI detachedMain(void* param) {
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(param));
  try {
    (*run)();
  } catch (...) {
    // Nothing may leave a thread's function; the caller promised none would.
  }
  return 0;
}

struct Helper {
  const std::function<void()>* work;
  std::exception_ptr error;
};

DWORD WINAPI helperMain(void* param) {
  auto* helper = static_cast<Helper*>(param);
  try {
    (*helper->work)();
  } catch (...) {
    helper->error = std::current_exception();
  }
  return 0;
}

HANDLE startThread(LPTHREAD_START_ROUTINE main, void* param) {
  return ::CreateThread(nullptr, 0, main, param, 0, nullptr);
}

}  // namespace

void sleepMilliseconds(unsigned ms) { ::Sleep(DWORD(ms)); }

unsigned processorCount() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1u;
}

vorn::Status startDetachedThread(std::function<void()> run) {
  auto owned = std::make_unique<std::function<void()>>(std::move(run));
  ThreadHandle thread(startThread(detachedMain, owned.get()));
  if (!thread.get()) {
    return vorn::fail("cannot start a thread: " + systemErrorText(::GetLastError()));
  }
  // The thread owns the function now; its handle is not needed to let it run.
  owned.release();
  return {};
}

void runSideBySide(size_t helpers, const std::function<void()>& work) {
  // WaitForMultipleObjects takes at most 64 handles.
  helpers = std::min<size_t>(helpers, MAXIMUM_WAIT_OBJECTS);
  std::vector<Helper> state(helpers, Helper{&work, nullptr});
  // Both reserved before any thread starts: nothing may fail to allocate
  // while a helper uses state.
  std::vector<ThreadHandle> threads;
  std::vector<HANDLE> handles;
  threads.reserve(helpers);
  handles.reserve(helpers);
  for (Helper& helper : state) {
    HANDLE h = startThread(helperMain, &helper);
    if (!h) break;  // the threads that did start, and this one, do the rest
    threads.emplace_back(h);
    handles.push_back(h);
  }
  std::exception_ptr mine;
  try {
    work();
  } catch (...) {
    mine = std::current_exception();
  }
  if (!handles.empty() &&
      ::WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, INFINITE) ==
          WAIT_FAILED) {
    // Cannot happen with valid handles; wait for each in turn all the same,
    // since the helpers use state that ends with this call.
    for (HANDLE h : handles) ::WaitForSingleObject(h, INFINITE);
  }
  if (mine) std::rethrow_exception(mine);
  for (size_t i = 0; i < threads.size(); ++i) {
    if (state[i].error) std::rethrow_exception(state[i].error);
  }
}

static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= alignof(void*));

Mutex::Mutex() { ::InitializeSRWLock(reinterpret_cast<SRWLOCK*>(storage_)); }
Mutex::~Mutex() = default;
void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_)); }
void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_)); }

}  // namespace platform
