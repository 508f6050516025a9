#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/path_rules.h"
#include "platform/platform.h"

// The product changes neither its environment nor access lists, and marks a
// file read-only only where it replaced one that was; the fixtures below call
// the system themselves.
#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include "platform/utf16.h"
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace testsupport {
namespace path = platform::path;

namespace {

#ifdef _WIN32
// A test program that crashes must fail. Under Wine the debugger the system
// starts for an unhandled exception ends the program with exit code 0, which
// ctest counts as a pass; so the crash is said and the program ends with 3.
// Little is done here: the stack may be what ran out.
LONG WINAPI endCrashedTest(EXCEPTION_POINTERS* info) {
  static const char kHex[] = "0123456789abcdef";
  char line[] = "test program crashed: exception 0x00000000\n";
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  char* digits = line + sizeof line - 10;
  for (int i = 0; i < 8; ++i) digits[i] = kHex[(code >> (28 - 4 * i)) & 15];
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, DWORD(sizeof line - 1), &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
const bool kCrashesFail = (::SetUnhandledExceptionFilter(endCrashedTest), true);
#endif

std::string tempBase() {
#ifdef _WIN32
  // Wine hands the Linux TMPDIR through as it is ("/tmp"), which Windows
  // reads as a folder of the current drive; TEMP is Windows' own.
  for (const char* name : {"TEMP", "TMP"}) {
    if (auto v = platform::getEnv(name); v && !v->empty()) return *v;
  }
  return "C:\\windows\\temp";
#else
  if (auto v = platform::getEnv("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
#endif
}

[[noreturn]] void die(std::string_view what, const vorn::Error& e) {
  std::fprintf(stderr, "test support: %.*s: %s\n", int(what.size()), what.data(),
               e.message.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // Test programs run side by side; a name already taken is skipped rather
  // than shared, since createDirectories accepts an existing folder.
  do {
    path_ = path::join(tempBase(), "vorn_test_" + std::to_string(stamp) + "_" +
                                       std::to_string(counter++));
  } while (platform::lstat(path_).has_value());
  if (auto r = platform::createDirectories(path_); !r) die(path_, r.error());
  if (auto abs = platform::absolutePath(path_)) path_ = *abs;
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::at(std::string_view rel) const { return path::joinRel(path_, rel); }

void writeFile(std::string_view p, std::string_view data) {
  if (auto r = platform::createDirectories(path::dir(p)); !r) die(p, r.error());
  if (auto r = platform::writeFile(p, data); !r) die(p, r.error());
}

std::string readFile(std::string_view p) {
  auto r = platform::readFile(p);
  if (!r) die(p, r.error());
  return *r;
}

void removeTree(std::string_view p) {
  auto st = platform::lstat(p);
  if (!st) return;
  if (st->isDir && !st->isLink) {
    if (auto list = platform::listDir(p)) {
      for (const auto& e : *list) removeTree(path::join(p, e.name));
    }
  }
  (void)platform::removeFile(p);
}

void copyTree(std::string_view from, std::string_view to) {
  auto st = platform::stat(from);
  if (!st) die(from, st.error());
  if (!st->isDir) {
    writeFile(to, readFile(from));
    return;
  }
  if (auto r = platform::createDirectories(to); !r) die(to, r.error());
  auto list = platform::listDir(from);
  if (!list) die(from, list.error());
  for (const auto& e : *list) copyTree(path::join(from, e.name), path::join(to, e.name));
}

std::string repoPath(std::string_view rel) {
  auto repo = platform::getEnv("VORN_REPO");
  std::string root = repo ? *repo : std::string(".");
#ifdef _WIN32
  // Under Wine the Linux checkout is reachable through drive Z:.
  if (!root.empty() && root[0] == '/') root = "Z:" + root;
#endif
  return path::joinRel(root, rel);
}

#ifdef _WIN32
namespace {
[[noreturn]] void dieLast(std::string_view what) {
  die(what, vorn::Error{platform::systemErrorText(::GetLastError())});
}
}  // namespace

void setEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::wstring v = value ? platform::toUtf16(*value) : std::wstring();
  if (!::SetEnvironmentVariableW(platform::toUtf16(name).c_str(), value ? v.c_str() : nullptr)) {
    dieLast(name);
  }
}

void makeReadOnly(std::string_view p) {
  const std::wstring w = platform::toUtf16(p);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) dieLast(p);
  if (!::SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_READONLY)) dieLast(p);
}

namespace {
void setAccessList(std::string_view folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) dieLast(folder);
  const BOOL set = ::SetFileSecurityW(platform::toUtf16(folder).c_str(), DACL_SECURITY_INFORMATION, sd);
  ::LocalFree(sd);
  if (!set) dieLast(folder);
}
}  // namespace

void denyWritingIn(std::string_view folder) { setAccessList(folder, L"D:P(A;;GRGX;;;WD)"); }
void allowWritingIn(std::string_view folder) { setAccessList(folder, L"D:P(A;;GA;;;WD)"); }
#else
void setEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::string n(name);
  const int rc = value ? ::setenv(n.c_str(), std::string(*value).c_str(), 1) : ::unsetenv(n.c_str());
  if (rc != 0) die(name, vorn::Error{platform::systemErrorText(unsigned(errno))});
}

void makeReadOnly(std::string_view p) {
  if (::chmod(std::string(p).c_str(), 0444) != 0) {
    die(p, vorn::Error{platform::systemErrorText(unsigned(errno))});
  }
}
#endif

void killAndWait(long long process) {
  if (process == 0) return;
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(process);
  ::TerminateProcess(h, 9);
  ::WaitForSingleObject(h, 10000);
  ::CloseHandle(h);
#else
  ::kill(pid_t(process), SIGKILL);
  ::waitpid(pid_t(process), nullptr, 0);
#endif
}

int sweepStride(int fallback) {
  auto text = platform::getEnv("VORN_SWEEP_STRIDE");
  const int stride = text ? std::atoi(text->c_str()) : 0;
  return stride > 0 ? stride : fallback;
}

}  // namespace testsupport
