// lock_holder <lock name> <ready file> [other-user]: takes the lock, writes
// "held" (or the error) to the ready file, then waits to be killed.
// other-user (Windows) holds it as an installer of another user of the
// machine would: its mutex grants access to nobody else.
// lock_holder --unnamed-file <folder> <ready file>: the same with an unnamed
// file in folder, as a plan holds its contents.
#include <chrono>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#endif
#include "platform/platform.h"

namespace {

#ifdef _WIN32
// Test-only: the platform layer never makes a lock for someone else.
class DenyingMutex {
 public:
  explicit DenyingMutex(std::string_view name) {
    SECURITY_DESCRIPTOR sd;
    ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // A present but empty access list grants nothing to anyone.
    ::InitializeAcl(reinterpret_cast<ACL*>(acl_), sizeof acl_, ACL_REVISION);
    ::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<ACL*>(acl_), FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    ::SetLastError(ERROR_SUCCESS);
    h_ = ::CreateMutexW(&sa, TRUE, platform::toUtf16(name).c_str());
    if (h_ && ::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(h_);
      h_ = nullptr;
      error_ = std::string(platform::kLockHeldMessage);
    } else if (!h_) {
      error_ = platform::systemErrorText(::GetLastError());
    }
  }
  ~DenyingMutex() {
    if (h_) ::CloseHandle(h_);
  }
  DenyingMutex(const DenyingMutex&) = delete;
  DenyingMutex& operator=(const DenyingMutex&) = delete;
  // "held", or what went wrong.
  std::string report() const { return h_ ? "held" : error_; }

 private:
  alignas(DWORD) unsigned char acl_[64];
  HANDLE h_ = nullptr;
  std::string error_;
};
#endif

bool reportTo(const std::string& ready, const std::string& report) {
  // Renamed into place, so the test never reads half a report.
  const std::string tmp = ready + ".tmp";
  return platform::writeFile(tmp, report) && platform::renameReplace(tmp, ready);
}

void waitToBeKilled() {
  // Killed by the test long before this runs out.
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--unnamed-file") {
    auto file = platform::createUnnamedFile(argv[2]);
    vorn::Status written = file ? platform::appendToUnnamedFile(*file, "what a plan set aside")
                                : vorn::Status(std::unexpected(file.error()));
    if (!reportTo(argv[3], written ? std::string("held") : written.error().message)) return 3;
    if (!written) return 1;
    waitToBeKilled();
    return 0;
  }
  if (argc == 4 && std::string_view(argv[3]) == "other-user") {
#ifdef _WIN32
    DenyingMutex lock(argv[1]);
    const std::string report = lock.report();
    if (!reportTo(argv[2], report)) return 3;
    if (report != "held") return 1;
    waitToBeKilled();
    return 0;
#else
    (void)reportTo(argv[2], "locks of other users are a Windows matter");
    return 1;
#endif
  }
  if (argc != 3) return 2;
  auto lock = platform::acquireNamedMutex(argv[1]);
  if (!reportTo(argv[2], lock ? std::string("held") : lock.error().message)) return 3;
  if (!lock) return 1;
  waitToBeKilled();
  return 0;
}
