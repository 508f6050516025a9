// The programs that hold a file, as the Restart Manager names them: for the
// message of a file that stays held by another program (a game, a scanner).
#include <windows.h>

#include <restartmanager.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_internal.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace platform {
namespace {

std::mutex gSeamLock;
std::optional<RestartManagerAnswer> gAnswer;
RestartManagerCounts gCounts;

std::optional<RestartManagerAnswer> recordedAnswer() {
  std::lock_guard lock(gSeamLock);
  return gAnswer;
}

void count(int RestartManagerCounts::*which) {
  std::lock_guard lock(gSeamLock);
  ++(gCounts.*which);
}

// One question to the system, or to the recorded answer: the holders of
// path, or nullopt when a call failed. Every session started is ended on
// every way out.
class RmSession {
 public:
  explicit RmSession(const std::optional<RestartManagerAnswer>& recorded) : recorded_(recorded) {
    WCHAR key[CCH_RM_SESSION_KEY + 1]{};
    const DWORD err = recorded_ ? recorded_->startError : ::RmStartSession(&handle_, 0, key);
    started_ = err == ERROR_SUCCESS;
    if (started_) count(&RestartManagerCounts::started);
  }
  ~RmSession() {
    if (!started_) return;
    if (!recorded_) ::RmEndSession(handle_);
    count(&RestartManagerCounts::ended);
  }
  RmSession(const RmSession&) = delete;
  RmSession& operator=(const RmSession&) = delete;

  std::optional<std::vector<FileHolder>> holdersOf(const std::wstring& path) {
    if (!started_) return std::nullopt;
    if (recorded_) {
      if (recorded_->registerError != ERROR_SUCCESS || recorded_->listError != ERROR_SUCCESS) return std::nullopt;
      return recorded_->holders;
    }
    LPCWSTR files[] = {path.c_str()};
    if (::RmRegisterResources(handle_, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return std::nullopt;
    // Asked twice: first for the count, then for that many (the list can
    // grow in between, which the second answer says).
    UINT needed = 0, got = 0;
    DWORD reasons = 0;
    DWORD err = ::RmGetList(handle_, &needed, &got, nullptr, &reasons);
    if (err == ERROR_SUCCESS) return std::vector<FileHolder>{};
    if (err != ERROR_MORE_DATA) return std::nullopt;
    std::vector<RM_PROCESS_INFO> infos(needed);
    got = needed;
    err = ::RmGetList(handle_, &needed, &got, infos.data(), &reasons);
    if (err != ERROR_SUCCESS) return std::nullopt;
    std::vector<FileHolder> holders;
    for (UINT i = 0; i < got; ++i) {
      holders.push_back({programName(infos[i]), uint32_t(infos[i].Process.dwProcessId)});
    }
    return holders;
  }

 private:
  // The program's file name ("D2R.exe"), or the name it shows when its
  // process cannot be asked.
  static std::string programName(const RM_PROCESS_INFO& info) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId);
    if (process) {
      WCHAR image[MAX_PATH * 4]{};
      DWORD size = DWORD(std::size(image));
      const BOOL ok = ::QueryFullProcessImageNameW(process, 0, image, &size);
      ::CloseHandle(process);
      if (ok) {
        std::wstring full(image, size);
        const auto cut = full.find_last_of(L"\\/");
        return toUtf8(cut == std::wstring::npos ? full : full.substr(cut + 1));
      }
    }
    return toUtf8(info.strAppName);
  }

  std::optional<RestartManagerAnswer> recorded_;
  DWORD handle_ = 0;
  bool started_ = false;
};

}  // namespace

void setRestartManagerAnswer(std::optional<RestartManagerAnswer> answer) {
  std::lock_guard lock(gSeamLock);
  gAnswer = std::move(answer);
  gCounts = {};
}

RestartManagerCounts restartManagerCounts() {
  std::lock_guard lock(gSeamLock);
  return gCounts;
}

namespace detail {

std::string heldBy(const std::wstring& path) {
  RmSession session(recordedAnswer());
  auto holders = session.holdersOf(path);
  if (!holders || holders->empty()) return "";
  std::string text = "; held by ";
  for (std::size_t i = 0; i < holders->size(); ++i) {
    if (i > 0) text += ", ";
    text += (*holders)[i].program + " (pid " + std::to_string((*holders)[i].pid) + ")";
  }
  return text;
}

}  // namespace detail
}  // namespace platform
