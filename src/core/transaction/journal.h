// The operation journal: a small file beside the program that exists exactly
// while an install or a restore may have changed the target without having
// finished. Left behind, it says which backup puts the target back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/transaction/backup_store.h"

namespace vorn {

inline constexpr std::string_view kJournalName = "operation_journal.json";
inline constexpr std::string_view kJournalInstall = "install";
inline constexpr std::string_view kJournalRestore = "restore";

struct Journal {
  std::string Operation;  // "install" or "restore"
  std::string BackupDir;  // the backup that puts the target back
  std::string DataRoot;   // the target data folder, as the operation named it

  bool operator==(const Journal&) const = default;
};

std::string journalPath(std::string_view storeRoot);
// Written and flushed to the disk before the first change to the target.
[[nodiscard]] Status writeJournal(std::string_view storeRoot, const Journal& journal);
// When the operation has ended, either way. A failure leaves a journal whose
// backup still verifies, so the next start offers a harmless rollback.
void removeJournal(std::string_view storeRoot);

struct InterruptedOperation {
  Journal journal;
  BackupInfo backup;  // verified
};
// The operation a journal left behind names, read as strictly as a manifest:
// a known operation, a backup folder of this store that verifies, and that
// backup's data root. Nothing when there is no journal; an error for any
// other journal, which the caller reports once and sets aside.
[[nodiscard]] Result<std::optional<InterruptedOperation>> findInterruptedOperation(
    std::string_view storeRoot);
// Renames the journal out of the way (never deletes it); returns its new path.
[[nodiscard]] Result<std::string> setJournalAside(std::string_view storeRoot);

// Puts the target back from the journal's backup under the per-target lock,
// removes the side files the cut-off operation left beside the affected
// files, and removes the journal.
[[nodiscard]] Status recoverInterruptedOperation(std::string_view storeRoot,
                                                 const InterruptedOperation& op);

}  // namespace vorn
