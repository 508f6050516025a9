/*
 * Puts a process into the machine's process list under the name D2R.exe and removes it again. Both
 * constructors end in start(), which launches the program with "hang" and polls until the list
 * shows it. process_ carries the pid or HANDLE to the destructor, where 0 means there is nothing
 * to kill.
 */
#include "support/running_game.h"

#include <chrono>
#include <thread>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {
namespace path = platform::path;

std::string RunningGame::testChild() {
  auto self = platform::executablePath();
  if (!self) return "";
#ifdef _WIN32
  return path::join(path::dir(*self), "test_child.exe");
#else
  return path::join(path::dir(*self), "test_child");
#endif
}

RunningGame::RunningGame(const std::string& folder) {
  const std::string game = path::join(folder, "D2R.exe");
  writeFile(game, readFile(testChild()));
#ifndef _WIN32
  // Only the bytes were copied, and execl needs the execute bit; on failure seen() stays false.
  if (::chmod(game.c_str(), 0755) != 0) return;
#endif
  start(game, game);
}

#ifndef _WIN32
RunningGame::RunningGame(const std::string& program, const std::string& firstArgument) {
  start(program, firstArgument);
}
#endif

void RunningGame::start(const std::string& program, [[maybe_unused]] const std::string& firstArgument) {
#ifdef _WIN32
  // CreateProcessW may write into its command line, hence a mutable string; the quotes keep a path
  // with spaces whole.
  std::wstring commandLine = L"\"" + platform::toUtf16(program) + L"\" hang";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return;
  }
  CloseHandle(pi.hThread);
  process_ = reinterpret_cast<long long>(pi.hProcess);
#else
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), firstArgument.c_str(), "hang", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return;
  process_ = pid;
#endif
  // A fresh process under Wine can take many seconds to start; natively the
  // fork is still the test until the child has become the program.
  for (int i = 0; i < 3000 && !seen_; ++i) {
#ifdef _WIN32
    // An early exit keeps the HANDLE, which killAndWait still has to close.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) return;
#else
    // 0 means still running; otherwise the child is reaped, and its pid could be reused, so the
    // destructor must not signal it.
    if (::waitpid(pid_t(process_), nullptr, WNOHANG) != 0) {
      process_ = 0;
      return;
    }
#endif
    // A failed query counts as not seen and is retried; 3000 sleeps of 10 ms allow at least 30
    // seconds.
    seen_ = platform::isProgramRunning("D2R.exe").value_or(false);
    if (!seen_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RunningGame::~RunningGame() { killAndWait(process_); }

}  // namespace testsupport
