// Operation journals: one small file per install or restore, in the folder
// "journals" beside the program, that exists while the operation may have
// changed its target without having finished. It names the backup that puts
// the target back and records, for every affected file, the state before and
// the state the operation was writing, so the next start can tell a finished
// operation from one cut off halfway.
//
// The rules every path keeps:
// 1. A journal is retired only by evidence: the target found whole against
//    it (every listed file in its before or its after state, no side file of
//    ours), or a later operation on the same target that completed and wrote
//    or verified every file the journal lists. One that covered fewer files
//    keeps it.
// 2. One target, one answer: while any journal of a target cannot be read
//    now, none of that target's journals is offered or retired; one log line
//    says it waits for the next start. A target has at most one offer, and
//    its older journals wait until that one is answered.
// 3. A target is cut off when some listed file is still in its before state
//    where before and after differ, or a side file of ours explains a file in
//    neither state (one missing between the writer's two renames, or between
//    a copy's removal and rename). A file is changed by another program only
//    when it is in neither state and no side file of ours explains it; a
//    journal of the earlier format never claims that. A target whose every
//    file is in its after state or changed by another program is finished:
//    tidied (side files beside files in a recorded state are leftovers) with
//    one log line, not offered.
// 4. A journal names its backup by folder name inside this store, so a moved
//    or differently spelled store keeps its journals; the absolute form of
//    older journals is still read.
// 5. A recovery's own journal names the journal it repairs: a cut-off
//    recovery is offered as that original offer, and one Yes reaches the
//    state before the first operation. So is an operation begun on a target
//    that an older one had left cut off, touching no file the older one's
//    backup does not hold, and cut off in turn.
// 6. Yes re-reads the journals and the target under the per-target lock;
//    when either changed since the offer was made, nothing is written and
//    the caller scans again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/plan/plan.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/rollback.h"

namespace vorn {

inline constexpr std::string_view kJournalFolder = "journals";
inline constexpr std::string_view kJournalInstall = "install";
inline constexpr std::string_view kJournalRestore = "restore";
// The single journal an earlier version kept beside the program; still read.
inline constexpr std::string_view kLegacyJournalName = "operation_journal.json";

struct FileState {
  bool Exists = false;
  int64_t Size = 0;
  std::string SHA256;

  bool operator==(const FileState&) const = default;
};

struct JournalEntry {
  std::string Rel;
  FileState Before;
  FileState After;

  bool operator==(const JournalEntry&) const = default;
};

struct Journal {
  std::string Operation;  // "install" or "restore"
  // The backup that puts the target back. Decoded: its folder name in this
  // store (an older journal: the absolute path it was written with); in an
  // offer, the folder's path in this store.
  std::string BackupDir;
  std::string DataRoot;   // the target data folder, as the operation named it
  std::vector<JournalEntry> Entries;  // ascending by Rel
  // A journal of the earlier format records no after state: it can only be
  // found unchanged or offered.
  bool KnowsAfter = true;
  // A recovery's own journal: the file name of the journal it repairs.
  std::string Repairs;

  bool operator==(const Journal&) const = default;
};

// The journal of an install of plan whose backup is backupDir.
Journal installJournal(const InstallPlan& plan, std::string_view backupDir);
// The journal of a restore: before is the state the BeforeRestore backup at
// beforeDir recorded, after the chosen backup's manifest; repairs, for a
// recovery, the file name of the journal it repairs.
Journal restoreJournal(const Snapshot& before, std::string_view beforeDir,
                       const BackupManifest& after, std::string_view dataRoot,
                       std::string_view repairs = {});

std::string journalsRoot(std::string_view storeRoot);
// journals/<short hash of the data root>_<backup folder name>.json: one per
// operation, and a target's journals share their prefix.
std::string journalPath(std::string_view storeRoot, const Journal& journal);

std::string encodeJournal(const Journal& journal);
[[nodiscard]] Result<Journal> decodeJournal(std::string_view text);

// Written and flushed before the first change to the target. Never replaces
// a journal that is already there.
[[nodiscard]] Status writeJournal(std::string_view storeRoot, const Journal& journal);
// Removes one journal; a failure leaves a journal the next start finds whole
// (every file in one of its states) and removes quietly.
void removeJournal(std::string_view path);
// Once an operation has brought its target to a new whole state, the journals
// of earlier operations on that target that list no file it did not write or
// verify describe a state that is gone. Nothing goes while one of the
// target's journals cannot be read.
void retireOlderJournals(std::string_view storeRoot, const Journal& completed);

// A journal waiting for a target, read without acting on it: what a verb
// that only reads the target tells the player before it goes on.
struct WaitingJournal {
  std::string Path;
  std::string Operation;  // "install" or "restore"; empty when it cannot be read now
  std::string Backup;     // the backup's folder name; empty when it cannot be read now
};
// Every journal of dataRoot in the store, newest first. Nothing is changed.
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
inline constexpr std::string_view kJournalTargetGoneLog = "[복구] 중단된 작업의 대상 폴더가 없어 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalTargetUnreadableLog =
    "[복구] 중단된 작업의 대상 파일을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: ";
inline constexpr std::string_view kJournalTargetBusyLog = "[복구] 대상이 사용 중이라 작업 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalSideFilesLog = "[복구] 남은 임시 파일을 지우지 못해 기록을 남겨 둡니다: ";
inline constexpr std::string_view kJournalFinishedLog =
    "[복구] 지난 작업은 끝까지 완료돼 있어 남은 기록만 정리했습니다: ";
inline constexpr std::string_view kJournalUnchangedLog =
    "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 기록만 정리했습니다: ";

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

// Removes the side files an interrupted write can leave beside each affected
// file of a journal.
[[nodiscard]] Status removeSideFiles(const Journal& journal);

// Ends one journal by hand: the way out for a journal the scan can never
// settle, such as one whose target folder is gone for good. file must be a
// journal file in this store's journals folder; anything else is refused.
// The caller holds the family lock.
[[nodiscard]] Status forgetJournal(std::string_view storeRoot, std::string_view file);

}  // namespace vorn
