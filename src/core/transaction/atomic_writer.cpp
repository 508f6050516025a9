#include "core/transaction/atomic_writer.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kTmpSuffix = ".tql_installer_tmp";
constexpr std::string_view kOldSuffix = ".tql_installer_old";
constexpr std::string_view kCopySuffix = ".tql_copy_tmp";

// Replaces one target file by a verified new one in a single rename. A failure
// after the old content was moved aside puts it back; nothing here undoes
// earlier files, which is the transaction's job (it restores from its backup).
// The temporary file never outlives a failure (a full disk leaves a part of
// it behind).
// wanted is the digest of w.Data.
Status writeOne(std::string_view dataRoot, const PlannedWrite& w, const std::string& wanted,
                WriteOutcome& outcome) {
  if (auto ok = safeRel(w.Rel); !ok) return ok;
  const std::string target = path::joinRel(dataRoot, w.Rel);
  if (auto ok = platform::createDirectories(path::dir(target)); !ok) return ok;

  const std::string tmp = target + std::string(kTmpSuffix);
  const std::string old = target + std::string(kOldSuffix);
  // Leftovers of an earlier failed run must not block this one.
  (void)removeSideFile(tmp);
  (void)removeSideFile(old);
  auto failed = [&](Status why) {
    (void)removeSideFile(tmp);
    return why;
  };

  // Flushed before the rename below makes it the real file.
  if (auto ok = platform::writeFileFlushed(tmp, w.Data); !ok) return failed(ok);
  auto tmpHash = readFileHash(tmp);
  if (!tmpHash) return failed(std::unexpected(tmpHash.error()));
  if (tmpHash->SHA256 != wanted) return failed(fail("tmp hash mismatch: " + w.Rel));

  bool existed = false;
  if (auto st = platform::stat(target)) {
    existed = true;
  } else if (!st.error().notFound) {
    return failed(std::unexpected(st.error()));
  }
  // The player's read-only mark goes with the name, onto the new file.
  const bool marked = existed && platform::isMarkedReadOnly(target);

  // The file counts as changed only once a rename has moved it: a file held
  // by another program refuses the first rename and is as before.
  if (existed) {
    if (auto ok = platform::renameReplace(target, old); !ok) return failed(ok);
  }
  if (auto ok = platform::renameReplace(tmp, target); !ok) {
    if (existed && !platform::renameReplace(old, target)) outcome.changed = true;
    return failed(ok);
  }
  outcome.changed = true;
  auto finalHash = readFileHash(target);
  if (!finalHash || finalHash->SHA256 != wanted) {
    if (existed) {
      (void)platform::removeFile(target);
      (void)platform::renameReplace(old, target);
    }
    if (!finalHash) return std::unexpected(finalHash.error());
    return fail("final hash mismatch: " + w.Rel);
  }
  if (marked) platform::markReadOnly(target);
  // The new file is in place; an original that cannot go is named, so the
  // operation keeps its journal and the next start removes it.
  if (existed && !removeSideFile(old)) outcome.sideFilesLeft.push_back(old);
  return {};
}

// The digest of each write's bytes, which both checks of its file compare
// with (hashing a preset of several MB once more per check would cost as much
// as re-reading it). Hashing touches no file, so the digests are made side by
// side on every processor before the first write, and the writes keep their
// order.
std::vector<std::string> wantedDigests(const InstallPlan& plan) {
  std::vector<std::string> digests(plan.Writes.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < digests.size();) {
      digests[i] = sha256Bytes(plan.Writes[i].Data);
    }
  };
  const std::size_t threads = std::min<std::size_t>(platform::processorCount(), digests.size());
  platform::runSideBySide(threads > 1 ? threads - 1 : 0, work);
  return digests;
}

}  // namespace

