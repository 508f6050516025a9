#include "core/transaction/prune.h"

#include <algorithm>
#include <map>

#include "core/json/json.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_record.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

std::vector<PruneDecision> decidePrune(const std::vector<PruneCandidate>& backups,
                                       const std::set<std::string>& namedByJournals,
                                       const std::set<std::string>& modsOwn, const PruneRules& rules) {
  std::vector<const PruneCandidate*> newestFirst;
  for (const PruneCandidate& b : backups) newestFirst.push_back(&b);
  std::ranges::sort(newestFirst, [](const PruneCandidate* a, const PruneCandidate* b) { return a->Label > b->Label; });
  // Each target counts its own usable backups: a mod installed into often
  // never pushes out the backups of one installed into once.
  std::map<std::string, std::size_t> usableSeen;
  std::vector<PruneDecision> out;
  for (const PruneCandidate* b : newestFirst) {
    const std::size_t rank = b->Usable ? usableSeen[b->Target]++ : 0;
    PruneReason why = PruneReason::Remove;
    if (namedByJournals.contains(b->Label)) {
      // The way back from an operation cut off halfway, usable or not: the
      // journal's offer needs this very folder.
      why = PruneReason::Journal;
    } else if (!b->Usable) {
      why = rules.removeUnusable ? PruneReason::RemoveUnusable : PruneReason::Unusable;
    } else if (rank == 0) {
      why = PruneReason::Newest;
    } else if (modsOwn.contains(b->Label)) {
      why = PruneReason::ModsOwn;
    } else if (rank < rules.keep) {
      why = PruneReason::WithinKeep;
    }
    out.push_back({b, why});
  }
  return out;
}

Result<std::set<std::string>> backupsNamedByJournals(std::string_view storeRoot) {
  std::set<std::string> named;
  const std::string folder = journalsRoot(storeRoot);
  auto entries = platform::listDir(folder);
  if (!entries && !entries.error().notFound) return std::unexpected(entries.error());
  for (const platform::DirEntry& e : entries ? *entries : std::vector<platform::DirEntry>{}) {
    if (e.isDir) continue;
    // "<target hash>_<backup folder>.json", and so for one set aside or
    // half written: the name is enough to keep the backup, whatever the
    // file holds now.
    const std::size_t json = e.name.find(".json");
    const std::size_t cut = e.name.find('_');
    if (json == std::string::npos) continue;
    if (cut != std::string::npos && cut < json) named.insert(e.name.substr(cut + 1, json - cut - 1));
    if (auto text = platform::readFile(path::join(folder, e.name))) {
      if (auto j = decodeJournal(*text)) named.insert(path::base(j->BackupDir));
    }
  }
  // An earlier version's single journal names its backup by path only.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  auto text = platform::readFile(legacy);
  if (!text && text.error().notFound) return named;
  auto doc = text ? parseJSONC(*text) : Result<Value>(std::unexpected(text.error()));
  std::string_view backup = doc ? strOf(member(*doc, "backupDir")) : "";
  if (backup.empty()) {
    return fail("an earlier version's operation journal cannot be read, so no backup is removed: " + legacy);
  }
  named.insert(path::base(backup));
  return named;
}

namespace {

// Everything under dir, then dir. Links are removed, never followed.
Status removeTree(const std::string& dir) {
  auto entries = platform::listDir(dir);
  if (!entries) return entries.error().notFound ? Status{} : Status(std::unexpected(entries.error()));
  for (const platform::DirEntry& e : *entries) {
    const std::string child = path::join(dir, e.name);
    if (auto ok = e.isDir && !e.isLink ? removeTree(child) : platform::removeFile(child); !ok) return ok;
  }
  return platform::removeFile(dir);
}

}  // namespace

Status RemoveBackup(std::string_view storeRoot, std::string_view label) {
  if (label.empty() || label == "." || label == ".." || path::base(label) != label ||
      label.find_first_of("/\\") != std::string_view::npos) {
    return fail("not a backup folder name: " + std::string(label));
  }
  const std::string dir = path::join(path::join(storeRoot, "backups"), label);
  // Removing the marker flushes its folder, so the backup stops counting
  // before any copy goes; a cut after it leaves an unusable folder, which
  // `backups --all` lists and a prune of unusable backups ends.
  if (auto ok = platform::removeFile(path::join(dir, kCompleteMarker)); !ok && !ok.error().notFound) return ok;
  return removeTree(dir);
}

}  // namespace vorn
