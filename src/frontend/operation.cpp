/*
 * Runs the core's checks, plans, restores and recoveries for a front end and turns each outcome,
 * good or bad, into one asyncResult with a message, log lines and data. ResultSlot carries such a
 * result from the thread that made it to the window thread. An install goes in steps: checkSource
 * yields the source's fingerprint, preflightInstall checks that fingerprint again and yields the
 * plan, and installOutcome translates what the install reported. A cut-off operation goes from
 * findCutOffOperation, which returns offers, through the recoveryOffer text to
 * recoverCutOffOperation, which takes one offer back. The functions at the end only build the
 * texts the player is asked to confirm.
 */
#include "frontend/operation.h"

#include <utility>

#include "core/files/rel_path.h"
#include "core/plan/safety.h"
#include "core/plan/target.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/process.h"

namespace vorn::app {

// Holds one result at a time: a second result set before the first is taken replaces it.
void ResultSlot::setResult(asyncResult result) {
  {
    std::lock_guard lock(pendingResultLock_);
    pendingResult_ = std::move(result);
  }
  // Posted after the lock is given back: the window thread may take the
  // result at once.
  if (notify_) notify_();
}

std::optional<asyncResult> ResultSlot::takeResult() {
  std::lock_guard lock(pendingResultLock_);
  // The exchange leaves the slot empty. Moving out of the optional alone would leave it engaged,
  // and the next call would hand over a moved-from result.
  return std::exchange(pendingResult_, std::nullopt);
}

namespace {

// Leaves ok at its default, so a caller that needs more than the message and logs sets those
// fields on the returned value.
asyncResult failed(std::string_view op, std::string message,
                   std::vector<std::string> logs = {}) {
  asyncResult r;
  r.op = op;
  r.message = std::move(message);
  r.logs = std::move(logs);
  return r;
}

}  // namespace

asyncResult checkSource(std::string_view sourceDataRoot) {
  // Goes first, so SourceCheck runs only on a folder that passed this check.
  if (auto s = checkNoReparseContract(sourceDataRoot); !s) {
    return failed(kOpCheck, s.error().message);
  }
  auto checked = SourceCheck(sourceDataRoot);
  if (!checked) return failed(kOpCheck, checked.error().message);
  asyncResult r;
  r.op = kOpCheck;
  r.ok = true;
  r.message = std::string(kSourceCheckedMessage);
  r.logs = std::move(checked->logs);
  r.fp = std::make_shared<const SourceFingerprint>(std::move(checked->fingerprint));
  return r;
}

// When the check itself fails, the answer is that the game is not running.
bool gameRunning() { return platform::isProgramRunning(kGameProgram).value_or(false); }

std::string backupCountMessage(std::size_t count) {
  return "정상 백업 " + std::to_string(count) + "개";
}

asyncResult listBackups(std::string_view storeRoot, bool reporting) {
  auto list = ListBackups(storeRoot);
  // Only a reporting call turns the error into a failed result; otherwise the call still succeeds,
  // with an empty list and a count of 0.
  if (!list && reporting) return failed(kOpBackups, list.error().message);
  asyncResult r;
  r.op = kOpBackups;
  r.ok = true;
  // The quiet form shows an unreadable store as an empty one.
  if (list) r.backups = std::move(*list);
  r.message = backupCountMessage(r.backups.size());
  return r;
}

// Each step runs only when those before it passed, and the first failure ends the call.
// in.fingerprint must be set, since it is dereferenced without a test.
asyncResult preflightInstall(const PreflightInput& in) {
  auto dataRoot = ResolveDataRoot(in.targetText);
  if (!dataRoot) return failed(kOpPlan, dataRoot.error().message);

  if (canonicalPath(in.sourceDataRoot) == canonicalPath(*dataRoot)) {
    return failed(kOpPlan, std::string(kSameDataFolderMessage));
  }
  std::vector<std::string> logs;
  // One folder inside the other is allowed as long as no contract file collides. Collisions end
  // the call and become its log lines; without them the nesting is only logged.
  if (overlaps(in.sourceDataRoot, *dataRoot)) {
    auto collisions = SourceTargetContractCollisions(in.sourceDataRoot, *dataRoot);
    if (!collisions.empty()) {
      return failed(kOpPlan, std::string(kContractCollisionMessage), std::move(collisions));
    }
    logs.emplace_back(kNestedFoldersLog);
  }
  if (auto s = checkNoReparseAffected(*dataRoot); !s) return failed(kOpPlan, s.error().message);
  // The source may have changed since the fingerprint was taken, and the plan must be built from
  // what was checked.
  if (auto s = VerifySourceFingerprint(in.sourceDataRoot, *in.fingerprint); !s) {
    return failed(kOpPlan, s.error().message);
  }
  // An area turned off gives back what the mod had before the arrows came:
  // its own versions are in the target's backups, read here so that the plan
  // itself reads no store.
  const OwnVersions own = ReadOwnVersions(in.storeRoot, *dataRoot, in.options, *in.fingerprint);
  auto built = BuildInstallPlan(in.sourceDataRoot, *dataRoot, in.options, 0, &own);
  // Taken over before the plan is tested, so a failed build still shows the lines it logged.
  logs.insert(logs.end(), std::make_move_iterator(built.logs.begin()),
              std::make_move_iterator(built.logs.end()));
  if (!built.plan) return failed(kOpPlan, built.plan.error().message, std::move(logs));
  // Needs the finished plan, and must read it before it is moved into the result below.
  if (auto s = checkDiskSpace(in.storeRoot, *built.plan); !s) {
    return failed(kOpPlan, s.error().message, std::move(logs));
  }
  asyncResult r;
  r.op = kOpPlan;
  r.ok = true;
  r.message = std::string(kPlanReadyMessage);
  r.logs = std::move(logs);
  r.plan = std::make_shared<const InstallPlan>(std::move(*built.plan));
  return r;
}

asyncResult installOutcome(InstallResult result) {
  asyncResult r;
  r.op = kOpInstall;
  r.ok = result.ok;
  r.message = std::move(result.message);
  r.logs = std::move(result.logs);
  r.backupDir = std::move(result.backupDir);
  r.failure = result.failure;
  r.begun = result.begun;
  r.cancelled = result.cancelled;
  // Appended after the logs were moved in; the other way round, that assignment would wipe these
  // lines.
  for (const std::string& file : result.sideFilesLeft) r.logs.push_back(std::string(kSideFileStaysLog) + file);
  return r;
}

asyncResult restoreBackup(std::string_view storeRoot, const BackupInfo& backup,
                          std::string_view dataRoot, RestoreInto into, const StopRequest& stopRequested) {
  auto restored = RestoreBackup(storeRoot, backup.Dir, dataRoot, into, stopRequested);
  // Tested before the status, because a cancelled restore also carries an error and would
  // otherwise be shown as a failure.
  if (restored.cancelled) {
    asyncResult r = failed(kOpRestore, std::string(kRestoreCancelledMessage), {"BeforeRestore: "});
    r.cancelled = true;
    return r;
  }
  // The line says where the state before the restore went, also after a
  // failure (empty when no such backup was made).
  std::vector<std::string> logs{"BeforeRestore: " + restored.beforeRestoreDir};
  // A restore that had begun (its BeforeRestore backup made) and failed
  // before its first change says the target is as it was.
  const std::string_view untouched =
      restored.failure == FailureState::Unchanged && restored.begun
          ? kRestoreUnchangedMessage
          : "";
  asyncResult r = restored.status
                      ? asyncResult{.op = std::string(kOpRestore), .ok = true, .message = std::string(kRestoredMessage)}
                      : failed(kOpRestore, std::string(untouched) + restored.status.error().message);
  r.logs = std::move(logs);
  // The log line above holds its own copy of the path, so it can be moved out here.
  r.backupDir = std::move(restored.beforeRestoreDir);
  r.failure = restored.failure;
  r.begun = restored.begun;
  return r;
}

namespace {

// Any operation other than a restore is worded as an install; recoverCutOffOperation chooses its
// messages by the same rule.
std::string operationWord(const Journal& j) { return j.Operation == kJournalRestore ? "복구" : "설치"; }

}  // namespace

// ok is true whatever the scan met: trouble with a journal is told in the logs, and empty offers
// mean there is nothing to ask.
asyncResult findCutOffOperation(std::string_view storeRoot) {
  JournalScan scan = scanJournals(storeRoot);
  asyncResult r;
  r.op = kOpJournal;
  r.ok = true;
  r.logs = std::move(scan.logs);
  r.offers = std::move(scan.offers);
  return r;
}

asyncResult recoverCutOffOperation(std::string_view storeRoot, const InterruptedOperation& op) {
  const bool install = op.journal.Operation != kJournalRestore;
  auto [recovered, outdated] = recoverInterruptedOperation(storeRoot, op);
  // As after a restore: where the state before the recovery went, also after
  // a failure (empty when no such backup was made).
  std::vector<std::string> logs{std::string(kRecoveryBackupLog) + op.journal.BackupDir,
                                "BeforeRestore: " + recovered.beforeRestoreDir};
  asyncResult r;
  // Success is tested first, so outdated only decides how a failed status is worded.
  if (recovered.status) {
    r = asyncResult{.op = std::string(kOpRecover),
                    .ok = true,
                    .message = std::string(install ? kRecoveredInstallMessage : kRecoveredRestoreMessage)};
  } else if (outdated) {
    // Nothing failed: the offer no longer held, and says so itself.
    r = failed(kOpRecover, recovered.status.error().message);
  } else {
    r = failed(kOpRecover, std::string(install ? kRecoverInstallFailedMessage : kRecoverRestoreFailedMessage) +
                              recovered.status.error().message);
  }
  // The shared fields are set only now, because each branch above replaces r as a whole.
  r.logs = std::move(logs);
  r.journalPath = op.JournalPath;
  r.outdated = outdated;
  r.backupDir = std::move(recovered.beforeRestoreDir);
  r.failure = recovered.failure;
  return r;
}

// Shows the target as a full path but the backup by its folder name alone, so a BackupDir ending
// in "backups/X" appears as "X".
std::string recoveryOffer(const InterruptedOperation& op) {
  const std::string word = operationWord(op.journal);
  std::string text = "지난 " + word + " 작업이 끝나기 전에 중단됐습니다.\n"
                     "대상 폴더가 일부만 바뀐 상태일 수 있습니다.\n"
                     "\n"
                     "대상:\n" +
                     op.journal.DataRoot +
                     "\n"
                     "\n"
                     "백업:\n" +
                     platform::path::base(op.journal.BackupDir) + "\n\n";
  if (op.ChangedSince) {
    text += "중단 뒤에 다른 프로그램이나 사용자가 바꾼 파일이 있습니다.\n"
            "되돌리면 그 변경도 함께 되돌아갑니다. 바뀐 내용은 되돌리기 전에 BeforeRestore 백업에 "
            "보관합니다.\n\n";
  }
  return text + "이 백업으로 대상을 " + word + " 전 상태로 되돌릴까요?\n"
         "(되돌리기 전 현재 상태는 BeforeRestore로 백업합니다. 아니요를 누르면 다음 시작 때 다시 "
         "묻습니다. 백업은 목록에 그대로 남습니다.)";
}

std::string backupLine(const BackupInfo& backup) {
  return backup.Label + " | " + backup.Manifest.BackupType + " | " + backup.Manifest.DataRoot;
}

std::string planConfirmation(std::string_view dataRoot) {
  return "스마트 병합 계획이 준비됐습니다.\n"
         "\n"
         "전역옵션은 기반 D2RMM과 같은 5개 항목을 현재 선택값으로 적용합니다.\n"
         "ON은 Vorn 소유 화살표를 갱신하고, OFF는 Vorn 소유 상태만 정리합니다.\n"
         "다른 모드의 계약 밖 데이터는 보존합니다.\n"
         "\n"
         "대상:\n" +
         std::string(dataRoot) +
         "\n"
         "\n"
         "설치 전 전체 영향 파일을 백업합니다. 계속할까요?";
}

// Names neither the backup nor the target, so the text is the same whichever backup is chosen.
std::string restoreConfirmation() {
  return "선택 백업으로 복구합니다.\n"
         "\n"
         "주의: 이 백업 이후 같은 파일에 적용한 다른 모드 수정도 함께 되돌아갑니다.\n"
         "복구 직전 상태는 BeforeRestore로 다시 백업합니다.\n"
         "\n"
         "계속할까요?";
}

}  // namespace vorn::app
