#include "cli/store.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "cli/verb_parts.h"
#include "core/files/rel_path.h"
#include "core/transaction/prune.h"
#include "frontend/operation.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn::cli {

std::string sizeText(int64_t bytes) {
  // One decimal from a megabyte on: backups run from kilobytes (the sample
  // payload) to hundreds of megabytes (a mod's large presets).
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lld KB", (long long)((bytes + 1023) / 1024));
  } else if (bytes < int64_t(1024) * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

int64_t backupBytes(const BackupInfo& backup) {
  int64_t bytes = 0;
  for (const ManifestEntry& e : backup.Manifest.Entries) {
    if (e.Existed) bytes += e.Size;
  }
  return bytes;
}

bool targetGone(const BackupInfo& backup) {
  // Only a folder known to be missing: one that cannot be looked at now
  // (a permission, a drive waking up) is not called gone.
  auto st = platform::stat(backup.Manifest.DataRoot);
  return !st && st.error().notFound;
}

std::string listedLine(const BackupInfo& backup, Language language) {
  return app::backupLine(backup) + (targetGone(backup) ? say(language, Text::TargetGoneTag) : "");
}

Value listedEntry(const BackupInfo& b) {
  Object o;
  o.set("label", str(b.Label));
  o.set("type", str(b.Manifest.BackupType));
  o.set("dataRoot", str(b.Manifest.DataRoot));
  o.set("createdAt", str(b.Manifest.CreatedAt));
  o.set("path", str(b.Dir));
  o.set("bytes", num(backupBytes(b)));
  o.set("targetGone", Value::makeBool(targetGone(b)));
  return Value::makeObject(std::move(o));
}

void summarizeBackups(const std::vector<BackupInfo>& shown, Report& r, Language language) {
  struct Group {
    std::string dataRoot;  // as the newest backup recorded it
    int64_t count = 0, bytes = 0;
    bool gone = false;
  };
  // Targets in the order of their newest backup, as the list shows them.
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  int64_t total = 0;
  for (const BackupInfo& b : shown) {
    auto [it, added] = index.try_emplace(canonicalPath(b.Manifest.DataRoot), groups.size());
    if (added) groups.push_back({b.Manifest.DataRoot, 0, 0, targetGone(b)});
    Group& g = groups[it->second];
    ++g.count;
    g.bytes += backupBytes(b);
    total += backupBytes(b);
  }
  Array targets;
  for (const Group& g : groups) {
    r.details.push_back(say(language, Text::SummaryTarget,
                            {g.dataRoot, std::to_string(g.count), sizeText(g.bytes),
                             g.gone ? say(language, Text::TargetGoneTag) : ""}));
    Object o;
    o.set("dataRoot", str(g.dataRoot));
    o.set("backups", num(g.count));
    o.set("bytes", num(g.bytes));
    o.set("targetGone", Value::makeBool(g.gone));
    targets.push_back(Value::makeObject(std::move(o)));
  }
  r.message += say(language, Text::SummaryTotal, {sizeText(total)});
  Object summary;
  summary.set("backups", num(int64_t(shown.size())));
  summary.set("bytes", num(total));
  summary.set("targets", Value::makeArray(std::move(targets)));
  r.facts.set("summary", Value::makeObject(std::move(summary)));
}

}  // namespace vorn::cli

