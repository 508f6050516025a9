// Test builds only (VORN_TEST_HOOKS): stops the program in the middle of its
// work, the way a power cut or a killed process would, or holds it there.
#pragma once

namespace vorn::app {

// Names the event that holds changes back; the process id follows it.
inline constexpr wchar_t kTestHoldEventPrefix[] = L"VornTestHold_";

// With VORN_TEST_STOP_AT=N in the environment, the process ends at once,
// without any clean-up, just before its N-th file-system change (write,
// flush, folder creation, rename or remove; reads change nothing on disk and
// are not counted).
// While a test keeps the event kTestHoldEventPrefix + <process id> unset,
// every file-system change waits for it first: the operation that makes the
// change stays in progress for as long as the test needs. Without the event
// nothing waits.
void installTestStopHook();

}  // namespace vorn::app
