// Putting a target back into the state a backup recorded, and the user's
// restore, which backs up the current state first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/transaction/backup_store.h"

namespace vorn {

// Puts every file the backup at dir lists back into dataRoot as it records
// it, and returns how many it wrote back or removed. Only what changed is
// written: a file still as recorded (same size and SHA-256, or absent as
// recorded) is left alone and counts as put back, so 0 means the target was
// as the backup records already. The backup is verified in full first.
// A backup goes back into the data folder it was made of; into another one
// only when the caller has found that folder gone (a mod moved or renamed).
// *changed, when given, is set once a file of the target was in fact removed
// or replaced, also when a later step fails.
enum class RestoreInto { ItsOwnTarget, AnotherFolder };
[[nodiscard]] Result<int> RollbackFromBackup(std::string_view dir, std::string_view dataRoot,
                                             RestoreInto into = RestoreInto::ItsOwnTarget,
                                             bool* changed = nullptr);

// Where a failed install or restore left its target: untouched (refused
// before it began, or failed before its first change: the put-back found
// nothing to write), put back as it was, or mixed (the put-back failed too;
// the backup still holds the state before).
enum class FailureState { Unchanged, RolledBack, Mixed };

struct RestoreResult {
  std::string beforeRestoreDir;  // empty when no BeforeRestore backup was made or kept
  Status status;
  FailureState failure = FailureState::Unchanged;
  // The restore had begun (its checks passed, its backup made) when it
  // failed; with Unchanged, it changed nothing and left nothing behind.
  bool begun = false;
  // Stopped on request before its first change (nothing changed, nothing left).
  bool cancelled = false;
};
// stopRequested is asked before the BeforeRestore backup and once it is
// made, the restore's safe points before its first change.
[[nodiscard]] RestoreResult RestoreBackup(std::string_view root, std::string_view dir,
                                          std::string_view dataRoot,
                                          RestoreInto into = RestoreInto::ItsOwnTarget,
                                          const StopRequest& stopRequested = {});
// RestoreBackup, or with repairs set, a recovery of the journal of that file
// name: its own journal names that one, and it retires no older journal (it
// puts back the state an older journal may still describe).
[[nodiscard]] RestoreResult restoreFromBackup(std::string_view root, std::string_view dir,
                                              std::string_view dataRoot, std::string_view repairs,
                                              RestoreInto into = RestoreInto::ItsOwnTarget,
                                              const StopRequest& stopRequested = {});

}  // namespace vorn
