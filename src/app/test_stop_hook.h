// Test builds only (VORN_TEST_HOOKS): stops the program in the middle of its
// work, the way a power cut or a killed process would.
#pragma once

namespace vorn::app {

// With VORN_TEST_STOP_AT=N in the environment, the process ends at once,
// without any clean-up, just before its N-th file-system change (write,
// flush, folder creation, rename or remove; reads change nothing on disk and
// are not counted). Without the variable it does nothing.
void installTestStopHook();

}  // namespace vorn::app
