// Start-up: COM, where the program and its source live, the family lock, the
// window, the first backup listing, and the message loop.
#include "app/window.h"
#include "app/win_util.h"
#ifdef VORN_TEST_HOOKS
#include "app/test_stop_hook.h"
#endif
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kFamilyLockName = "Global\\VornArrowRodoVedez_Family";

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace vorn::app;
  namespace path = platform::path;
  // The folder dialog needs a single-threaded apartment on this thread.
  ScopedCom com;

  auto exe = platform::executablePath();
  if (!exe) return 0;
  Shell& s = shell();
  s.exeDir = path::dir(*exe);
  s.sourceDataRoot = path::join(s.exeDir, "data");

  // Declared after COM so that it is released before COM is left.
  auto familyLock = platform::acquireNamedMutex(kFamilyLockName);
  if (!familyLock) {
    MessageBoxW(nullptr, u16(familyLock.error().message).c_str(), u16(kAppTitle).c_str(),
                MB_ICONERROR | MB_OK);
    return 0;
  }

#ifdef VORN_TEST_HOOKS
  installTestStopHook();
#endif

  s.slot = std::make_shared<ResultSlot>([] {
    // mainWindow is set before the first worker starts and never changes.
    PostMessageW(shell().mainWindow, msgAsyncResult, 0, 0);
  });

  // The class first: when it cannot be registered the program ends before
  // it makes anything it would have to give back.
  if (!registerWindowClass(instance)) return 0;
  ScopedFont font(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, HANGUL_CHARSET, 0, 0,
                              0, 0, L"Malgun Gothic"));
  s.uiFont = font.get();
  if (!createMainWindow(instance)) return 0;
  // Busy from the first paint: the start-up listing shares the one result
  // slot with every command, so none may start before its list arrives.
  setBusy(true);
  ShowWindow(s.mainWindow, SW_SHOW);
  UpdateWindow(s.mainWindow);

  // An install or a restore cut off halfway is offered for rollback before
  // any command can run; the family lock keeps other installers away.
  startStartUpCheck();

  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
