#include "core/plan/plan.h"

#include <algorithm>
#include <atomic>
#include <numeric>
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
  // How many threads plan the contract rows side by side; at least 1.
  std::size_t threads = 1;
  // Where the new contents wait, out of memory, until the install writes
  // them (see PlannedBytes).
  std::string keptIn = platform::temporaryFolder();
  // The search for files that still use owned files the plan would delete,
  // when it deletes any: it is handed the bytes of every preset the plan
  // writes or leaves as it is while they are in memory, so that it reads
  // no file twice and nothing waits for it.
  OwnedUseSearch* search = nullptr;
  // The links under hd that lead out of the data folder: users of every
  // owned file, which the keep lines name.
  std::vector<std::string> outsideLinks;
  // The mod's own versions of the files, when the caller has them.
  const OwnVersions* own = nullptr;
  // Files deleted because the mod never had them: their folders go too when
  // nothing else is left in them.
  std::vector<std::string> givenBack;

  const OwnVersion* ownOf(std::string_view contractRel) const {
    if (!own) return nullptr;
    auto it = own->find(std::string(contractRel));
    return it == own->end() ? nullptr : &it->second;
  }

  Result<std::string> onDisk(std::string_view rel) { return cases.resolve(plan.DataRoot, rel); }
};

Status recordSnapshot(Planner& p, std::string_view rel) {
  auto hash = readFileHash(path::joinRel(p.plan.DataRoot, rel));
  if (!hash) return std::unexpected(hash.error());
  p.plan.Before[std::string(rel)] = SnapshotEntry{hash->Exists, hash->Size, hash->SHA256};
  return {};
}

// The bytes of a write, in a file of the plan's own until the install takes
// them, so that a plan holds no more in memory than the rows being worked on.
PlannedBytes keepOutOfMemory(const Planner& p, std::string_view bytes) {
  return PlannedBytes::keptOutOfMemory(p.keptIn, bytes, sha256Bytes(bytes));
}

// A contract row as named on disk: on the planning thread, in contract
// order, since the letter-case resolver keeps what it listed. Its files are
// then read by the worker that plans it, so that no more rows are held in
// memory at once than there are threads to work on them.
struct RowName {
  const contractEntry* row = nullptr;
  Result<std::string> rel;  // the target's name on disk, or why it has none
  int64_t size = 0;         // of the target file when named: only the order of work depends on it
};

RowName nameContractRow(Planner& p, const contractEntry& row) {
  if (auto ok = safeRel(row.Path); !ok) return {&row, std::unexpected(ok.error())};
  RowName n{&row, p.onDisk(row.Path)};
  if (!n.rel) return n;
  if (auto st = platform::stat(path::joinRel(p.plan.DataRoot, *n.rel))) n.size = st->size;
  return n;
}

// A contract row as read from the disk.
struct RowRead {
  const contractEntry* row = nullptr;
  std::string rel;  // the target's name on disk
  bool missing = false;
  bool enabled = false;
  std::string target;
  std::string payload;  // enabled rows, and rows off with the mod's own version
  const OwnVersion* own = nullptr;  // rows off only

  // Its bytes go as soon as the row's new content no longer needs them.
  void release() {
    std::string().swap(target);
    std::string().swap(payload);
  }
};

// What one row adds to the plan, made from its bytes alone.
struct RowOutcome {
  Status status;
  std::string rel;
  std::string line;
  enum class Goes { Nowhere, Writes, Unchanged, Deletes } goes = Goes::Nowhere;
  std::string data;
  std::optional<PlannedBytes> content;  // of a row that goes to the writes, once set aside
  std::optional<SnapshotEntry> snapshot;
  std::string source, sourceDigest;  // rows whose outcome the payload decided
};

// The target is read before the payload, as in the order of the contract's
// files.
Result<RowRead> readContractRow(const Planner& p, const contractEntry& row, std::string rel) {
  RowRead r{&row, std::move(rel)};
  if (auto read = platform::readFile(path::joinRel(p.plan.DataRoot, r.rel))) {
    r.target = std::move(*read);
  } else if (read.error().notFound) {
    r.missing = true;
  } else {
    return wrap("read target " + r.rel + ": ", read.error());
  }
  r.enabled = p.plan.Options.Enabled(row.Option);
  if (!r.enabled) r.own = p.ownOf(row.Path);
  // A row off is given back by what the payload makes of the mod's own
  // version.
  if (r.enabled || (r.own && !r.missing)) {
    auto payload = platform::readFile(path::joinRel(p.sourceRoot, row.Path));
    if (!payload) return wrap("read payload " + std::string(row.Path) + ": ", payload.error());
    r.payload = std::move(*payload);
  }
  return r;
}

