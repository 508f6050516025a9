#include "app/test_stop_hook.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>

#include "platform/platform.h"

namespace vorn::app {

void installTestStopHook() {
  wchar_t value[32] = {};
  DWORD n = GetEnvironmentVariableW(L"VORN_TEST_STOP_AT", value, 32);
  if (n == 0 || n >= 32) return;
  const long stopAt = std::wcstol(value, nullptr, 10);
  if (stopAt <= 0) return;
  auto count = std::make_shared<std::atomic<long>>(0);
  platform::setFaultHook([count, stopAt](platform::FsOp op, std::string_view) {
    using platform::FsOp;
    if (op == FsOp::Write || op == FsOp::Flush || op == FsOp::CreateDirs ||
        op == FsOp::Rename || op == FsOp::Remove) {
      // TerminateProcess, not ExitProcess: no library clean-up runs, as in a
      // crash, and nothing the program wrote after this point reaches disk.
      if (++*count == stopAt) TerminateProcess(GetCurrentProcess(), 3);
    }
    return std::optional<vorn::Error>{};
  });
}

}  // namespace vorn::app