namespace vorn::cli {
namespace {
namespace path = platform::path;

// The backups that hold the mod's own version of some file (the newest
// record of each file of each target that turning areas off reads), for
// every data root that usable backups were made of.
std::set<std::string> backupsHoldingModsOwnFiles(std::string_view store, const std::set<std::string>& dataRoots,
                                                 const std::unordered_map<std::string, std::string>& payload) {
  std::set<std::string> held;
  for (const std::string& root : dataRoots) {
    for (std::string& label : BackupsHoldingModsOwn(store, root, payload)) held.insert(std::move(label));
  }
  return held;
}

// Every backup folder of the store (of dataRoot alone when given), usable
// or not, with what the decision needs.
// dataRoots gets the data root of every usable backup taken.
Result<std::vector<PruneCandidate>> pruneCandidates(std::string_view store, const std::optional<std::string>& dataRoot,
                                                    std::set<std::string>& dataRoots) {
  auto usable = ListBackups(store);
  if (!usable) return std::unexpected(usable.error());
  std::vector<PruneCandidate> out;
  std::set<std::string> listed;
  for (const BackupInfo& b : *usable) {
    listed.insert(b.Label);
    if (dataRoot && !sameDataRoot(b.Manifest.DataRoot, *dataRoot)) continue;
    dataRoots.insert(b.Manifest.DataRoot);
    out.push_back({b.Label, canonicalPath(b.Manifest.DataRoot), true, "", backupBytes(b)});
  }
  const std::string folder = path::join(store, "backups");
  auto entries = platform::listDir(folder);
  if (!entries) return entries.error().notFound ? out : Result<std::vector<PruneCandidate>>(std::unexpected(entries.error()));
  for (const platform::DirEntry& e : *entries) {
    if (!e.isDir || e.isLink || listed.contains(e.name)) continue;
    const std::string dir = path::join(folder, e.name);
    PruneCandidate c{e.name, "", false, "", 0};
    auto checked = LoadAndVerifyBackup(dir);
    c.WhyUnusable = checked ? "" : checked.error().message;
    // Its target and size as far as its manifest still tells them.
    if (auto text = platform::readFile(path::join(dir, "manifest.json"))) {
      if (auto m = decodeManifest(*text)) {
        c.Target = canonicalPath(m->DataRoot);
        c.Bytes = backupBytes(BackupInfo{dir, *m, e.name});
      }
    }
    if (dataRoot && (c.Target.empty() || !sameDataRoot(c.Target, *dataRoot))) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::string_view reasonCode(PruneReason why) {
  switch (why) {
    case PruneReason::Remove: return "remove";
    case PruneReason::Newest: return "newest";
    case PruneReason::WithinKeep: return "within-keep";
    case PruneReason::Journal: return "journal";
    case PruneReason::ModsOwn: return "mods-own";
    case PruneReason::Unusable: return "unusable";
    case PruneReason::RemoveUnusable: return "remove-unusable";
  }
  return "";
}

std::string reasonText(const PruneDecision& d, const PruneRules& rules, Language language) {
  switch (d.reason) {
    case PruneReason::Newest: return say(language, Text::ReasonNewest);
    case PruneReason::WithinKeep: return say(language, Text::ReasonWithinKeep, {std::to_string(rules.keep)});
    case PruneReason::Journal: return say(language, Text::ReasonJournal);
    case PruneReason::ModsOwn: return say(language, Text::ReasonModsOwn);
    case PruneReason::Unusable: return say(language, Text::ReasonUnusable, {d.backup->WhyUnusable});
    case PruneReason::Remove:
    case PruneReason::RemoveUnusable: break;
  }
  return "";
}

// The prune of the store, or of dataRoot's backups. The caller holds the
// family lock unless this is a dry run. ask: whether to confirm first.
Report pruneStore(const Command& c, const Places& places, Console& console,
                  const std::optional<std::string>& dataRoot, bool ask) {
  const Language language = console.language;
  // The payload's digests tell the mod's own arrow art from the payload's.
  step(console, Text::HashingSource);
  app::asyncResult checked = app::checkSource(places.source);
  endStep(console);
  if (!checked.ok) return refused(c, checked.message);
  step(console, Text::VerifyingBackups);
  std::set<std::string> dataRoots;
  auto candidates = pruneCandidates(places.store, dataRoot, dataRoots);
  endStep(console);
  if (!candidates) return refused(c, candidates.error().message);
  auto journals = backupsNamedByJournals(places.store);
  if (!journals) return refused(c, journals.error().message);
  const PruneRules rules{c.keep, c.unusable};
  const auto decisions =
      decidePrune(*candidates, *journals, backupsHoldingModsOwnFiles(places.store, dataRoots, *checked.fp), rules);

  Report r;
  r.verb = c.verbName;
  std::size_t going = 0, kept = 0;
  int64_t bytesGoing = 0;
  for (const PruneDecision& d : decisions) {
    const PruneCandidate& b = *d.backup;
    const std::string target = b.Target.empty() ? "?" : b.Target;
    if (d.remove()) {
      ++going;
      bytesGoing += b.Bytes;
      r.details.push_back(say(language, Text::PruneRemove, {b.Label, target, sizeText(b.Bytes)}));
    } else {
      ++kept;
      r.details.push_back(
          say(language, Text::PruneKeep, {b.Label, target, sizeText(b.Bytes), reasonText(d, rules, language)}));
    }
  }
  auto entries = [&](std::size_t removedCount) {
    Array list;
    std::size_t removing = 0;
    for (const PruneDecision& d : decisions) {
      Object o;
      o.set("label", str(d.backup->Label));
      o.set("dataRoot", str(d.backup->Target));
      o.set("bytes", num(d.backup->Bytes));
      o.set("keep", Value::makeBool(!d.remove()));
      o.set("reason", str(reasonCode(d.reason)));
      if (!d.backup->WhyUnusable.empty()) o.set("unusable", str(d.backup->WhyUnusable));
      o.set("removed", Value::makeBool(d.remove() && removing++ < removedCount));
      list.push_back(Value::makeObject(std::move(o)));
    }
    r.facts.set("backups", Value::makeArray(std::move(list)));
  };
  r.facts.set("dryRun", Value::makeBool(c.dryRun));
  r.facts.set("keep", num(int64_t(rules.keep)));
  if (going == 0) {
    entries(0);
    r.facts.set("freedBytes", num(0));
    r.message = say(language, Text::NothingToPrune, {std::to_string(kept)});
    return r;
  }
  if (c.dryRun) {
    entries(0);
    r.facts.set("freedBytes", num(0));
    r.message = say(language, Text::PruneWouldFree, {std::to_string(going), sizeText(bytesGoing)});
    return r;
  }
  if (ask) {
    // What goes and what stays is read before the answer, as an install's plan.
    if (console.ask && !c.yes && !c.json) {
      Report shown;
      shown.details = std::exchange(r.details, {});
      renderText(shown, console);
    }
    const std::string question =
        say(language, Text::PruneQuestion, {std::to_string(going), sizeText(bytesGoing)});
    if (auto no = refusalToGoOn(c, console, question, Text::WordPrune)) {
      entries(0);
      r.exitCode = kExitRefused;
      r.message = *no;
      return r;
    }
  }
  std::size_t removed = 0;
  int64_t freed = 0;
  for (const PruneDecision& d : decisions) {
    if (!d.remove()) continue;
    if (auto ok = RemoveBackup(places.store, d.backup->Label); !ok) {
      r.exitCode = kExitRefused;
      r.message = say(language, Text::PruneFailed,
                      {d.backup->Label, ok.error().message, std::to_string(removed), sizeText(freed)});
      break;
    }
    ++removed;
    freed += d.backup->Bytes;
  }
  entries(removed);
  r.facts.set("freedBytes", num(freed));
  if (r.exitCode == kExitDone) r.message = say(language, Text::PruneFreed, {std::to_string(removed), sizeText(freed)});
  return r;
}

}  // namespace

Report pruneVerb(const Command& c, const Places& places, Console& console) {
  Report notes;
  std::optional<std::string> dataRoot;
  if (!c.target.empty()) {
    auto named = targetDataRoot(c.target, notes, console.language);
    if (!named) return withNotes(refused(c, named.error().message), notes);
    dataRoot = std::move(*named);
  }
  // A dry run changes nothing, so it need not wait for the window to close.
  platform::NamedMutex held;
  if (!c.dryRun) {
    auto lock = familyLock(c, console);
    if (!lock) return withNotes(refused(c, lock.error().message), notes);
    held = std::move(*lock);
  }
  return withNotes(pruneStore(c, places, console, dataRoot, true), notes);
}

Report withPrune(const Command& c, const Places& places, Console& console, Report installed) {
  if (!c.prune || installed.exitCode != kExitDone) return installed;
  const Value* dataRoot = installed.facts.find("dataRoot");
  if (!dataRoot || strOf(*dataRoot).empty()) return installed;
  // Asked for on the command line with the install: no second question.
  Report pruned;
  if (auto lock = familyLock(c, console); !lock) {
    pruned = refused(c, lock.error().message);
  } else {
    pruned = pruneStore(c, places, console, std::string(strOf(*dataRoot)), false);
  }
  for (const auto& line : pruned.details) installed.details.push_back(say(console.language, Text::PruneAfterInstall, {line}));
  const std::string said = say(console.language, Text::PruneAfterInstall, {pruned.message});
  // The install stands either way; a prune that failed is said, not hidden.
  if (pruned.exitCode == kExitDone) {
    installed.details.push_back(said);
  } else {
    installed.notes.push_back(said);
  }
  Object o;
  for (const auto& m : pruned.facts.members) o.set(m.key, deepClone(m.value));
  o.set("result", str(resultWord(pruned.exitCode)));
  o.set("message", str(pruned.message));
  installed.facts.set("prune", Value::makeObject(std::move(o)));
  return installed;
}

}  // namespace vorn::cli