// A preset file's new content is computed from the bytes read for it, so its
// snapshot is taken from those very bytes. Hashing the file a second time
// could record a newer version than the one merged; the snapshot check before
// the install would then accept that version and the write would silently
// drop whatever changed it in between.
SnapshotEntry contentSnapshot(bool missing, std::string_view content) {
  return missing ? SnapshotEntry{} : SnapshotEntry{true, int64_t(content.size()), sha256Bytes(content)};
}

// An area turned off gives the preset back as the mod had it, where the
// mod's own version allows; true when it did (or failed), false when
// today's lines stand.
bool planGivenBack(const RowRead& r, RowOutcome& out) {
  auto outcome = offPresetOutcome(r.own, out.data, r.target, r.payload, *r.row);
  if (!outcome) {
    out.status = std::unexpected(outcome.error());
    return true;
  }
  if (*outcome == OffPreset::AsToday) return false;
  out.snapshot = contentSnapshot(false, r.target);
  if (*outcome == OffPreset::Restore) {
    out.goes = RowOutcome::Goes::Writes;
    out.data = r.own->Bytes;
    out.line = offRestoreLine(out.rel, r.own->Label);
    return true;
  }
  out.goes = RowOutcome::Goes::Deletes;
  out.data.clear();
  out.line = offDeleteLine(out.rel);
  out.source = r.row->Path;
  out.sourceDigest = sha256Bytes(r.payload);
  return true;
}

// A new content as the merge or the disable writes it, set aside piece by
// piece, so that the text of a large preset is never in memory beside its
// parse tree. A failure to set it aside is told from one of the merge.
struct SetAside {
  explicit SetAside(const Planner& p) : built(p.keptIn) {}
  JsonSink sink() {
    return [this](std::string_view piece) {
      auto ok = built.add(piece);
      if (!ok) failed = true;
      return ok;
    };
  }
  PlannedBytesBuilder built;
  bool failed = false;
};

std::unexpected<Error> setAsideError(std::string_view rel, const Error& e) {
  return wrap("set aside the new content of " + std::string(rel) + ": ", e);
}

RowOutcome planRowContent(const Planner& p, RowRead& r) {
  RowOutcome out;
  const std::string& rel = out.rel = r.rel;
  auto fails = [&](std::unexpected<Error> why) {
    out.status = std::move(why);
    return out;
  };
  // What the merge or the disable set aside, with the error of either. The
  // bytes are read back whole, one row at a time, only where a check needs
  // them: the check of a merged file, and the search.
  auto finish = [&](SetAside& made, const Error* failed, std::string_view what,
                    bool check) -> std::optional<std::unexpected<Error>> {
    if (failed) return made.failed ? setAsideError(rel, *failed) : wrap(std::string(what) + rel + ": ", *failed);
    auto content = made.built.finish();
    if (!content) return setAsideError(rel, content.error());
    if (check || p.search) {
      auto bytes = content->read();
      if (!bytes) return setAsideError(rel, bytes.error());
      if (p.search) p.search->searchPlanned(rel, *bytes);
      // The writer must never be handed a file the game cannot read. The
      // text is checked where it lies, without a copy; only what that cannot
      // tell is checked again, from the file, as every JSON file is.
      if (check && !acceptedInPlace(*bytes)) {
        std::string().swap(*bytes);
        bytes = content->read();
        if (!bytes) return setAsideError(rel, bytes.error());
        if (auto parsed = checkJSONC(*bytes); !parsed) {
          return wrap("generated JSON invalid " + rel + ": ", parsed.error());
        }
      }
    }
    out.content = std::move(*content);
    out.goes = RowOutcome::Goes::Writes;
    return std::nullopt;
  };
  if (r.enabled) {
    out.source = r.row->Path;
    out.sourceDigest = sha256Bytes(r.payload);
    out.snapshot = contentSnapshot(r.missing, r.target);
    SetAside merged(p);
    const Status made = smartMergeJSONTo(r.target, r.payload, *r.row, merged.sink());
    r.release();
    if (auto failed = finish(merged, made ? nullptr : &made.error(), "merge ", true)) return fails(*failed);
    out.line = (r.missing ? "ON CREATE " : "ON SMART  ") + rel;
    return out;
  }
  if (r.missing) {
    out.line = "OFF SKIP   " + rel;
    return out;
  }
  if (r.own) {
    // The mod's own version is compared with the cleaned bytes, so they are
    // made whole in memory, and set aside by planRow.
    auto cleaned = smartDisableJSON(r.target, *r.row);
    if (!cleaned) return fails(wrap("disable cleanup " + rel + ": ", cleaned.error()));
    out.data = std::move(cleaned->data);
    if (planGivenBack(r, out)) return out;
    out.goes = cleaned->changed ? RowOutcome::Goes::Writes : RowOutcome::Goes::Unchanged;
  } else {
    SetAside cleaned(p);
    auto changed = smartDisableJSONTo(r.target, *r.row, cleaned.sink());
    if (!changed || *changed) {
      if (auto failed = finish(cleaned, changed ? nullptr : &changed.error(), "disable cleanup ", false)) {
        return fails(*failed);
      }
    } else {
      out.goes = RowOutcome::Goes::Unchanged;
      out.data = std::move(r.target);  // the bytes as they are, for the search
    }
  }
  if (out.goes == RowOutcome::Goes::Unchanged) {
    out.line = "OFF CLEAN  " + rel + " (already clean)";
    return out;
  }
  out.snapshot = contentSnapshot(false, r.target);
  out.line = "OFF REMOVE " + rel;
  return out;
}

