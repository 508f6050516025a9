#include "core/transaction/journal_rules.h"

#include <algorithm>

#include "core/files/rel_path.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

std::vector<std::string> relsOf(const Journal& j) {
  std::vector<std::string> rels;
  for (const JournalEntry& e : j.Entries) rels.push_back(e.Rel);
  std::ranges::sort(rels);
  return rels;
}

bool covers(const std::vector<std::string>& completed, const std::vector<std::string>& listed) {
  return std::ranges::includes(completed, listed);
}

// An operation begun on a target that an older operation had left cut off
// (the player answered No and restored a backup instead, say) and cut off in
// turn is part of that older one's repair: the target it started from was
// the older one's cut-off state, and the older one's backup covers every file
// it touched, so one answer puts the target back as it was before both.
std::vector<std::optional<size_t>> joinsOf(const std::vector<FoundJournal>& found) {
  std::vector<std::optional<size_t>> joins(found.size());
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    const FoundJournal& later = found[i];
    const FoundJournal& older = found[i + 1];
    if (!later.journal.Repairs.empty() || !later.journal.KnowsAfter) continue;
    if (!covers(relsOf(older.journal), relsOf(later.journal))) continue;
    // The older journal's files as the later operation found them.
    std::vector<FileReading> atStart = older.readings;
    for (size_t k = 0; k < older.journal.Entries.size(); ++k) {
      for (const JournalEntry& e : later.journal.Entries) {
        if (e.Rel == older.journal.Entries[k].Rel) atStart[k] = FileReading{e.Before, false};
      }
    }
    if (classify(older.journal, atStart) == Verdict::CutOff) joins[i] = i + 1;
  }
  return joins;
}

std::vector<JournalUnit> unitsOf(const std::vector<FoundJournal>& found) {
  const std::vector<std::optional<size_t>> joins = joinsOf(found);
  auto indexOf = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < found.size(); ++i) {
      if (path::base(found[i].file) == name) return i;
    }
    return std::nullopt;
  };
  std::vector<JournalUnit> units;  // in the order of their newest journal
  std::vector<std::optional<size_t>> unitOf(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (unitOf[i]) continue;
    std::optional<size_t> original = i;
    // A recovery's chain ends at the journal it repairs (found, and not a
    // recovery of itself); a journal that joined an older one goes on there.
    for (size_t hops = 0; hops < found.size(); ++hops) {
      const std::string& repairs = found[*original].journal.Repairs;
      auto up = repairs.empty() ? joins[*original] : indexOf(repairs);
      if (!up || *up == *original) break;
      original = up;
    }
    if (unitOf[*original]) {
      units[*unitOf[*original]].recoveries.push_back(i);
      unitOf[i] = unitOf[*original];
      continue;
    }
    unitOf[*original] = units.size();
    units.push_back({*original, {}});
    if (*original != i) {
      units.back().recoveries.push_back(i);
      unitOf[i] = unitOf[*original];
    }
  }
  return units;
}

std::vector<const FoundJournal*> membersOf(const std::vector<FoundJournal>& found, const JournalUnit& u) {
  std::vector<const FoundJournal*> out{&found[u.original]};
  for (size_t i : u.recoveries) out.push_back(&found[i]);
  return out;
}

void markSuperseded(const std::vector<FoundJournal>& found, const FoundJournal& finished,
                    std::vector<bool>& retired) {
  const std::vector<std::string> wrote = relsOf(finished.journal);
  for (size_t i = 0; i < found.size(); ++i) {
    if (journalStamp(path::base(found[i].file)) < journalStamp(path::base(finished.file)) &&
        covers(wrote, relsOf(found[i].journal))) {
      retired[i] = true;
    }
  }
}

void retireOlderJournals(std::string_view storeRoot, const Journal& completed) {
  const std::string own = path::base(journalPath(storeRoot, completed));
  const std::string prefix = journalTargetKey(own) + "_";
  const std::vector<std::string> wrote = relsOf(completed);
  std::vector<std::string> retired;
  // Each older journal is read first: one that cannot be read now may list
  // a file this operation did not touch, and the target keeps all of them.
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.isDir || !e.name.starts_with(prefix) || !e.name.ends_with(kJournalSuffix) ||
        journalStamp(e.name) >= journalStamp(own)) {
      continue;
    }
    const std::string file = path::join(journalsRoot(storeRoot), e.name);
    auto text = platform::readFile(file);
    if (!text && text.error().notFound) continue;
    if (!text) return;
    // A journal that does not decode is left to the start-up scan.
    auto j = decodeJournal(*text);
    // Its side files stand beside files this operation has just written:
    // leftovers, which go first (a journal whose side file stays is kept).
    if (j && covers(wrote, relsOf(*j)) && removeSideFiles(*j)) retired.push_back(file);
  }
  // The earlier version's single journal lists its files in its backup.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  auto text = platform::readFile(legacy);
  if (!text && !text.error().notFound) return;
  auto j = text ? decodeLegacyJournal(*text) : Result<Journal>(std::unexpected(text.error()));
  if (j && canonicalPath(j->DataRoot) == canonicalPath(completed.DataRoot)) {
    auto dir = backupInStore(storeRoot, j->BackupDir);
    auto manifest = dir ? platform::readFile(path::join(*dir, "manifest.json"))
                        : Result<std::string>(std::unexpected(dir.error()));
    if (!manifest && !manifest.error().notFound) return;
    auto m = manifest ? decodeManifest(*manifest) : Result<BackupManifest>(std::unexpected(manifest.error()));
    if (m) {
      listLegacyEntries(*j, *m);
      if (covers(wrote, relsOf(*j))) retired.push_back(legacy);
    }
  }
  for (const std::string& file : retired) removeJournal(file);
}

}  // namespace vorn
