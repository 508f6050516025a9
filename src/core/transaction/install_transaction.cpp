#include "core/transaction/install_transaction.h"

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/plan/safety.h"
#include "core/transaction/atomic_writer.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_rules.h"
#include "core/transaction/rollback.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// The plan was built from an earlier read of the source than the re-check
// under the lock. A file changed and changed back in between would pass the
// re-check while the plan holds bytes nobody checked, so the digests of the
// bytes the plan was made from must match the fingerprint too.
Status verifyPlanSource(const InstallPlan& plan, const SourceFingerprint& fingerprint) {
  for (const auto& [rel, digest] : plan.SourceDigests) {
    auto checked = fingerprint.find(rel);
    if (checked == fingerprint.end() || checked->second != digest) return sourceChangedError(rel);
  }
  return {};
}

// Everything from the source re-check to the end of the rollback, under the
// per-target lock held by the caller.
InstallResult installLocked(const InstallPlan& plan, const SourceFingerprint& fingerprint,
                            const InstallContext& context) {
  InstallResult result;
  auto refuse = [&](const Error& e, std::string_view prefix = {}) {
    result.message = std::string(prefix) + e.message;
    return result;
  };
  if (auto ok = VerifySourceFingerprint(context.sourceDataRoot, fingerprint); !ok) {
    return refuse(ok.error());
  }
  if (auto ok = verifyPlanSource(plan, fingerprint); !ok) return refuse(ok.error());
  // A junction made while the confirmation box was open would redirect every
  // write below, so the links are looked for again under the lock.
  if (auto ok = checkNoReparseAffected(plan.DataRoot); !ok) return refuse(ok.error());
  if (auto ok = VerifySnapshot(plan); !ok) return refuse(ok.error());

  // A folder it may not write (a read-only disk, Program Files) is found
  // before the backup: the attempt then leaves nothing behind.
  std::vector<std::string> rels;
  for (const PlannedWrite& w : plan.Writes) rels.push_back(w.Rel);
  rels.insert(rels.end(), plan.Deletes.begin(), plan.Deletes.end());
  if (auto ok = checkFoldersWritable(plan.DataRoot, rels); !ok) {
    result.begun = true;
    return refuse(ok.error(), kUnchangedMessage);
  }

  auto made = backupUnlessStopped(context.storeRoot, plan, kLabelBeforeInstall, context.stopRequested);
  if (!made) return refuse(made.error(), "backup failed: ");
  if (!*made) {
    result.cancelled = true;
    result.message = std::string(kCancelledMessage);
    return result;
  }
  const std::string& backup = **made;
  // Without the journal a cut-off install could not be found at the next
  // start, so the install does not begin without it.
  const Journal journal = installJournal(plan, backup);
  if (auto ok = writeJournal(context.storeRoot, journal); !ok) {
    (void)discardBackup(backup);
    return refuse(ok.error(), "backup failed: ");
  }
  const std::string journalFile = journalPath(context.storeRoot, journal);
  result.backupDir = backup;
  result.logs.push_back("Backup: " + backup);

  WriteOutcome outcome;
  auto written = WritePlanAtomic(plan, &outcome);
  if (written) {
    // The target is in a new whole state: older journals of it are
    // superseded (first, so a journal left alone is this finished one).
    retireOlderJournals(context.storeRoot, journal);
    // A moved-aside original that could not go keeps the journal, through
    // which the next start finds it and removes it.
    if (outcome.sideFilesLeft.empty()) removeJournal(journalFile);
    result.sideFilesLeft = std::move(outcome.sideFilesLeft);
    result.ok = true;
    result.message = std::string(kInstalledMessage);
    return result;
  }
  result.begun = true;
  result.logs.push_back("Install write failed: " + written.error().message);
  // Only what the install changed is written back: a failure before its
  // first change (a file held by another program, a full disk) has nothing
  // to put back, and a put-back there could only fail the same way.
  Result<int> back = outcome.changed ? RollbackFromBackup(backup, plan.DataRoot) : Result<int>(0);
  if (!back) {
    // The target is mixed: the journal stays, so the next start offers the
    // repair once the file that blocked the rollback is free. Moved-aside
    // originals stay beside it too.
    result.logs.push_back("ROLLBACK FAILED: " + back.error().message);
    result.message = std::string(kRollbackFailedMessage);
    result.failure = FailureState::Mixed;
    return result;
  }
  // Back as before (older journals still describe this state). The side
  // files go, then the journal; one that cannot go yet keeps the journal,
  // and the next start, finding the target whole, removes both.
  const Status sideFilesGone = removeWriteSideFiles(plan);
  if (sideFilesGone) {
    removeJournal(journalFile);
  } else {
    result.logs.push_back("Side file left: " + sideFilesGone.error().message);
  }
  if (*back == 0) {
    // Nothing changed, so nothing of the attempt stays: the backup goes
    // with its journal.
    if (sideFilesGone && discardBackup(backup)) {
      result.backupDir.clear();
      result.logs.emplace_back("Nothing in the target had changed; the backup was not kept.");
    } else {
      result.logs.emplace_back("Nothing in the target had changed; nothing to roll back.");
    }
    result.message = std::string(kUnchangedMessage) + written.error().message;
    result.failure = FailureState::Unchanged;
    return result;
  }
  result.logs.emplace_back("Automatic rollback completed.");
  result.message = std::string(kRolledBackMessage);
  result.failure = FailureState::RolledBack;
  return result;
}

}  // namespace

std::string shortHash(std::string_view text) {
  return sha256Bytes(text).substr(0, 16);
}

std::string targetLockName(std::string_view dataRoot) {
  return "Global\\VornArrowTarget_" + shortHash(canonicalPath(dataRoot));
}

Result<platform::NamedMutex> lockTarget(std::string_view dataRoot) {
  return platform::acquireFolderLock(targetLockName(dataRoot), dataRoot);
}

void performInstall(const InstallPlan& plan, const SourceFingerprint& fingerprint,
                    const InstallContext& context, const InstallSink& sink) {
  auto lock = lockTarget(plan.DataRoot);
  if (!lock) {
    sink(InstallResult{false, lock.error().message, {}});
    return;
  }
  // The result is handed over while the lock is still held; the lock goes
  // when this function returns, on every way out.
  sink(installLocked(plan, fingerprint, context));
  platform::releaseMutex(*lock);
}

}  // namespace vorn