// One row from its name to what it adds to the plan. A row whose bytes are
// whole in memory (left as they are, or given back) hands them to the search
// here, and a new content among them is set aside, so that a worker holds
// one row at a time.
RowOutcome planRow(const Planner& p, const RowName& n) {
  RowOutcome out;
  if (!n.rel) {
    out.status = std::unexpected(n.rel.error());
    return out;
  }
  auto read = readContractRow(p, *n.row, *n.rel);
  if (!read) {
    out.status = std::unexpected(read.error());
    return out;
  }
  out = planRowContent(p, *read);
  read->release();
  const bool inMemory = out.goes == RowOutcome::Goes::Unchanged || (out.goes == RowOutcome::Goes::Writes && !out.content);
  if (!out.status || !inMemory) return out;
  if (p.search) p.search->searchPlanned(out.rel, out.data);
  if (out.goes == RowOutcome::Goes::Writes) {
    out.content = keepOutOfMemory(p, out.data);
  }
  std::string().swap(out.data);
  return out;
}

// Works on the rows named, up to p.threads at a time, and hands back what
// each adds to the plan, in their order. The presets range from a few
// hundred KB to several MB, so the largest go first: taken in contract
// order, a core could be left with a large one alone at the end while the
// others idle. Nothing after the first row that failed is worked on; it
// would not be used.
std::vector<RowOutcome> planRowsSideBySide(const Planner& p, const std::vector<RowName>& names) {
  std::vector<RowOutcome> outcomes(names.size());
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return names[a].size > names[b].size; });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailed{names.size()};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const std::size_t i = order[k];
      if (i > firstFailed.load()) continue;
      outcomes[i] = planRow(p, names[i]);
      if (!outcomes[i].status) {
        std::size_t seen = firstFailed.load();
        while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  const std::size_t threads = std::min(p.threads, names.size());
  platform::runSideBySide(threads > 1 ? threads - 1 : 0, work);
  return outcomes;
}

// The rows are named in contract order up to the first that cannot be,
// worked on side by side, then added to the plan in contract order up to the
// first failure. The plan, its lines and its error are so the same for any
// number of threads, and a plan holds in memory only the rows being worked
// on, whatever the size of the mod's presets.
Status planContractRows(Planner& p) {
  std::vector<RowName> names;
  for (const contractEntry& row : sharedJSONContract) {
    names.push_back(nameContractRow(p, row));
    if (!names.back().rel) break;
  }
  for (RowOutcome& out : planRowsSideBySide(p, names)) {
    if (!out.status) return out.status;
    if (!out.source.empty()) p.plan.SourceDigests[out.source] = std::move(out.sourceDigest);
    if (out.snapshot) p.plan.Before[out.rel] = std::move(*out.snapshot);
    if (out.goes == RowOutcome::Goes::Writes) {
      p.plan.Writes.push_back(PlannedWrite{out.rel, std::move(*out.content)});
    } else if (out.goes == RowOutcome::Goes::Deletes) {
      p.plan.Deletes.push_back(out.rel);
      p.givenBack.push_back(out.rel);
    }
    p.logs.push_back(std::move(out.line));
  }
  return {};
}

// Planned whether or not the target already holds these bytes: the verified
// write makes the file current either way.
Status planOwnedWrite(Planner& p, std::string_view source) {
  if (auto ok = safeRel(source); !ok) return ok;
  auto data = platform::readFile(path::joinRel(p.sourceRoot, source));
  if (!data) return std::unexpected(data.error());
  std::string digest = sha256Bytes(*data);
  auto rel = p.onDisk(source);
  if (!rel) return std::unexpected(rel.error());
  if (auto ok = recordSnapshot(p, *rel); !ok) return ok;
  if (p.search) p.search->searchPlanned(*rel, *data);
  PlannedBytes kept = PlannedBytes::keptOutOfMemory(p.keptIn, *data, digest);
  p.plan.SourceDigests[std::string(source)] = std::move(digest);
  p.plan.Writes.push_back(PlannedWrite{*rel, std::move(kept)});
  p.logs.push_back("OWNED WRITE " + *rel);
  return {};
}

