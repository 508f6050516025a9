// The operation driver: the Check and refresh commands, the backup listings,
// the reaction to every handed-off result, and the success and failure
// reports.
#include "frontend/failure_log.h"
#include "app/window.h"

namespace vorn::app {

namespace {

void reactToCheck(asyncResult& result) {
  Shell& s = shell();
  if (result.ok) {
    s.checkedFingerprint = std::move(result.fp);
    reportSuccess(result);
  } else {
    // A source that fails now must not be installed from on an older Check.
    s.checkedFingerprint = nullptr;
    reportFailure(result, false);
  }
  setBusy(false);
}

void reactToBackups(asyncResult& result) {
  Shell& s = shell();
  if (result.ok) {
    std::vector<std::string> lines;
    lines.reserve(result.backups.size());
    for (const auto& b : result.backups) lines.push_back(backupLine(b));
    s.shownBackups = std::move(result.backups);
    fillList(s.backupList, lines, true);
    logLine("[백업] " + result.message);
  } else {
    // The last good list stays shown and usable for Restore.
    logLine("[백업 FAIL] " + result.message);
  }
  setBusy(false);
}

void startRecovery(InterruptedOperation op) {
  Shell& s = shell();
  setChangingTarget(true);
  logLine("[복구] 중단된 작업을 백업으로 되돌립니다...");
  startWorker(kOpRecover, [root = s.exeDir, op = std::move(op)] { return recoverCutOffOperation(root, op); });
}

// Offers the next cut-off operation the player has not answered in this run;
// the start-up listing follows the last one.
void offerNext() {
  Shell& s = shell();
  while (!s.pendingOffers.empty()) {
    InterruptedOperation op = std::move(s.pendingOffers.front());
    s.pendingOffers.erase(s.pendingOffers.begin());
    if (s.answeredJournals.contains(op.JournalPath)) continue;
    s.answeredJournals.insert(op.JournalPath);
    if (msgbox(recoveryOffer(op), kAppTitle, MB_ICONWARNING | MB_YESNO) == IDYES) {
      startRecovery(std::move(op));
      return;
    }
    // The journal stays: the next start asks again. The backup stays listed
    // and can be restored by hand meanwhile.
    logLine("[복구] 되돌리기를 미뤘습니다. 다음 시작 때 다시 묻습니다.");
  }
  startQuietListing();
}

void reactToJournal(asyncResult& result) {
  // A look that failed outright (its worker could not run) is reported; the
  // journals stay for the next start. The busy state stays on through the
  // offers and the listing after them.
  if (!result.ok) reportFailure(result, false);
  shell().pendingOffers = std::move(result.offers);
  offerNext();
}

void reactToRecover(asyncResult& result) {
  setChangingTarget(false);
  if (result.outdated) {
    // Nothing was written: the journals or the target changed while the box
    // was open. The scan runs again and asks about what it finds now.
    logLine("[복구] " + result.message);
    shell().answeredJournals.erase(result.journalPath);
  } else if (result.ok) {
    reportSuccess(result);
  } else {
    // The journal stays for the next start; this run does not ask again.
    reportFailure(result, false);
  }
  // A recovery may bring an older operation on the same target into view:
  // look again (answered journals are not offered twice).
  startStartUpCheck();
}

}  // namespace

void startStartUpCheck() {
  setBusy(true);
  startWorker(kOpJournal, [root = shell().exeDir] { return findCutOffOperation(root); });
}

void onCheck() {
  Shell& s = shell();
  if (s.busy) return;
  setBusy(true);
  resetLog();
  logLine("[검사] EXE 옆 data 원본을 검사합니다...");
  startWorker(kOpCheck, [source = s.sourceDataRoot] { return checkSource(source); });
}

void onRefreshBackups() {
  Shell& s = shell();
  if (s.busy) return;
  setBusy(true);
  logLine("[백업] 목록을 검사합니다...");
  startWorker(kOpBackups, [root = s.exeDir] { return listBackups(root, true); });
}

void startQuietListing() {
  setBusy(true);
  startWorker(kOpBackups, [root = shell().exeDir] { return listBackups(root, false); });
}

void reportSuccess(const asyncResult& result) {
  logLine("[OK] " + result.message);
  msgbox(result.message, kAppTitle, MB_ICONINFORMATION | MB_OK);
}

void reportFailure(const asyncResult& result, bool endBusyBeforeBox) {
  logLine("[FAIL] " + result.message);
  // Written by the worker as a rule; failures the window met itself, and a
  // log the worker could not make, are written here.
  std::string path = !result.failureLog.empty()
                         ? result.failureLog
                         : writeFailureLog(shell().exeDir, result.message, result.logs,
                                           platform::localNow());
  logLine("[로그] " + path);
  if (endBusyBeforeBox) setBusy(false);
  msgbox(result.message + "\n\n로그: " + path, kAppTitle, MB_ICONERROR | MB_OK);
}

void onAsyncResult(std::optional<asyncResult> taken) {
  if (!taken) return;
  asyncResult& result = *taken;
  logLines(result.logs);
  if (result.op == kOpCheck) {
    reactToCheck(result);
  } else if (result.op == kOpBackups) {
    reactToBackups(result);
  } else if (result.op == kOpPlan) {
    reactToPlan(result);
  } else if (result.op == kOpInstall) {
    reactToInstall(result);
  } else if (result.op == kOpRestoreLook) {
    reactToRestoreLook(result);
  } else if (result.op == kOpRestore) {
    reactToRestore(result);
  } else if (result.op == kOpJournal) {
    reactToJournal(result);
  } else if (result.op == kOpRecover) {
    reactToRecover(result);
  }
}

}  // namespace vorn::app
