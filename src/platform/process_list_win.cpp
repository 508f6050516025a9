// Windows backend of the process list: a snapshot of the system's processes.
#include <windows.h>

#include <tlhelp32.h>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace platform {
namespace {

// A snapshot handle: INVALID_HANDLE_VALUE when absent.
class SnapshotHandle {
 public:
  explicit SnapshotHandle(HANDLE h) : h_(h) {}
  ~SnapshotHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

Result<bool> isProgramRunning(std::string_view name) {
  const std::wstring wanted = toUtf16(name);
  SnapshotHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    return vorn::fail("CreateToolhelp32Snapshot: " + systemErrorText(::GetLastError()));
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot.get(), &entry)) {
    return vorn::fail("Process32First: " + systemErrorText(::GetLastError()));
  }
  do {
    // The system's own comparison without regard to case, as it finds files.
    if (::CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), int(wanted.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  } while (::Process32NextW(snapshot.get(), &entry));
  return false;
}

}  // namespace platform
