// The background operations of the window and the record each one hands back.
// Nothing here touches the window: the shell runs these on worker threads and
// passes their results through a `ResultSlot`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/plan/plan.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
#include "platform/thread.h"

namespace vorn::app {

inline constexpr std::string_view kOpCheck = "check";
inline constexpr std::string_view kOpBackups = "backups";
inline constexpr std::string_view kOpPlan = "plan";
inline constexpr std::string_view kOpInstall = "install";
inline constexpr std::string_view kOpRestore = "restore";
// Before a restore's question: whether the game runs.
inline constexpr std::string_view kOpRestoreLook = "restore look";
// Start-up: an install or a restore cut off halfway, and putting it back.
inline constexpr std::string_view kOpJournal = "journal";
inline constexpr std::string_view kOpRecover = "recover";

inline constexpr std::string_view kAppTitle = "Vorn 발광 화살표 MPQ 자동병합기";
// Only one installer of the family changes targets on the machine at a time:
// the window holds this lock for its whole run, vorn-arrow while it changes a
// target or the journals, so neither takes the other's running operation for
// one cut off.
inline constexpr std::string_view kInstallerFamilyLock = "Global\\VornArrowRodoVedez_Family";
// A restore is refused when the chosen backup was made of another target.
inline constexpr std::string_view kOtherTargetBackupMessage = "선택한 백업은 현재 대상 dataRoot와 다릅니다.";

// The window's words for the other outcomes of its operations. Those that
// end in a space or a colon are followed by the cause.
inline constexpr std::string_view kSourceCheckedMessage = "설치 원본 검사 완료";
inline constexpr std::string_view kPlanReadyMessage = "설치 계획 준비 완료";
inline constexpr std::string_view kSameDataFolderMessage =
    "설치 원본 data와 대상 data가 같은 폴더입니다. 배포 ZIP의 data를 대상 data에 "
    "직접 덮어쓴 상태에서는 안전한 병합을 보장할 수 없습니다.";
inline constexpr std::string_view kContractCollisionMessage =
    "설치 원본과 대상의 실제 계약 파일 경로가 충돌합니다. 배포 ZIP을 다른 작업 "
    "폴더에 압축 해제한 뒤 다시 실행하세요.";
inline constexpr std::string_view kNestedFoldersLog =
    "[경로] source/target이 상하위 폴더 관계이지만 실제 계약 파일 경로 충돌이 없어 "
    "계속합니다.";
inline constexpr std::string_view kRestoredMessage = "백업 복구 완료";
inline constexpr std::string_view kRestoreUnchangedMessage = "복구 실패: 대상 폴더는 바뀌지 않았습니다. ";
inline constexpr std::string_view kRestoreCancelledMessage = "요청에 따라 복구를 취소했습니다. 대상 폴더는 바뀌지 않았습니다.";
inline constexpr std::string_view kRecoveredInstallMessage = "중단된 설치를 작업 전 상태로 되돌렸습니다";
inline constexpr std::string_view kRecoveredRestoreMessage = "중단된 복구를 작업 전 상태로 되돌렸습니다";
inline constexpr std::string_view kRecoverInstallFailedMessage = "중단된 설치 되돌리기 실패: ";
inline constexpr std::string_view kRecoverRestoreFailedMessage = "중단된 복구 되돌리기 실패: ";
// Followed by a side file an install could not remove: it stays until the
// next start, which finds it through the install's journal.
inline constexpr std::string_view kSideFileStaysLog = "[설치] 지우지 못한 임시 파일이 남았습니다. 다음 시작 때 지웁니다: ";
// An install or a restore while the game runs would change files the game
// has loaded already: refused before the question, nothing changed.
inline constexpr std::string_view kGameProgram = "D2R.exe";
inline constexpr std::string_view kGameRunningMessage =
    "Diablo II: Resurrected(D2R.exe)가 실행 중입니다. 아무것도 바꾸지 않았습니다. 게임을 먼저 종료한 뒤 "
    "다시 하세요.";
// Whether the game runs now. A process list that cannot be read does not
// stand in the player's way.
bool gameRunning();
// The log line that names the backup a recovery put the target back from.
inline constexpr std::string_view kRecoveryBackupLog = "백업: ";

struct asyncResult {
  std::string op;
  bool ok = false;
  std::string message;
  std::vector<std::string> logs;
  // A fingerprint and a plan are never changed once made, so they travel by
  // shared reference, from the preflight worker through the window to the
  // install worker; the files in which a plan keeps its new contents go
  // with its last reference.
  std::shared_ptr<const SourceFingerprint> fp;
  std::vector<BackupInfo> backups;
  std::shared_ptr<const InstallPlan> plan;
  // Set by a "journal" result: the cut-off operations to offer, newest first.
  std::vector<InterruptedOperation> offers;
  // Set by a "recover" result: the journal it answered, and whether the offer
  // no longer held under the lock (nothing was written; look again).
  std::string journalPath;
  bool outdated = false;
  // Set by "install", "restore" and "recover": the backup the operation made
  // (BeforeInstall or BeforeRestore), and where a failure left the target.
  std::string backupDir;
  FailureState failure = FailureState::Unchanged;
  // Set by "install" and "restore": the operation had begun when it failed
  // (with Unchanged: it changed nothing, and its backup is gone again).
  bool begun = false;
  // Set by "install" and "restore": stopped on request before its first change.
  bool cancelled = false;
  // Set by the window's "plan" and "restore look": the game ran when the
  // plan was ready, or when the restore was chosen.
  bool gameRunning = false;
  // A failed result's failure log, written by the worker (empty: not yet).
  std::string failureLog;
};

// The one-slot hand-off from a worker to the window thread. A result that is
// still unread when the next one arrives is replaced; the busy state keeps to
// one operation at a time, so that does not happen in practice.
class ResultSlot {
 public:
  // notify runs on the worker after each hand-off (posts the window message).
  explicit ResultSlot(std::function<void()> notify) : notify_(std::move(notify)) {}
  void setResult(asyncResult result);
  std::optional<asyncResult> takeResult();

 private:
  platform::Mutex pendingResultLock_;
  std::optional<asyncResult> pendingResult_;
  std::function<void()> notify_;
};

// The workers' bodies. Each returns the one record its operation hands back.
asyncResult checkSource(std::string_view sourceDataRoot);
// reporting: the refresh command's form, which reports a failed listing;
// otherwise the quiet form of start-up and after an install.
asyncResult listBackups(std::string_view storeRoot, bool reporting);

struct PreflightInput {
  std::string sourceDataRoot;
  std::string storeRoot;
  std::string targetText;
  std::shared_ptr<const SourceFingerprint> fingerprint;
  InstallOptions options;
};
asyncResult preflightInstall(const PreflightInput& in);
asyncResult installOutcome(InstallResult result);
asyncResult restoreBackup(std::string_view storeRoot, const BackupInfo& backup,
                          std::string_view dataRoot, RestoreInto into = RestoreInto::ItsOwnTarget,
                          const StopRequest& stopRequested = {});

// Looks for operations cut off halfway. Journals of operations that turn out
// finished or unchanged are cleaned up, unusable ones set aside, each with one
// log line; the result is ok either way.
asyncResult findCutOffOperation(std::string_view storeRoot);
asyncResult recoverCutOffOperation(std::string_view storeRoot, const InterruptedOperation& op);

// Texts the window shows that are built from data.
std::string backupLine(const BackupInfo& backup);
std::string planConfirmation(std::string_view dataRoot);
std::string restoreConfirmation();
std::string backupCountMessage(std::size_t count);
std::string recoveryOffer(const InterruptedOperation& op);

}  // namespace vorn::app
