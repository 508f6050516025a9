#include "core/plan/inspect.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>

#include "core/files/digest.h"
#include "core/json/json.h"
#include "core/payload/ownership.h"
#include "core/plan/letter_case.h"
#include "core/plan/plan.h"
#include "core/plan/target.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vorn {
namespace path = platform::path;

namespace {

// Every entity of the family names one of these, in any letter case: the
// arrow particles, the retired arrow, or the bridge prefab (in its path or
// its entity's name). A preset without any of them, without a \u escape that
// could spell one and without the one letter whose lower case is an ASCII
// letter of them (U+0130, dotted capital I), holds none of the family, and is
// known so without parsing it: a player's presets run to megabytes, and
// parsing them is most of what a plan costs.
constexpr std::string_view kFamilyMarks[] = {"directionarrows_", "arrow_up.particles",
                                             "riverflame_bridge"};

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Each mark holds one underscore: the text is searched for underscores (a
// fast byte search) and the marks compared around each, in any letter case.
bool mayHoldFamily(std::string_view text) {
  if (text.find("\\u") != std::string_view::npos || text.find("\xC4\xB0") != std::string_view::npos) {
    return true;
  }
  for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    for (std::string_view mark : kFamilyMarks) {
      const std::size_t before = mark.find('_');
      if (at < before) continue;
      const std::string_view here = text.substr(at - before, mark.size());
      if (here.size() == mark.size() &&
          std::equal(here.begin(), here.end(), mark.begin(), [](char a, char m) { return foldAscii(a) == m; })) {
        return true;
      }
    }
  }
  return false;
}

enum class RowState { Absent, Exact, Differs };

struct PresetRow {
  const contractEntry* entry = nullptr;
  std::string rel;  // its name on disk
  bool mayHold = false;
  RowState state = RowState::Absent;
  // The install's write holds the same document: the same bytes, or only
  // another layout (the payload's preset copied as shipped into a mod
  // without that preset is written back in the writer's layout, which
  // changes nothing the game reads).
  bool sameDocument = false;
};

struct OwnedCheck {
  std::string_view contractRel;
  std::string rel;  // its name on disk
  bool exists = false;
  OwnedState state = OwnedState::Missing;
};

Result<std::optional<std::string>> readIfThere(std::string_view dataRoot, std::string_view rel) {
  auto read = platform::readFile(path::joinRel(dataRoot, rel));
  if (read) return std::optional<std::string>(std::move(*read));
  if (read.error().notFound) return std::optional<std::string>();
  return wrap("read target " + std::string(rel) + ": ", read.error());
}

bool holdsFamily(const Value& root, const contractEntry& row) {
  const Array* entities = asArray(member(root, "entities"));
  return entities && std::ranges::any_of(*entities, [&](const Value& e) {
           return asObject(e) && shouldRemoveTargetEntity(e, row);
         });
}

const PlannedWrite* writeOf(const InstallPlan& plan, std::string_view rel) {
  auto it = std::ranges::find_if(plan.Writes, [&](const PlannedWrite& w) { return w.Rel == rel; });
  return it == plan.Writes.end() ? nullptr : &*it;
}

// The writes whose file on disk already holds their bytes. Only a file of
// the write's size, as the plan's snapshot found it, is looked at: its
// digest there is the one the plan took of the file it read, and the write's
// is the one of its new content, so no byte is read again.
using HeldWrites = std::unordered_set<std::string>;

HeldWrites writesHeldAlready(const InstallPlan& plan) {
  HeldWrites rels;
  for (const PlannedWrite& w : plan.Writes) {
    auto before = plan.Before.find(w.Rel);
    if (before != plan.Before.end() && before->second.Exists && before->second.Size == int64_t(w.Data.size()) &&
        before->second.SHA256 == w.Data.sha256()) {
      rels.insert(w.Rel);
    }
  }
  return rels;
}

// Whether the target already holds the bytes of a write.
bool holdsAlready(const InstallPlan&, const HeldWrites& held, const PlannedWrite& w) {
  return held.contains(w.Rel);
}

// A preset that may hold the family, decided against the merge an install
// of its area would write. The merge's bytes are the parsed file written
// back with the payload's entities in their place, so a preset whose
// family entities already stand there writes back as itself, however its
// own bytes were laid out. A preset the install would give other bytes is
// read again: that is the rare one, after an update of the base mod.
Status decidePreset(PresetRow& row, std::string_view dataRoot, const InstallPlan& plan,
                    const HeldWrites& digests) {
  const PlannedWrite* write = writeOf(plan, row.rel);
  if (write && holdsAlready(plan, digests, *write)) {
    row.state = RowState::Exact;
    row.sameDocument = true;
    return {};
  }
  auto bytes = readIfThere(dataRoot, row.rel);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) {
    row.state = RowState::Absent;
    return {};
  }
  auto root = parseJSONC(**bytes);
  if (!root) return wrap("target parse " + row.rel + ": ", root.error());
  if (!holdsFamily(*root, *row.entry)) {
    row.state = RowState::Absent;
    return {};
  }
  if (!write) {
    row.state = RowState::Differs;
    return {};
  }
  auto canonical = marshalJSON(*root);
  if (!canonical) return std::unexpected(canonical.error());
  row.sameDocument = *canonical == write->Data;
  row.state = row.sameDocument ? RowState::Exact : RowState::Differs;
  return {};
}

