// Named locks: one installer of the family per machine, one install per
// target. Real locks, also across processes; natively and under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using platform::acquireNamedMutex;
using platform::kLockHeldMessage;
using platform::NamedMutex;
using testsupport::TempDir;

constexpr const char* kHolderNameVar = "VORN_TEST_LOCK_HOLDER";
constexpr const char* kHolderReadyVar = "VORN_TEST_LOCK_READY";

// Started as a lock holder by HeldByAnotherProcess, this program takes the
// lock named in its environment, says how that went in a file, and waits to
// be killed; it never reaches the tests. The time limit only keeps a holder
// whose test crashed from living on.
const bool kRunAsHolder = [] {
  auto name = platform::getEnv(kHolderNameVar);
  auto ready = platform::getEnv(kHolderReadyVar);
  if (!name || !ready) return false;
  auto lock = acquireNamedMutex(*name);
  // Renamed into place, so the test never reads half a report.
  const std::string report = lock ? "held" : lock.error().message;
  const bool reported = platform::writeFile(*ready + ".tmp", report) &&
                        platform::renameReplace(*ready + ".tmp", *ready);
  if (lock && reported) std::this_thread::sleep_for(std::chrono::seconds(120));
  std::_Exit(0);
}();

// Lock names are machine-wide: the process id keeps parallel runs of this
// program (native, sanitized, other checkouts) apart.
std::string uniqueName(std::string_view what) {
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  return "Global\\VornLockTest_" + std::to_string(pid) + "_" + std::string(what);
}

void expectRefused(std::string_view name, const char* context) {
  auto again = acquireNamedMutex(name);
  ASSERT_FALSE(again) << context;
  EXPECT_EQ(again.error().message, kLockHeldMessage) << context;
  EXPECT_FALSE(again.error().notFound) << context;
}

void expectFree(std::string_view name, const char* context) {
  auto again = acquireNamedMutex(name);
  ASSERT_TRUE(again) << context << ": " << again.error().message;
  EXPECT_TRUE(again->held()) << context;
}

TEST(NamedMutex, SameNameTwiceIsRefusedUntilReleased) {
  const std::string name = uniqueName("twice");
  auto first = acquireNamedMutex(name);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->held());
  expectRefused(name, "held by this process");
  // A refused attempt leaves the holder's lock as it was.
  expectRefused(name, "still held after a refusal");

  platform::releaseMutex(*first);
  EXPECT_FALSE(first->held());
  platform::releaseMutex(*first);  // a second release does nothing
  expectFree(name, "after the release");
  expectFree(name, "taken and dropped again");
}

// Distinct names are distinct locks, also where a lock file's name has to
// spell them differently.
TEST(NamedMutex, DifferentNamesCoexist) {
  const std::string names[] = {
      uniqueName("a"),
      uniqueName("b"),
      "Global_" + uniqueName("a").substr(7),     // the backslash as '_'
      "Global%5C" + uniqueName("a").substr(7),   // the backslash as %5C
      uniqueName("잠금 대상"),
      uniqueName("A"),
  };
  std::vector<NamedMutex> held;
  for (const auto& name : names) {
    auto lock = acquireNamedMutex(name);
    ASSERT_TRUE(lock) << name << ": " << lock.error().message;
    held.push_back(std::move(*lock));
  }
  for (const auto& name : names) expectRefused(name, name.c_str());
}

TEST(NamedMutex, MovingHandsTheLockOverOnce) {
  const std::string name = uniqueName("moved");
  auto taken = acquireNamedMutex(name);
  ASSERT_TRUE(taken) << taken.error().message;

  NamedMutex moved(std::move(*taken));
  EXPECT_FALSE(taken->held());
  EXPECT_TRUE(moved.held());
  platform::releaseMutex(*taken);  // the moved-from object gives nothing back
  expectRefused(name, "after releasing the moved-from object");

  {
    NamedMutex assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(assigned.held());
    { NamedMutex gone(std::move(moved)); }  // destroying a moved-from object
    expectRefused(name, "after destroying a moved-from object");
    moved = std::move(assigned);
    expectRefused(name, "moved back");
  }
  expectRefused(name, "after the emptied holder went away");

  // Assigning over a held lock gives it back; so does going out of scope.
  moved = NamedMutex();
  EXPECT_FALSE(moved.held());
  {
    auto scoped = acquireNamedMutex(name);
    ASSERT_TRUE(scoped) << "after assigning over the holder: " << scoped.error().message;
  }
  expectFree(name, "after the holder went out of scope");
}

// A child process running this program as a holder (see kRunAsHolder).
class HolderProcess {
 public:
  HolderProcess(const std::string& name, const std::string& ready) {
    auto exe = platform::executablePath();
    if (!exe) return;
    // The child reads these at start; this process does not need them.
    testsupport::setEnv(kHolderNameVar, name);
    testsupport::setEnv(kHolderReadyVar, ready);
#ifdef _WIN32
    std::wstring w(exe->size(), L'\0');
    w.resize(size_t(::MultiByteToWideChar(CP_UTF8, 0, exe->data(), int(exe->size()), w.data(),
                                          int(w.size()))));
    std::wstring commandLine = L"\"" + w + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(w.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &si, &pi)) {
      ::CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
#else
    char* argv[] = {exe->data(), nullptr};
    if (::posix_spawn(&pid_, exe->c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
#endif
    testsupport::setEnv(kHolderNameVar, std::nullopt);
    testsupport::setEnv(kHolderReadyVar, std::nullopt);
  }
  ~HolderProcess() { kill(); }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  bool started() const {
#ifdef _WIN32
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // Ends the holder the hard way, as a crash would, and waits until it is gone.
  void kill() {
#ifdef _WIN32
    if (!process_) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(std::exchange(process_, nullptr));
#else
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

// What the holder reported, or nothing when it never did.
std::optional<std::string> awaitReport(const std::string& ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (auto report = platform::readFile(ready)) return *report;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(NamedMutex, HeldByAnotherProcessIsRefusedUntilItDies) {
  TempDir tmp;
  const std::string name = uniqueName("other process");
  const std::string ready = tmp.at("holder ready");
  HolderProcess holder(name, ready);
  ASSERT_TRUE(holder.started());
  auto report = awaitReport(ready);
  ASSERT_TRUE(report) << "the holder never reported";
  ASSERT_EQ(*report, "held");

  expectRefused(name, "held by the other process");
  holder.kill();
  expectFree(name, "after the holder was killed");
}

// And the other way round: a lock this process holds keeps the child out.
TEST(NamedMutex, HeldHereIsRefusedToAnotherProcess) {
  TempDir tmp;
  const std::string name = uniqueName("held here");
  auto lock = acquireNamedMutex(name);
  ASSERT_TRUE(lock) << lock.error().message;
  const std::string ready = tmp.at("holder ready");
  HolderProcess holder(name, ready);
  ASSERT_TRUE(holder.started());
  auto report = awaitReport(ready);
  ASSERT_TRUE(report) << "the holder never reported";
  EXPECT_EQ(*report, kLockHeldMessage);
}

}  // namespace
