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
  std::vector<std::string> args{std::string(lockName), dir_.at("ready")};
  if (as == As::OtherUser) args.emplace_back("other-user");
  start(args);
}

LockHolder::LockHolder(const UnnamedFileIn& file) { start({"--unnamed-file", file.folder, dir_.at("ready")}); }

void LockHolder::start(const std::vector<std::string>& args) {
  const std::string ready = dir_.at("ready");
  const std::string program = holderProgram();
#ifdef _WIN32
  using platform::toUtf16;
  std::wstring cmd = L"\"" + toUtf16(program) + L"\"";
  for (const std::string& a : args) cmd += L" \"" + toUtf16(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error_ = "cannot start " + program;
    return;
  }
  CloseHandle(pi.hThread);
  process_ = reinterpret_cast<long long>(pi.hProcess);
#else
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(program.c_str(), argv.data());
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
      if (said != "held") error_ = said;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "the lock holder did not answer";
}

LockHolder::~LockHolder() { killAndWait(process_); }

}  // namespace testsupport
