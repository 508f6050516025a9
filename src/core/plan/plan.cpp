#include "core/plan/plan.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/payload/merge.h"
#include "core/plan/letter_case.h"
#include "core/plan/owned_users.h"
#include "core/plan/target.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vorn {
namespace path = platform::path;

namespace {

// What one planning run carries from step to step; the log lines live outside
// so that a failure can still hand back the lines made before it.
struct Planner {
  std::string_view sourceRoot;
  InstallPlan& plan;
  std::vector<std::string>& logs;
  // The plan names every target file as it is on disk, so the writes, the
  // backup and the journal all keep to the name the game already reads.
  LetterCaseResolver cases;
  // Preset files that the plan leaves as they are, with the bytes read for
  // them: the search for files that still use owned files reads each file
  // once.
  std::vector<std::pair<std::string, std::string>> unchanged;

  Result<std::string> onDisk(std::string_view rel) { return cases.resolve(plan.DataRoot, rel); }
};

Status recordSnapshot(Planner& p, std::string_view rel) {
  auto hash = readFileHash(path::joinRel(p.plan.DataRoot, rel));
  if (!hash) return std::unexpected(hash.error());
  p.plan.Before[std::string(rel)] = SnapshotEntry{hash->Exists, hash->Size, hash->SHA256};
  return {};
}

// A preset file's new content is computed from the bytes read for it, so its
// snapshot is taken from those very bytes. Hashing the file a second time
// could record a newer version than the one merged; the snapshot check before
// the install would then accept that version and the write would silently
// drop whatever changed it in between.
void recordContentSnapshot(Planner& p, const std::string& rel, bool missing,
                           std::string_view content) {
  p.plan.Before[rel] = missing ? SnapshotEntry{}
                               : SnapshotEntry{true, int64_t(content.size()), sha256Bytes(content)};
}

Status planContractRow(Planner& p, const contractEntry& row) {
  if (auto ok = safeRel(row.Path); !ok) return ok;
  const std::string source(row.Path);
  auto resolved = p.onDisk(source);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string rel = std::move(*resolved);

  bool missing = false;
  std::string target;
  if (auto read = platform::readFile(path::joinRel(p.plan.DataRoot, rel))) {
    target = std::move(*read);
  } else if (read.error().notFound) {
    missing = true;
  } else {
    return wrap("read target " + rel + ": ", read.error());
  }

  if (p.plan.Options.Enabled(row.Option)) {
    auto payload = platform::readFile(path::joinRel(p.sourceRoot, source));
    if (!payload) return wrap("read payload " + source + ": ", payload.error());
    p.plan.SourceDigests[source] = sha256Bytes(*payload);
    auto merged = smartMergeJSON(target, *payload, row);
    if (!merged) return wrap("merge " + rel + ": ", merged.error());
    // The writer must never be handed a file the game cannot read.
    if (auto parsed = parseJSONC(*merged); !parsed) {
      return wrap("generated JSON invalid " + rel + ": ", parsed.error());
    }
    recordContentSnapshot(p, rel, missing, target);
    p.plan.Writes.push_back(PlannedWrite{rel, std::move(*merged)});
    p.logs.push_back((missing ? "ON CREATE " : "ON SMART  ") + rel);
    return {};
  }

  if (missing) {
    p.logs.push_back("OFF SKIP   " + rel);
    return {};
  }
  auto cleaned = smartDisableJSON(target, row);
  if (!cleaned) return wrap("disable cleanup " + rel + ": ", cleaned.error());
  if (!cleaned->changed) {
    p.logs.push_back("OFF CLEAN  " + rel + " (already clean)");
    p.unchanged.emplace_back(rel, std::move(cleaned->data));
    return {};
  }
  recordContentSnapshot(p, rel, false, target);
  p.plan.Writes.push_back(PlannedWrite{rel, std::move(cleaned->data)});
  p.logs.push_back("OFF REMOVE " + rel);
  return {};
}

// Planned whether or not the target already holds these bytes: the verified
// write makes the file current either way.
Status planOwnedWrite(Planner& p, std::string_view source) {
  if (auto ok = safeRel(source); !ok) return ok;
  auto data = platform::readFile(path::joinRel(p.sourceRoot, source));
  if (!data) return std::unexpected(data.error());
  p.plan.SourceDigests[std::string(source)] = sha256Bytes(*data);
  auto rel = p.onDisk(source);
  if (!rel) return std::unexpected(rel.error());
  if (auto ok = recordSnapshot(p, *rel); !ok) return ok;
  p.plan.Writes.push_back(PlannedWrite{*rel, std::move(*data)});
  p.logs.push_back("OWNED WRITE " + *rel);
  return {};
}

// An owned file the plan would delete, with its name on disk as resolving it
// answered (a failure is reported in the file's turn, after the lines of the
// files before it).
struct DeleteCandidate {
  std::string_view contractRel;
  Result<std::string> rel;
  int unit;
  std::size_t users = 0;  // files that still use it; only ever counted for one that exists
};

Status planOwnedDelete(Planner& p, const DeleteCandidate& c) {
  if (!c.rel) return std::unexpected(c.rel.error());
  const std::string& rel = *c.rel;
  // Files of the mod still use it: deleting it would break them. It is not
  // touched, so it needs no snapshot (and is not read again).
  if (c.users > 0) {
    p.logs.push_back("OWNED KEEP   " + rel + " (still used by " + std::to_string(c.users) + " files)");
    return {};
  }
  auto hash = readFileHash(path::joinRel(p.plan.DataRoot, rel));
  if (!hash) return std::unexpected(hash.error());
  if (!hash->Exists) return {};
  p.plan.Before[rel] = SnapshotEntry{true, hash->Size, hash->SHA256};
  p.plan.Deletes.push_back(rel);
  p.logs.push_back("OWNED DELETE " + rel);
  return {};
}

// The owned files this plan would delete where they exist. A particle file
// plays its texture, so the eight arrow assets stay or go as one, and so do
// the two retired files; each bridge prefab is a unit of its own. A name that
// cannot be resolved is reported in its turn.
std::vector<DeleteCandidate> deleteCandidates(Planner& p) {
  std::vector<DeleteCandidate> deletes;
  int unit = 0;
  auto add = [&](std::string_view rel, int ofUnit) {
    auto safe = safeRel(rel);
    Result<std::string> resolved = safe ? p.onDisk(rel) : std::unexpected(safe.error());
    deletes.push_back(DeleteCandidate{rel, std::move(resolved), ofUnit});
  };
  // The arrow assets serve every area, so they go only when all areas are off.
  const int arrowUnit = unit++;
  if (!p.plan.Options.AnyEnabled()) {
    for (std::string_view rel : ownedArrowAssets) add(rel, arrowUnit);
  }
  if (!p.plan.Options.Act4RiverOfFlame) {
    for (std::string_view rel : ownedBridgeFiles) add(rel, unit++);
  }
  const int retiredUnit = unit++;
  for (std::string_view rel : retiredArrowFiles) add(rel, retiredUnit);
  return deletes;
}

Status planRowsAndWrites(Planner& p) {
  for (const auto& row : sharedJSONContract) {
    if (auto ok = planContractRow(p, row); !ok) return ok;
  }
  if (p.plan.Options.AnyEnabled()) {
    for (std::string_view rel : ownedArrowAssets) {
      if (auto ok = planOwnedWrite(p, rel); !ok) return ok;
    }
  }
  if (p.plan.Options.Act4RiverOfFlame) {
    for (std::string_view rel : ownedBridgeFiles) {
      if (auto ok = planOwnedWrite(p, rel); !ok) return ok;
    }
  }
  return {};
}

// Every owned write comes before every owned delete (the arrow assets go only
// when the bridge files go too), so the deletes are decided together once the
// writes are planned, and their lines keep their order. Most installs have
// nothing to delete and search nothing; otherwise the files of the mod that
// the plan does not touch are searched side by side with the rest of the
// plan.
Status planAll(Planner& p) {
  std::vector<DeleteCandidate> deletes = deleteCandidates(p);
  std::vector<OwnedFile> owned;
  std::vector<DeleteCandidate*> of;
  for (DeleteCandidate& c : deletes) {
    if (!c.rel) continue;
    auto st = platform::stat(path::joinRel(p.plan.DataRoot, *c.rel));
    // Only a file can be in use. Anything else, and a failed look, goes on to
    // its snapshot, which refuses it as before.
    if (!st || !st->isRegular) continue;
    owned.push_back(OwnedFile{*c.rel, c.contractRel, c.unit});
    of.push_back(&c);
  }
  std::optional<OwnedUseSearch> search;
  if (!owned.empty()) {
    search.emplace(p.plan.DataRoot, owned);
    // The plan hands over the bytes of every file of its tables that it reads.
    std::unordered_set<std::string> planned;
    for (const std::string& rel : allContractFiles()) planned.insert(toLowerUnicode(rel));
    for (std::string_view rel : retiredArrowFiles) planned.insert(toLowerUnicode(rel));
    search->list(p.cases.nameIn(p.plan.DataRoot, "hd"), planned);
  }

  Status rows;
  std::atomic<bool> rowsTaken{false};
  auto work = [&] {
    if (!rowsTaken.exchange(true)) {
      rows = planRowsAndWrites(p);
      if (!rows && search) search->stop();
    }
    if (search) search->searchListed();
  };
  const std::size_t helpers = search ? std::min<std::size_t>(platform::processorCount(), 4) - 1 : 0;
  platform::runSideBySide(helpers, work);
  if (!rows) return rows;

  if (search) {
    for (const PlannedWrite& w : p.plan.Writes) search->searchPlanned(w.Rel, w.Data);
    for (const auto& [rel, bytes] : p.unchanged) search->searchPlanned(rel, bytes);
    auto counts = search->counts();
    if (!counts) return std::unexpected(counts.error());
    for (std::size_t i = 0; i < of.size(); ++i) of[i]->users = (*counts)[i];
  }
  for (const DeleteCandidate& c : deletes) {
    if (auto ok = planOwnedDelete(p, c); !ok) return ok;
  }
  return {};
}

}  // namespace

PlanResult BuildInstallPlan(std::string_view sourceRoot, std::string_view targetRoot,
                            const InstallOptions& options) {
  PlanResult result{InstallPlan{}, {}};
  auto abs = platform::absolutePath(targetRoot);
  if (!abs) {
    result.plan = std::unexpected(abs.error());
    return result;
  }
  if (auto ok = ValidateDataRoot(*abs); !ok) {
    result.plan = std::unexpected(ok.error());
    return result;
  }

  InstallPlan plan;
  plan.DataRoot = std::move(*abs);
  plan.Options = options;
  Planner planner{sourceRoot, plan, result.logs, {}, {}};
  if (auto ok = planAll(planner); !ok) {
    result.plan = std::unexpected(ok.error());
    return result;
  }
  result.plan = std::move(plan);
  return result;
}

}  // namespace vorn