// An owned file no area needs, which the mod had before the arrows came.
enum class OwnedBack {
  AsToday,  // no own version, or the file changed since by someone else
  Nothing,  // gone since, or the mod's own already
  Restore,  // still the payload's: the mod's own goes back, used or not
};

// An owned file the plan would delete, with its name on disk as resolving it
// answered (a failure is reported in the file's turn, after the lines of the
// files before it).

struct DeleteCandidate {
  std::string_view contractRel;
  Result<std::string> rel;
  int unit;
  std::size_t users = 0;  // files that still use it; only ever counted for one that exists
  const OwnVersion* own = nullptr;
  Result<OwnedBack> back = OwnedBack::AsToday;
  SnapshotEntry now;  // the file as it is, when it is restored
};

// Decided before the search for users: a file given back is the mod's, and
// what uses it does not keep the family's files of its unit.
void decideOwnedBack(const Planner& p, DeleteCandidate& c) {
  c.own = c.rel ? p.ownOf(c.contractRel) : nullptr;
  if (!c.own || !c.own->Existed) return;
  auto hash = readFileHash(path::joinRel(p.plan.DataRoot, *c.rel));
  if (!hash) {
    c.back = std::unexpected(hash.error());
    return;
  }
  if (!hash->Exists || hash->SHA256 == sha256Bytes(c.own->Bytes)) {
    c.back = OwnedBack::Nothing;
    return;
  }
  auto payload = readFileHash(path::joinRel(p.sourceRoot, c.contractRel));
  if (!payload) {
    c.back = std::unexpected(payload.error());
    return;
  }
  if (hash->SHA256 != payload->SHA256) return;
  c.back = OwnedBack::Restore;
  c.now = SnapshotEntry{true, hash->Size, hash->SHA256};
}

Status planOwnedDelete(Planner& p, const DeleteCandidate& c) {
  if (!c.rel) return std::unexpected(c.rel.error());
  const std::string& rel = *c.rel;
  const OwnVersion* own = c.own;
  if (!c.back) return std::unexpected(c.back.error());
  if (*c.back == OwnedBack::Nothing) return {};
  if (*c.back == OwnedBack::Restore) {
    p.plan.Before[rel] = c.now;
    p.plan.Writes.push_back(PlannedWrite{rel, keepOutOfMemory(p, own->Bytes)});
    p.logs.push_back(ownedRestoreLine(rel, own->Label));
    return {};
  }
  // Files of the mod still use it: deleting it would break them. It is not
  // touched, so it needs no snapshot (and is not read again).
  if (c.users > 0) {
    std::string why = "still used by " + std::to_string(c.users) + " files";
    if (!p.outsideLinks.empty()) {
      why += "; counted without being read, links out of the data folder:";
      for (const std::string& link : p.outsideLinks) why += " " + link;
    }
    p.logs.push_back("OWNED KEEP   " + rel + " (" + why + ")");
    return {};
  }
  auto hash = readFileHash(path::joinRel(p.plan.DataRoot, rel));
  if (!hash) return std::unexpected(hash.error());
  if (!hash->Exists) return {};
  p.plan.Before[rel] = SnapshotEntry{true, hash->Size, hash->SHA256};
  p.plan.Deletes.push_back(rel);
  if (own && !own->Existed) p.givenBack.push_back(rel);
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
  if (auto ok = planContractRows(p); !ok) return ok;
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
    decideOwnedBack(p, c);
    if (!c.back || *c.back != OwnedBack::AsToday) continue;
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
    p.search = &*search;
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
    // Every byte the search is handed has been: the rows and the owned
    // writes are planned. The mod's own files given back below name nothing
    // that keeps the family's files.
    p.search = nullptr;
    auto counts = search->counts();
    if (!counts) return std::unexpected(counts.error());
    for (std::size_t i = 0; i < of.size(); ++i) of[i]->users = (*counts)[i];
    p.outsideLinks = search->outsideLinks();
  }
  for (const DeleteCandidate& c : deletes) {
    if (auto ok = planOwnedDelete(p, c); !ok) return ok;
  }
  if (p.givenBack.empty()) return {};
  auto emptied = foldersLeftEmpty(p.plan.DataRoot, p.givenBack, p.plan.Deletes);
  if (!emptied) return std::unexpected(emptied.error());
  p.plan.EmptiedFolders = std::move(*emptied);
  return {};
}

}  // namespace

PlanResult BuildInstallPlan(std::string_view sourceRoot, std::string_view targetRoot,
                            const InstallOptions& options, unsigned threads,
                            const OwnVersions* own) {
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
  Planner planner{sourceRoot, plan, result.logs, {}, threads > 0 ? threads : platform::processorCount()};
  planner.own = own;
  if (auto ok = planAll(planner); !ok) {
    result.plan = std::unexpected(ok.error());
    return result;
  }
  result.plan = std::move(plan);
  return result;
}

}  // namespace vorn
