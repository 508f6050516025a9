// Operation journals: one small file per install or restore, in the folder
// "journals" beside the program, that exists while the operation may have
// changed its target without having finished. It names the backup that puts
// the target back and records, for every affected file, the state before and
// the state the operation was writing, so the next start can tell a finished
// operation from one cut off halfway.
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
  std::string BackupDir;  // the backup that puts the target back
  std::string DataRoot;   // the target data folder, as the operation named it
  std::vector<JournalEntry> Entries;  // ascending by Rel
  // A journal of the earlier format records no after state: it can only be
  // found unchanged or offered.
  bool KnowsAfter = true;

  bool operator==(const Journal&) const = default;
};

// The journal of an install of plan whose backup is backupDir.
Journal installJournal(const InstallPlan& plan, std::string_view backupDir);
// The journal of a restore: before is the state the BeforeRestore backup at
// beforeDir recorded, after the chosen backup's manifest.
Journal restoreJournal(const Snapshot& before, std::string_view beforeDir,
                       const BackupManifest& after, std::string_view dataRoot);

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
// of earlier operations on that target describe a state that is gone.
void retireOlderJournals(std::string_view storeRoot, const Journal& completed);

struct InterruptedOperation {
  std::string JournalPath;
  Journal journal;
  BackupInfo backup;  // verified
  // Some affected file is in neither recorded state: changed since the cut.
  bool ChangedSince = false;
};

// What the start finds in the journals: log lines (one per journal that was
// removed, kept or set aside) and, for each target, the newest cut-off
// operation, to offer for rollback. Journals of finished or unchanged
// operations are removed with their side files.
struct JournalScan {
  std::vector<std::string> logs;
  std::vector<InterruptedOperation> offers;  // newest first
};
JournalScan scanJournals(std::string_view storeRoot);

// Yes to the offer: a restore of the journal's backup under the per-target
// lock, with a BeforeRestore backup of the current state first; side files
// are removed and the journal goes only when all of that succeeded (a side
// file held open keeps the journal; the restore itself still succeeded).
[[nodiscard]] RestoreResult recoverInterruptedOperation(std::string_view storeRoot,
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