bool sameSwitches(const InstallOptions& a, const InstallOptions& b) {
  return std::ranges::all_of(optionKeys, [&](const OptionKey& k) { return a.*k.field == b.*k.field; });
}

Result<InstallPlan> planFor(std::string_view sourceRoot, std::string_view dataRoot,
                            const InstallOptions& switches) {
  auto built = BuildInstallPlan(sourceRoot, dataRoot, switches);
  return std::move(built.plan);
}

// An owned file against the payload's: through the plan when it writes the
// file, else by reading both.
Status decideOwned(OwnedCheck& o, std::string_view sourceRoot, std::string_view dataRoot,
                   const std::optional<InstallPlan>& plan, const HeldWrites& digests) {
  if (!o.exists) return {};
  if (const PlannedWrite* write = plan ? writeOf(*plan, o.rel) : nullptr) {
    o.state = holdsAlready(*plan, digests, *write) ? OwnedState::Equal : OwnedState::Different;
    return {};
  }
  auto target = readIfThere(dataRoot, o.rel);
  if (!target) return std::unexpected(target.error());
  auto payload = platform::readFile(path::joinRel(sourceRoot, o.contractRel));
  if (!payload) return wrap("read payload " + std::string(o.contractRel) + ": ", payload.error());
  o.state = !*target ? OwnedState::Missing : **target == *payload ? OwnedState::Equal : OwnedState::Different;
  return {};
}

// Writes that would give a file other bytes, and every delete.
std::vector<std::string> changesOf(const InstallPlan& plan, const HeldWrites& digests,
                                   const std::vector<PresetRow>& rows,
                                   const std::vector<OwnedCheck>& owned) {
  std::vector<std::string> changes;
  for (const PlannedWrite& w : plan.Writes) {
    auto row = std::ranges::find(rows, w.Rel, &PresetRow::rel);
    auto file = std::ranges::find(owned, w.Rel, &OwnedCheck::rel);
    const bool same = row != rows.end()    ? row->sameDocument
                      : file != owned.end() ? file->state == OwnedState::Equal
                                            : holdsAlready(plan, digests, w);
    if (!same) changes.push_back(w.Rel);
  }
  changes.insert(changes.end(), plan.Deletes.begin(), plan.Deletes.end());
  return changes;
}

// The label of the backup holding the mod's own version of an owned file
// that now holds other bytes; nullopt when it holds the mod's own, is gone,
// or the mod never had it.
std::optional<Result<std::string>> replacedBy(const OwnedCheck& o, std::string_view dataRoot,
                                              const OwnVersions* own) {
  if (!own || !o.exists) return std::nullopt;
  auto record = own->find(std::string(o.contractRel));
  if (record == own->end() || !record->second.Existed) return std::nullopt;
  auto now = readFileHash(path::joinRel(dataRoot, o.rel));
  if (!now) return Result<std::string>(wrap("read target " + o.rel + ": ", now.error()));
  if (!now->Exists || now->SHA256 == sha256Bytes(record->second.Bytes)) return std::nullopt;
  return Result<std::string>(record->second.Label);
}