Status VerifySnapshot(const InstallPlan& plan) {
  for (const auto& [rel, entry] : plan.Before) {
    auto now = readFileHash(path::joinRel(plan.DataRoot, rel));
    if (!now) return std::unexpected(now.error());
    if (now->Exists != entry.Exists || now->Size != entry.Size || now->SHA256 != entry.SHA256) {
      return fail("target changed during planning; retry install: " + rel);
    }
  }
  return {};
}

Status removeSideFile(std::string_view path) {
  if (auto st = platform::lstat(path); !st && st.error().notFound) return {};
  auto removed = platform::removeFile(path);
  if (!removed && removed.error().notFound) return {};
  return removed;
}

Status checkFoldersWritable(std::string_view dataRoot, const std::vector<std::string>& rels) {
  std::set<std::string> probed;
  for (const std::string& rel : rels) {
    if (auto ok = safeRel(rel); !ok) return ok;
    std::string folder = path::dir(path::joinRel(dataRoot, rel));
    for (;;) {
      auto st = platform::stat(folder);
      if (st || !st.error().notFound) break;
      std::string parent = path::dir(folder);
      if (parent == folder) break;
      folder = std::move(parent);
    }
    if (!probed.insert(canonicalPath(folder)).second) continue;
    bool denied = false;
    if (auto ok = platform::probeWritable(folder, &denied); !ok) {
      // Windows keeps Program Files from users who are not administrators.
      return fail("target folder cannot be written: " + folder + " (" + ok.error().message + ")" +
                  (denied ? "; run the installer as administrator, or move the game folder out of Program Files"
                          : ""));
    }
  }
  return {};
}

namespace {

Status writeAndDelete(const InstallPlan& plan, WriteOutcome& outcome) {
  // The journal covers the target in any mix of states until the operation
  // ends: the names of the target's files reach the disk together, once per
  // folder, before this returns (also on a failure, as far as they can).
  const std::vector<std::string> wanted = wantedDigests(plan);
  platform::FolderFlushBatch names;
  for (std::size_t i = 0; i < plan.Writes.size(); ++i) {
    if (auto ok = writeOne(plan.DataRoot, plan.Writes[i], wanted[i], outcome); !ok) return ok;
  }
  for (const std::string& rel : plan.Deletes) {
    if (auto ok = safeRel(rel); !ok) return ok;
    auto removed = platform::removeFile(path::joinRel(plan.DataRoot, rel));
    if (!removed && !removed.error().notFound) return wrap("delete " + rel + ": ", removed.error());
    if (removed) outcome.changed = true;
  }
  return names.commit();
}

}  // namespace

Status WritePlanAtomic(const InstallPlan& plan, WriteOutcome* outcomeOut) {
  WriteOutcome unused;
  WriteOutcome& outcome = outcomeOut ? *outcomeOut : unused;
  if (auto ok = writeAndDelete(plan, outcome); !ok) return ok;
  // Once the files' names are on the disk, and one by one, since a batch
  // would flush a folder removed after its content. A folder something was
  // put into since the plan stays, and so does one that cannot go: no file
  // of the mod depends on an empty folder, and a put-back makes the folders
  // of the files it writes again.
  for (const std::string& rel : plan.EmptiedFolders) {
    if (safeRel(rel)) (void)platform::removeFile(path::joinRel(plan.DataRoot, rel));
  }
  return {};
}

Status removeWriteSideFiles(const InstallPlan& plan) {
  auto clear = [&](std::string_view rel) -> Status {
    if (auto ok = safeRel(rel); !ok) return ok;
    const std::string target = path::joinRel(plan.DataRoot, rel);
    for (std::string_view suffix : {kTmpSuffix, kOldSuffix, kCopySuffix}) {
      if (auto ok = removeSideFile(target + std::string(suffix)); !ok) return ok;
    }
    return {};
  };
  for (const PlannedWrite& w : plan.Writes) {
    if (auto ok = clear(w.Rel); !ok) return ok;
  }
  for (const std::string& rel : plan.Deletes) {
    if (auto ok = clear(rel); !ok) return ok;
  }
  return {};
}

}  // namespace vorn
