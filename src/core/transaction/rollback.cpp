#include "core/transaction/rollback.h"

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/transaction/atomic_writer.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_rules.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

bool asRecorded(const FileHash& now, const ManifestEntry& e) {
  if (!e.Existed) return !now.Exists;
  return now.Exists && now.Size == e.Size && now.SHA256 == e.SHA256;
}

}  // namespace

Result<int> RollbackFromBackup(std::string_view dir, std::string_view dataRoot, RestoreInto into,
                               bool* changedOut) {
  bool unused = false;
  bool& changedTarget = changedOut ? *changedOut : unused;
  // Verified in full before the first file changes.
  auto info = LoadAndVerifyBackup(dir);
  if (!info) return std::unexpected(info.error());
  if (into == RestoreInto::ItsOwnTarget && !sameDataRoot(info->Manifest.DataRoot, dataRoot)) {
    return fail("rollback target does not match backup dataRoot");
  }
  const std::string files = path::join(dir, "files");
  int changed = 0;
  // The names put back reach the disk together, once per folder, before
  // this returns (also on a failure, as far as they can).
  platform::FolderFlushBatch names;
  for (const ManifestEntry& e : info->Manifest.Entries) {
    if (auto ok = safeRel(e.Rel); !ok) return std::unexpected(ok.error());
    const std::string target = path::joinRel(dataRoot, e.Rel);
    // Only what the operation changed is written back. A file it never
    // reached is left alone: writing it could only fail where the operation
    // failed (a folder it may not write, a full disk). A file that cannot be
    // read now is written back, as it always was.
    if (auto now = readFileHash(target); now && asRecorded(*now, e)) continue;
    if (!e.Existed) {
      auto removed = platform::removeFile(target);
      if (!removed && !removed.error().notFound) return std::unexpected(removed.error());
      if (removed) {
        ++changed;
        changedTarget = true;
      }
      continue;
    }
    if (auto ok = copyFile(path::joinRel(files, e.Rel), target, &changedTarget); !ok) {
      return std::unexpected(ok.error());
    }
    ++changed;
    // A rollback that reports success must have put the recorded bytes back:
    // the player relies on it when an install has failed.
    auto now = readFileHash(target);
    if (!now) return std::unexpected(now.error());
    if (!asRecorded(*now, e)) return fail("rolled-back file does not match backup: " + e.Rel);
  }
  if (auto ok = names.commit(); !ok) return std::unexpected(ok.error());
  return changed;
}

RestoreResult RestoreBackup(std::string_view root, std::string_view dir, std::string_view dataRoot,
                            RestoreInto into, const StopRequest& stopRequested) {
  return restoreFromBackup(root, dir, dataRoot, {}, into, stopRequested);
}

RestoreResult restoreFromBackup(std::string_view root, std::string_view dir, std::string_view dataRoot,
                                std::string_view repairs, RestoreInto into, const StopRequest& stopRequested) {
  auto chosen = LoadAndVerifyBackup(dir);
  if (!chosen) return {"", std::unexpected(chosen.error())};
  if (into == RestoreInto::ItsOwnTarget && !sameDataRoot(chosen->Manifest.DataRoot, dataRoot)) {
    return {"", fail("selected backup belongs to a different dataRoot")};
  }

  // A folder it may not write is found before the BeforeRestore backup.
  std::vector<std::string> rels;
  for (const ManifestEntry& e : chosen->Manifest.Entries) rels.push_back(e.Rel);
  if (auto ok = checkFoldersWritable(dataRoot, rels); !ok) {
    return {"", std::unexpected(ok.error()), FailureState::Unchanged, true};
  }

  InstallPlan current;
  current.DataRoot = std::string(dataRoot);
  for (const ManifestEntry& e : chosen->Manifest.Entries) {
    auto now = readFileHash(path::joinRel(dataRoot, e.Rel));
    if (!now) return {"", std::unexpected(now.error())};
    current.Before[e.Rel] = SnapshotEntry{now->Exists, now->Size, now->SHA256};
  }
  auto backedUp = backupUnlessStopped(root, current, kLabelBeforeRestore, stopRequested);
  if (!backedUp) return {"", std::unexpected(backedUp.error())};
  if (!*backedUp) return {"", fail("restore cancelled on request"), FailureState::Unchanged, false, true};
  const std::string& made = **backedUp;
  // A restore cut off halfway is found at the next start through this.
  const Journal journal = restoreJournal(current.Before, made, chosen->Manifest, dataRoot, repairs);
  if (auto ok = writeJournal(root, journal); !ok) return {made, std::unexpected(ok.error())};
  const std::string journalFile = journalPath(root, journal);

  // The BeforeRestore backup and the journal name the folder written, so a
  // cut-off restore into another folder is put back there.
  bool changed = false;
  auto restored = RollbackFromBackup(dir, dataRoot, into, &changed);
  if (restored) {
    // Older journals first: a journal left alone describes the new state,
    // and the next start removes it quietly.
    if (repairs.empty()) retireOlderJournals(root, journal);
    removeJournal(journalFile);
    return {made, {}};
  }
  // A restore that failed before its first change (a file held by another
  // program, a folder it may not write) has nothing to put back, and a
  // put-back could only fail the same way: it says so and leaves nothing.
  if (!changed) {
    if (auto ok = removeSideFiles(journal); ok) {
      removeJournal(journalFile);
      if (discardBackup(made)) {
        return {"", std::unexpected(restored.error()), FailureState::Unchanged, true};
      }
    }
    return {made, std::unexpected(restored.error()), FailureState::Unchanged, true};
  }
  // Put the target back as it was before the restore began. When that fails
  // too the target is mixed, and the player must be told so rather than
  // assume it is back where it started; the journal stays, so the next start
  // offers the repair.
  auto back = RollbackFromBackup(made, dataRoot);
  if (!back) {
    return {made,
            std::unexpected(Error{restored.error().message +
                                      "; rollback to BeforeRestore backup failed: " +
                                      back.error().message,
                                  restored.error().notFound}),
            FailureState::Mixed, true};
  }
  // Back as before the restore. A copy cut off between its removal and its
  // rename left its temporary file beside a name the put-back did not need;
  // the journal goes with the last side file, or waits for the next start.
  if (auto ok = removeSideFiles(journal); ok) removeJournal(journalFile);
  // Nothing to put back: the restore failed before its first change.
  return {made, std::unexpected(restored.error()),
          *back == 0 ? FailureState::Unchanged : FailureState::RolledBack, true};
}

}  // namespace vorn