// Whether an install with every area off leaves every file it changes, and
// every file the records name, as the mod's own version of it.
Result<bool> offGivesBack(std::string_view sourceRoot, std::string_view dataRoot, const OwnVersions& own,
                          LetterCaseResolver& cases) {
  auto built = BuildInstallPlan(sourceRoot, dataRoot, InstallOptions{}, 0, &own);
  if (!built.plan) return std::unexpected(built.plan.error());
  const InstallPlan& plan = *built.plan;
  std::unordered_set<std::string> recorded;
  for (const auto& [contractRel, version] : own) {
    auto rel = cases.resolve(dataRoot, contractRel);
    if (!rel) return std::unexpected(rel.error());
    recorded.insert(*rel);
    bool same = !version.Existed;
    if (const PlannedWrite* w = writeOf(plan, *rel)) {
      same = version.Existed && w->Data == version.Bytes;
    } else if (std::ranges::find(plan.Deletes, *rel) == plan.Deletes.end()) {
      auto now = readIfThere(dataRoot, *rel);
      if (!now) return std::unexpected(now.error());
      same = version.Existed ? *now == version.Bytes : !*now;
    }
    if (!same) return false;
  }
  auto unrecorded = [&](const std::string& rel) { return !recorded.contains(rel); };
  return std::ranges::none_of(plan.Writes, unrecorded, &PlannedWrite::Rel) &&
         std::ranges::none_of(plan.Deletes, unrecorded);
}

}  // namespace

std::string_view areaStateName(AreaState state) {
  switch (state) {
    case AreaState::On: return "on";
    case AreaState::Partial: return "partial";
    case AreaState::Stale: return "stale";
    case AreaState::Off: break;
  }
  return "off";
}

std::string_view ownedStateName(OwnedState state) {
  switch (state) {
    case OwnedState::Equal: return "equal";
    case OwnedState::Different: return "different";
    case OwnedState::Replaced: return "replaced";
    case OwnedState::Missing: break;
  }
  return "missing";
}

