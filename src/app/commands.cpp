// The Install and Restore commands and their reactions.
#include "app/window.h"

#include <utility>

#include "core/files/rel_path.h"
#include "core/json/unicode.h"
#include "core/plan/target.h"

namespace vorn::app {

namespace {

std::string targetText() { return std::string(trimSpaceUnicode(getText(shell().targetEdit))); }

void startInstall(std::shared_ptr<const InstallPlan> plan) {
  Shell& s = shell();
  setBusy(true);
  setChangingTarget(true);
  logLine("[설치] snapshot 재검증 → 백업 → atomic write를 수행합니다...");
  InstallContext context{s.sourceDataRoot, s.exeDir};
  // The plan travels by reference; the files that hold its new contents go
  // with its last one, once the install is done.
  startOperation(kOpInstall, [plan = std::move(plan), fp = s.checkedFingerprint,
                              context = std::move(context)](const Deliver& deliver) {
    performInstall(*plan, *fp, context,
                   [&deliver](InstallResult r) { deliver(installOutcome(std::move(r))); });
  });
}

// The system's process list takes its time, and the window would stand
// still meanwhile: the worker that prepares a question looks for the game.
asyncResult withGameLook(asyncResult result) {
  if (result.ok) result.gameRunning = gameRunning();
  return result;
}

// Said before the confirmation box, so that the player is never asked about
// a change the running game would not see.
void refuseWhileGameRuns() {
  logLine("[FAIL] " + std::string(kGameRunningMessage));
  msgbox(kGameRunningMessage, kAppTitle, MB_ICONERROR | MB_OK);
}

}  // namespace

void onInstall() {
  Shell& s = shell();
  if (s.busy) return;
  if (!s.checkedFingerprint) {
    msgbox("먼저 [검사]를 실행하세요.", kAppTitle, MB_ICONWARNING | MB_OK);
    return;
  }
  PreflightInput in{s.sourceDataRoot, s.exeDir, targetText(), s.checkedFingerprint,
                    currentInstallOptions()};
  setBusy(true);
  resetLog();
  logLine("[설치] 대상 구조와 스마트 병합 계획을 검사합니다...");
  startWorker(kOpPlan, [in = std::move(in)] { return withGameLook(preflightInstall(in)); });
}

void reactToPlan(asyncResult& result) {
  if (!result.ok) {
    reportFailure(result, true);
    return;
  }
  setBusy(false);
  if (result.gameRunning) {
    refuseWhileGameRuns();
    return;
  }
  int answer = msgbox(planConfirmation(result.plan->DataRoot), kAppTitle,
                      MB_ICONWARNING | MB_YESNO);
  // On No the plan is dropped here; the next Install plans afresh.
  if (answer == IDYES) startInstall(std::move(result.plan));
}

void reactToInstall(asyncResult& result) {
  setChangingTarget(false);
  if (result.ok) {
    reportSuccess(result);
    // The busy state stays on until the new backup shows in the list.
    startQuietListing();
  } else {
    reportFailure(result, false);
    setBusy(false);
  }
}

void onRestore() {
  Shell& s = shell();
  if (s.busy) return;
  auto index = int(SendMessageW(s.backupList, LB_GETCURSEL, 0, 0));
  if (index < 0 || std::size_t(index) >= s.shownBackups.size()) {
    msgbox("복구할 백업을 선택하세요.", kAppTitle, MB_ICONWARNING | MB_OK);
    return;
  }
  auto dataRoot = ResolveDataRoot(targetText());
  if (!dataRoot) {
    msgbox(dataRoot.error().message, kAppTitle, MB_ICONERROR | MB_OK);
    return;
  }
  BackupInfo backup = s.shownBackups[std::size_t(index)];
  if (!sameDataRoot(backup.Manifest.DataRoot, *dataRoot)) {
    msgbox("선택한 백업은 현재 대상 dataRoot와 다릅니다.", kAppTitle, MB_ICONERROR | MB_OK);
    return;
  }
  s.chosenRestore = Shell::RestoreChoice{std::move(backup), std::move(*dataRoot)};
  setBusy(true);
  startWorker(kOpRestoreLook,
              [] { return withGameLook({.op = std::string(kOpRestoreLook), .ok = true}); });
}

void reactToRestoreLook(asyncResult& result) {
  Shell& s = shell();
  std::optional<Shell::RestoreChoice> choice = std::exchange(s.chosenRestore, std::nullopt);
  if (!result.ok) {
    reportFailure(result, true);
    return;
  }
  setBusy(false);
  if (!choice) return;  // no restore was asked for
  if (result.gameRunning) {
    refuseWhileGameRuns();
    return;
  }
  if (msgbox(restoreConfirmation(), kAppTitle, MB_ICONWARNING | MB_YESNO) != IDYES) return;
  setBusy(true);
  setChangingTarget(true);
  resetLog();
  logLine("[복구] BeforeRestore 백업 후 선택 백업을 복구합니다...");
  startWorker(kOpRestore, [root = s.exeDir, choice = std::move(*choice)] {
    return restoreBackup(root, choice.backup, choice.dataRoot);
  });
}

void reactToRestore(asyncResult& result) {
  setChangingTarget(false);
  if (result.ok) {
    reportSuccess(result);
  } else {
    reportFailure(result, false);
  }
  setBusy(false);
  onRefreshBackups();
}

}  // namespace vorn::app
