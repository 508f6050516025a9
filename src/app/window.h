// The main window: its controls, the window operations every command uses,
// the busy state and the window procedure. Window thread only.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/worker.h"
#include "frontend/operation.h"

namespace vorn::app {

inline constexpr UINT msgAsyncResult = WM_APP + 1;
inline constexpr wchar_t kWindowClass[] = L"VornArrowRodoVedezWindow";

enum ControlId : int {
  kTargetEdit = 1001,
  kBrowseButton = 1002,
  kCheckButton = 1003,
  kInstallButton = 1004,
  kLogList = 1005,
  kBackupList = 1006,
  kRefreshButton = 1007,
  kRestoreButton = 1008,
  kFirstOptionBox = 1101,
};

// Everything the window thread keeps between operations.
struct Shell {
  std::string exeDir;
  std::string sourceDataRoot;

  HWND mainWindow = nullptr;
  HWND targetEdit = nullptr, browseButton = nullptr, checkButton = nullptr,
       installButton = nullptr, logList = nullptr, backupList = nullptr,
       refreshButton = nullptr, restoreButton = nullptr;
  std::array<HWND, 5> optionBoxes{};
  HFONT uiFont = nullptr;

  bool busy = false;
  // An install transaction or a restore is writing into the target: closing
  // the window or ending the session now would leave it half old, half new.
  // Changed only through setChangingTarget.
  bool changingTarget = false;
  // A worker was started and its result has not been taken yet.
  bool awaitingResult = false;
  std::shared_ptr<const SourceFingerprint> checkedFingerprint;
  std::vector<BackupInfo> shownBackups;
  // The restore chosen, with its target's data folder, while a worker looks
  // for the running game before the question.
  struct RestoreChoice {
    BackupInfo backup;
    std::string dataRoot;
  };
  std::optional<RestoreChoice> chosenRestore;
  // Start-up: cut-off operations still to offer, and the journals offered in
  // this run (each is asked about once per start).
  std::vector<InterruptedOperation> pendingOffers;
  std::set<std::string> answeredJournals;
  // Shared with the workers, which may outlive a closed window by a moment.
  std::shared_ptr<ResultSlot> slot;
  // Log lines not yet in logList: each message handled adds its lines in one
  // go when it ends, or before it opens a box (flushLog).
  std::vector<std::string> pendingLog;
};

Shell& shell();

// Window operations.
std::string getText(HWND handle);
void setText(HWND handle, std::string_view text);
void logLine(std::string_view text);
void logLines(const std::vector<std::string>& lines);
// Adds the pending log lines to logList; msgbox and the end of every message
// handled call it.
void flushLog();
void resetLog();
int msgbox(std::string_view text, std::string_view caption, UINT flags);
void enable(HWND handle, bool on);
void setChecked(HWND handle);
bool isChecked(HWND handle);
InstallOptions currentInstallOptions();
void setBusy(bool on);
// Marks the start (on) and the end (off) of a change to the target: while it
// runs, closing the window and ending the Windows session are held back, and
// Windows is told why. Setting the state it is already in does nothing.
void setChangingTarget(bool on);
// Fills a list box in one redraw: a visible list box repaints after every
// added line, which makes long lists stall the window.
void fillList(HWND list, const std::vector<std::string>& lines, bool clearFirst);

// Start-up, in this order: the class, then (by the caller) the font, then
// the window with its controls. Each is false when it cannot be made.
bool registerWindowClass(HINSTANCE instance);
bool createMainWindow(HINSTANCE instance);

// Starts the operation op on a worker thread; its one result comes back
// through the slot, also when the thread cannot start or the work throws.
void startOperation(std::string_view op, WorkerBody body);
// The same for work that returns its result.
void startWorker(std::string_view op, std::function<asyncResult()> job);

// Commands and reactions (driver.cpp, commands.cpp).
void onCheck();
void onRefreshBackups();
void startQuietListing();
// The start-up look for a cut-off operation; the start-up listing follows it.
void startStartUpCheck();
void onInstall();
void onRestore();
void onAsyncResult(std::optional<asyncResult> result);
void reactToPlan(asyncResult& result);
void reactToInstall(asyncResult& result);
void reactToRestoreLook(asyncResult& result);
void reactToRestore(asyncResult& result);
void reportSuccess(const asyncResult& result);
void reportFailure(const asyncResult& result, bool endBusyBeforeBox);

}  // namespace vorn::app
