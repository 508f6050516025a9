/*
 * Starts a helper program in a process of its own, passing it a lock name and the path of a file
 * through which it answers. The constructor blocks until that file appears or the wait runs out,
 * and leaves any problem as text in error_ instead of throwing. The destructor then ends the
 * helper.
 */
#include "support/lock_holder.h"

#include <chrono>
#include <thread>

#include "platform/path_rules.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "platform/utf16.h"
#endif
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testsupport {
namespace {

std::string holderProgram() {
  auto self = platform::executablePath();
  if (!self) return "";
#ifdef _WIN32
  return platform::path::join(platform::path::dir(*self), "lock_holder.exe");
#else
  return platform::path::join(platform::path::dir(*self), "lock_holder");
#endif
}

}  // namespace

LockHolder::LockHolder(std::string_view lockName, As as) {
  const std::string ready = dir_.at("ready");
  const std::string program = holderProgram();
#ifdef _WIN32
  using platform::toUtf16;
  std::wstring cmd = L"\"" + toUtf16(program) + L"\" \"" + toUtf16(lockName) + L"\" \"" +
                     toUtf16(ready) + L"\"";
  if (as == As::OtherUser) cmd += L" other-user";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error_ = "cannot start " + program;
    return;
  }
  CloseHandle(pi.hThread);
  // Kept open for the destructor; this field holds a process handle here and a pid on other
  // systems.
  process_ = reinterpret_cast<long long>(pi.hProcess);
#else
  pid_t pid = fork();
  if (pid == 0) {
    const std::string name(lockName);
    if (as == As::OtherUser) {
      execl(program.c_str(), program.c_str(), name.c_str(), ready.c_str(), "other-user",
            static_cast<char*>(nullptr));
    } else {
      execl(program.c_str(), program.c_str(), name.c_str(), ready.c_str(),
            static_cast<char*>(nullptr));
    }
    // Reached only when execl fails. _exit leaves the forked copy at once, without running the
    // test program's exit handlers or flushing its buffered output a second time.
    _exit(127);
  }
  if (pid < 0) {
    error_ = "cannot start " + program;
    return;
  }
  process_ = pid;
#endif
  // A fresh process under Wine can take many seconds to start.
  for (int i = 0; i < 1200; ++i) {
    if (platform::stat(ready)) {
      const std::string said = readFile(ready);
      (void)platform::removeFile(ready);
      // Any answer other than "held" is the helper's own account of what went wrong.
      if (said != "held") error_ = said;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "the lock holder did not answer";
}

// Also runs after a refusal or a timeout, since the constructor returns normally in those cases.
LockHolder::~LockHolder() { killAndWait(process_); }

}  // namespace testsupport
