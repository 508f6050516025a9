#include "core/transaction/atomic_writer.h"

#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

// Replaces one target file by a verified new one in a single rename. A failure
// after the old content was moved aside puts it back; nothing here undoes
// earlier files, which is the transaction's job (it restores from its backup).
Status writeOne(std::string_view dataRoot, const PlannedWrite& w) {
  if (auto ok = safeRel(w.Rel); !ok) return ok;
  const std::string target = path::joinRel(dataRoot, w.Rel);
  if (auto ok = platform::createDirectories(path::dir(target)); !ok) return ok;

  const std::string tmp = target + ".tql_installer_tmp";
  const std::string old = target + ".tql_installer_old";
  // Leftovers of an earlier failed run must not block this one.
  (void)platform::removeFile(tmp);
  (void)platform::removeFile(old);

  // Flushed before the rename below makes it the real file.
  if (auto ok = platform::writeFileFlushed(tmp, w.Data); !ok) return ok;
  auto tmpHash = readFileHash(tmp);
  if (!tmpHash) return std::unexpected(tmpHash.error());
  // Both checks below compare with the digest of the same bytes; hashing a
  // preset of several MB once more would cost as much as re-reading it.
  const std::string wanted = sha256Bytes(w.Data);
  if (tmpHash->SHA256 != wanted) return fail("tmp hash mismatch: " + w.Rel);

  bool existed = false;
  if (auto st = platform::stat(target)) {
    existed = true;
  } else if (!st.error().notFound) {
    return std::unexpected(st.error());
  }

  if (existed) {
    if (auto ok = platform::renameReplace(target, old); !ok) return ok;
  }
  if (auto ok = platform::renameReplace(tmp, target); !ok) {
    if (existed) (void)platform::renameReplace(old, target);
    return ok;
  }
  auto finalHash = readFileHash(target);
  if (!finalHash || finalHash->SHA256 != wanted) {
    if (existed) {
      (void)platform::removeFile(target);
      (void)platform::renameReplace(old, target);
    }
    if (!finalHash) return std::unexpected(finalHash.error());
    return fail("final hash mismatch: " + w.Rel);
  }
  if (existed) (void)platform::removeFile(old);
  return {};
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

Status WritePlanAtomic(const InstallPlan& plan) {
  for (const PlannedWrite& w : plan.Writes) {
    if (auto ok = writeOne(plan.DataRoot, w); !ok) return ok;
  }
  for (const std::string& rel : plan.Deletes) {
    if (auto ok = safeRel(rel); !ok) return ok;
    auto removed = platform::removeFile(path::joinRel(plan.DataRoot, rel));
    if (!removed && !removed.error().notFound) return wrap("delete " + rel + ": ", removed.error());
  }
  return {};
}

}  // namespace vorn
