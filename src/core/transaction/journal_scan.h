// The scan and the recovery the front ends call: what the start finds in
// the operation journals, the offer it makes for a cut-off operation, and
// the answer Yes gives it, by the rules in journal_rules.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_record.h"
#include "core/transaction/rollback.h"

namespace vorn {

// A journal waiting for a target, read without acting on it: what a verb
// that only reads the target tells the player before it goes on.
struct WaitingJournal {
  std::string Path;
  std::string Operation;  // "install" or "restore"; empty when it cannot be read now
  std::string Backup;     // the backup's folder name; empty when it cannot be read now
  // Why that backup, shown missing or damaged, cannot put the target back;
  // empty when it can, or when it cannot be read now.
  std::string BackupUnusable;
};
// Every journal of dataRoot in the store, newest first, the earlier
// version's single journal last when it names dataRoot or cannot be read
// now. Nothing is changed.
std::vector<WaitingJournal> waitingJournals(std::string_view storeRoot, std::string_view dataRoot);

struct InterruptedOperation {
  std::string JournalPath;  // the original operation's journal
  Journal journal;          // its backup named by path in this store
  BackupInfo backup;        // verified
  // Some affected file was changed by another program since the cut.
  bool ChangedSince = false;
  // What the offer was made from, read again under the lock on Yes: each
  // journal of the offer (the original and its cut-off recoveries) with its
  // text, and the target's files and side files as found.
  std::vector<std::pair<std::string, std::string>> Journals;
  std::string TargetSeen;
};

// What the start finds in the journals: log lines (one per target tidied,
// kept or waiting, one per journal set aside) and, for each target, the
// newest cut-off operation (a cut-off recovery as the operation it repairs),
// to offer for rollback. Journals of finished or unchanged operations are
// removed with their side files.
struct JournalScan {
  std::vector<std::string> logs;
  std::vector<InterruptedOperation> offers;  // newest first
};
JournalScan scanJournals(std::string_view storeRoot);

// The window's log lines of a scan, each followed by the cause or the folder.
inline constexpr std::string_view kJournalFolderUnreadableLog =
    "[복구] 작업 기록 폴더를 읽지 못해 다음 시작 때 다시 봅니다: ";
inline constexpr std::string_view kJournalSetAsideLog = "[복구] 중단 작업 기록을 쓸 수 없어 옆으로 옮겼습니다: ";
inline constexpr std::string_view kJournalNotSetAsideLog =
    "[복구] 중단 작업 기록을 쓸 수 없는데 옮기지도 못했습니다: ";
inline constexpr std::string_view kJournalUnreadableLog =
    "[복구] 작업 기록을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: ";
inline constexpr std::string_view kJournalBackupUnreadableLog =
    "[복구] 작업 기록의 백업을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: ";
inline constexpr std::string_view kJournalBackupUnusableLog =
    "[복구] 중단된 작업의 백업이 없거나 손상돼 되돌릴 수 없습니다. 대상이 섞여 있을 수 있어 기록을 남겨 둡니다 "
    "(`vorn-arrow recover --forget JOURNAL`로 끝냅니다): ";
inline constexpr std::string_view kJournalTargetGoneLog = "[복구] 중단된 작업의 대상 폴더가 없어 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalTargetUnreadableLog =
    "[복구] 중단된 작업의 대상 파일을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: ";
inline constexpr std::string_view kJournalTargetBusyLog = "[복구] 대상이 사용 중이라 작업 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalSideFilesLog = "[복구] 남은 임시 파일을 지우지 못해 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalFinishedLog =
    "[복구] 지난 작업은 끝까지 완료돼 있어 남은 기록만 정리했습니다: ";
inline constexpr std::string_view kJournalUnchangedLog =
    "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 기록만 정리했습니다: ";
inline constexpr std::string_view kJournalFinishedSideFilesLog =
    "[복구] 지난 작업은 끝까지 완료돼 있어 남은 임시 파일과 기록을 정리했습니다: ";
inline constexpr std::string_view kJournalUnchangedSideFilesLog =
    "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 임시 파일과 기록을 정리했습니다: ";

// Yes found the offer's journals or its target changed since the offer.
inline constexpr std::string_view kOfferOutdatedMessage =
    "안내한 뒤에 대상이나 작업 기록이 바뀌어 아무것도 쓰지 않았습니다. 다시 살펴봅니다.";

struct RecoveryResult {
  RestoreResult restored;
  bool outdated = false;  // nothing was written; scan again
};

// Yes to the offer: under the per-target lock, the offer is checked against
// the journals and the target as they are now, then the journal's backup is
// restored, with a BeforeRestore backup of the current state first, under a
// journal of its own that names the one it repairs; side files are removed
// and the journals go only when all of that succeeded (a side file held open
// keeps them; the restore itself still succeeded).
[[nodiscard]] RecoveryResult recoverInterruptedOperation(std::string_view storeRoot,
                                                         const InterruptedOperation& op);

// Ends one journal by hand: the way out for a journal the scan can never
// settle, such as one whose target folder or backup is gone for good. file
// must be a journal file in this store's journals folder, or the earlier
// version's single journal of this store; anything else is refused.
// The caller holds the family lock.
[[nodiscard]] Status forgetJournal(std::string_view storeRoot, std::string_view file);

}  // namespace vorn
