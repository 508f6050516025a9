#include "app/test_stop_hook.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn::app {
namespace {

bool changesDisk(platform::FsOp op) {
  using platform::FsOp;
  return op == FsOp::Write || op == FsOp::Flush || op == FsOp::CreateDirs ||
         op == FsOp::Rename || op == FsOp::Remove;
}

long stopPoint() {
  wchar_t value[32] = {};
  DWORD n = GetEnvironmentVariableW(L"VORN_TEST_STOP_AT", value, 32);
  if (n == 0 || n >= 32) return 0;
  return std::wcstol(value, nullptr, 10);
}

// Looked up at each change, so the test decides when holding begins: a
// start-up that changes files runs on.
void waitWhileHeld(const std::wstring& eventName) {
  HANDLE hold = OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str());
  if (!hold) return;
  // Bounded, so a test that died holding does not keep the program forever.
  WaitForSingleObject(hold, 120000);
  CloseHandle(hold);
}

}  // namespace

void installTestStopHook() {
  const long stopAt = stopPoint();
  const std::wstring holdEvent = kTestHoldEventPrefix + std::to_wstring(GetCurrentProcessId());
  auto count = std::make_shared<std::atomic<long>>(0);
  // The plan's unnamed files are no change: they go with the process.
  platform::setFaultHook([count, stopAt, holdEvent](platform::FsOp op, std::string_view path) {
    if (changesDisk(op) && !platform::isUnnamedFileName(path)) {
      waitWhileHeld(holdEvent);
      // TerminateProcess, not ExitProcess: no library clean-up runs, as in a
      // crash, and nothing the program wrote after this point reaches disk.
      if (++*count == stopAt) TerminateProcess(GetCurrentProcess(), 3);
    }
    return std::optional<vorn::Error>{};
  });
}

}  // namespace vorn::app
