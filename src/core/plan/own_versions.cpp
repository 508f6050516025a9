#include "core/plan/own_versions.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/files/digest.h"
#include "core/json/json.h"
#include "core/payload/merge.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

const contractEntry* presetRow(std::string_view contractRel) {
  auto row = std::ranges::find(sharedJSONContract, contractRel, &contractEntry::Path);
  return row == sharedJSONContract.end() ? nullptr : &*row;
}

bool isOwnedFile(std::string_view contractRel) {
  return std::ranges::find(ownedArrowAssets, contractRel) != ownedArrowAssets.end() ||
         std::ranges::find(ownedBridgeFiles, contractRel) != ownedBridgeFiles.end();
}

std::optional<std::string> documentOf(std::string_view text) {
  auto parsed = parseJSONC(text);
  if (!parsed) return std::nullopt;
  auto written = marshalJSON(*parsed);
  if (!written) return std::nullopt;
  return std::move(*written);
}

}  // namespace

std::vector<std::string_view> ownVersionFiles(const InstallOptions& options) {
  std::vector<std::string_view> files;
  for (const contractEntry& row : sharedJSONContract) {
    if (!options.Enabled(row.Option)) files.push_back(row.Path);
  }
  if (!options.AnyEnabled()) files.insert(files.end(), ownedArrowAssets.begin(), ownedArrowAssets.end());
  if (!options.Act4RiverOfFlame) files.insert(files.end(), ownedBridgeFiles.begin(), ownedBridgeFiles.end());
  return files;
}

std::optional<bool> holdsFamilyWork(std::string_view contractRel, std::string_view bytes,
                                    std::string_view payloadDigest) {
  if (const contractEntry* row = presetRow(contractRel)) {
    // The smart disable finds exactly the entities an install would take
    // out again; a copy it leaves as it is holds none of them.
    auto cleaned = smartDisableJSON(bytes, *row);
    if (!cleaned) return std::nullopt;
    return cleaned->changed;
  }
  // A bridge prefab lives in the family's own folder under the family's own
  // name: whatever its bytes, it is an older payload's, never the mod's.
  if (std::ranges::find(ownedBridgeFiles, contractRel) != ownedBridgeFiles.end()) return true;
  if (isOwnedFile(contractRel)) return sha256Bytes(bytes) == payloadDigest;
  return std::nullopt;
}

bool sameData(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto da = documentOf(a);
  auto db = da ? documentOf(b) : std::nullopt;
  return da && db && *da == *db;
}

Result<OffPreset> offPresetOutcome(const OwnVersion* own, std::string_view cleaned,
                                   std::string_view current, std::string_view payload,
                                   const contractEntry& row) {
  if (!own) return OffPreset::AsToday;
  if (own->Existed) {
    if (current == own->Bytes) return OffPreset::AsToday;
    // Only the family's work went since the backup: the mod's own bytes say
    // the same, in the layout its author (and its update tool) knows. An
    // install and a disable can leave records of their own behind (an empty
    // dependency list the mod's file did not have), so the mod's own version
    // taken through the same round counts as unchanged too.
    if (sameData(cleaned, own->Bytes)) return OffPreset::Restore;
    auto merged = smartMergeJSON(own->Bytes, payload, row);
    if (!merged) return OffPreset::AsToday;
    auto round = smartDisableJSON(*merged, row);
    if (!round) return OffPreset::AsToday;
    return sameData(cleaned, round->data) ? OffPreset::Restore : OffPreset::AsToday;
  }
  // The mod had no such file: it goes when nothing but what this installer
  // made is in it, which is the payload's preset without the family.
  auto made = smartDisableJSON(payload, row);
  if (!made) return wrap("disable cleanup payload " + std::string(row.Path) + ": ", made.error());
  return sameData(cleaned, made->data) ? OffPreset::Delete : OffPreset::AsToday;
}

std::string offRestoreLine(std::string_view rel, std::string_view label) {
  return "OFF RESTORE " + std::string(rel) + " (the mod's own, from " + std::string(label) + ")";
}

std::string offDeleteLine(std::string_view rel) {
  return "OFF DELETE  " + std::string(rel) + " (made by this installer)";
}

std::string ownedRestoreLine(std::string_view rel, std::string_view label) {
  return "OWNED RESTORE " + std::string(rel) + " (the mod's own, from " + std::string(label) + ")";
}

Result<std::vector<std::string>> foldersLeftEmpty(std::string_view dataRoot,
                                                  const std::vector<std::string>& from,
                                                  const std::vector<std::string>& deleted) {
  // A folder is left empty when everything in it goes: the files deleted and
  // the folders below it left empty. Deepest first, so each is decided after
  // the folders inside it.
  auto depth = [](const std::string& rel) { return std::ranges::count(rel, '/'); };
  auto byDepth = [&](const std::string& a, const std::string& b) {
    return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
  };
  std::set<std::string, decltype(byDepth)> candidates(byDepth);
  for (const std::string& rel : from) {
    for (std::size_t at = rel.rfind('/'); at != std::string::npos && at > 0; at = rel.rfind('/', at - 1)) {
      candidates.insert(rel.substr(0, at));
    }
  }
  std::unordered_set<std::string> going(deleted.begin(), deleted.end());
  std::vector<std::string> empty;
  for (const std::string& folder : candidates) {
    auto entries = platform::listDir(path::joinRel(dataRoot, folder));
    if (!entries) {
      if (entries.error().notFound) continue;
      return wrap("list target " + folder + ": ", entries.error());
    }
    const bool allGo = std::ranges::all_of(*entries, [&](const platform::DirEntry& e) {
      return going.contains(folder + "/" + e.name);
    });
    if (!allGo) continue;
    empty.push_back(folder);
    going.insert(folder);
  }
  return empty;
}

}  // namespace vorn