Result<TargetInspection> InspectTarget(std::string_view sourceRoot, std::string_view dataRoot,
                                       const OwnVersions* own) {
  auto abs = platform::absolutePath(dataRoot);
  if (!abs) return std::unexpected(abs.error());
  if (auto ok = ValidateDataRoot(*abs); !ok) return std::unexpected(ok.error());
  TargetInspection view;
  view.DataRoot = std::move(*abs);
  LetterCaseResolver cases;

  std::vector<PresetRow> rows;
  for (const contractEntry& entry : sharedJSONContract) {
    auto rel = cases.resolve(view.DataRoot, entry.Path);
    if (!rel) return std::unexpected(rel.error());
    rows.push_back(PresetRow{&entry, std::move(*rel)});
  }
  // Only the marks are kept: the bytes go at once, so that a player's
  // megabytes of presets are not held through the plan. The presets are
  // read and searched side by side; the first failure in contract order is
  // the one reported.
  std::vector<Status> reads(rows.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < rows.size();) {
      auto bytes = readIfThere(view.DataRoot, rows[i].rel);
      if (!bytes) {
        reads[i] = std::unexpected(bytes.error());
      } else {
        rows[i].mayHold = *bytes && mayHoldFamily(**bytes);
      }
    }
  };
  platform::runSideBySide(std::min<std::size_t>(platform::processorCount(), rows.size()) - 1, work);
  for (const Status& read : reads) {
    if (!read) return std::unexpected(read.error());
  }
  std::vector<OwnedCheck> owned;
  std::vector<std::string_view> ownedRels(ownedArrowAssets.begin(), ownedArrowAssets.end());
  ownedRels.insert(ownedRels.end(), ownedBridgeFiles.begin(), ownedBridgeFiles.end());
  for (std::string_view contractRel : ownedRels) {
    auto rel = cases.resolve(view.DataRoot, contractRel);
    if (!rel) return std::unexpected(rel.error());
    auto st = platform::stat(path::joinRel(view.DataRoot, *rel));
    if (!st && !st.error().notFound) return wrap("read target " + *rel + ": ", st.error());
    owned.push_back(OwnedCheck{contractRel, std::move(*rel), bool(st)});
  }
  const std::string_view riverOption =
      std::ranges::find(sharedJSONContract, std::string_view("bridge"), &contractEntry::Kind)->Option;
  // The arrow art serves every area and says nothing of which are installed;
  // a bridge prefab is the river's own.
  auto isBridge = [](std::string_view contractRel) {
    return std::ranges::find(ownedBridgeFiles, contractRel) != ownedBridgeFiles.end();
  };
  auto areaOwns = [&](std::string_view option, std::string_view contractRel) {
    return !isBridge(contractRel) || option == riverOption;
  };

  // An area with anything of the family in it is installed again.
  InstallOptions planned;
  for (const OptionKey& k : optionKeys) {
    const bool inPresets = std::ranges::any_of(rows, [&](const PresetRow& r) {
      return r.entry->Option == k.key && r.mayHold;
    });
    const bool inOwnFiles = std::ranges::any_of(owned, [&](const OwnedCheck& o) {
      return o.exists && isBridge(o.contractRel) && areaOwns(k.key, o.contractRel);
    });
    planned.*k.field = inPresets || inOwnFiles;
  }
  std::optional<InstallPlan> plan;
  HeldWrites digests;
  if (planned.AnyEnabled()) {
    auto built = planFor(sourceRoot, view.DataRoot, planned);
    if (!built) return std::unexpected(built.error());
    plan = std::move(*built);
    digests = writesHeldAlready(*plan);
  }
  for (PresetRow& row : rows) {
    if (!row.mayHold) continue;
    if (auto ok = decidePreset(row, view.DataRoot, *plan, digests); !ok) return std::unexpected(ok.error());
  }
  for (OwnedCheck& o : owned) {
    if (auto ok = decideOwned(o, sourceRoot, view.DataRoot, plan, digests); !ok) return std::unexpected(ok.error());
    view.Owned.push_back(OwnedFileState{std::string(o.contractRel), o.state});
    if (auto replaced = replacedBy(o, view.DataRoot, own)) {
      if (!*replaced) return std::unexpected(replaced->error());
      view.Owned.back().State = OwnedState::Replaced;
      view.Owned.back().Backup = **replaced;
    }
  }
  if (own && !own->empty()) {
    auto whole = offGivesBack(sourceRoot, view.DataRoot, *own, cases);
    if (!whole) return std::unexpected(whole.error());
    view.OffGivesBack = *whole;
  }

  for (std::size_t i = 0; i < optionKeys.size(); ++i) {
    const std::string_view key = optionKeys[i].key;
    bool present = false, stale = false, whole = true;
    for (const PresetRow& r : rows) {
      if (r.entry->Option != key) continue;
      present = present || r.state != RowState::Absent;
      stale = stale || r.state == RowState::Differs;
      whole = whole && r.state == RowState::Exact;
    }
    for (const OwnedCheck& o : owned) {
      if (!areaOwns(key, o.contractRel)) continue;
      present = present || (isBridge(o.contractRel) && o.exists);
      stale = stale || o.state == OwnedState::Different;
      whole = whole && o.state == OwnedState::Equal;
    }
    view.Areas[i] = !present ? AreaState::Off
                    : stale  ? AreaState::Stale
                    : whole  ? AreaState::On
                             : AreaState::Partial;
    view.Switches.*optionKeys[i].field = present;
  }
  if (!view.Switches.AnyEnabled()) return view;
  // A preset that only named the family's files (the mod's own arrows may
  // play ours) put its area into the plan for nothing: plan again without it.
  if (!sameSwitches(planned, view.Switches)) {
    auto built = planFor(sourceRoot, view.DataRoot, view.Switches);
    if (!built) return std::unexpected(built.error());
    plan = std::move(*built);
    digests = writesHeldAlready(*plan);
  }
  view.Changes = changesOf(*plan, digests, rows, owned);
  return view;
}

}  // namespace vorn
