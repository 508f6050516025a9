#include "core/payload/contract.h"

#include <algorithm>

#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace {

// Ids are 64-bit on purpose: 9999996974 does not fit in 32 bits.
constexpr int64_t kCatewayIDs[] = {1998401101, 1998401102};
constexpr int64_t kCatnwayIDs[] = {1998401103, 1998401104};
constexpr int64_t kCatswayIDs[] = {1998401105, 1998401106};
constexpr int64_t kCatwwayIDs[] = {1998401107, 1998401108};
// One id shared by the four Durance and the four Worldstone Keep files.
constexpr int64_t kWarpIDs[] = {9999996974};

constexpr std::string_view kAct1 = "act1CatacombsWaypoint";
constexpr std::string_view kAct3 = "act3Durance";
constexpr std::string_view kAct4 = "act4RiverOfFlame";
constexpr std::string_view kHalls = "act5HallsOfPain";
constexpr std::string_view kAct5 = "act5WorldstoneKeep";

}  // namespace

const std::array<contractEntry, 19> sharedJSONContract = {{
    {"hd/env/preset/act1/catacomb/cateway.json", "owned-glow", "prepend", kCatewayIDs, 0, kAct1},
    {"hd/env/preset/act1/catacomb/catnway.json", "owned-glow", "prepend", kCatnwayIDs, 0, kAct1},
    {"hd/env/preset/act1/catacomb/catsway.json", "owned-glow", "prepend", kCatswayIDs, 0, kAct1},
    {"hd/env/preset/act1/catacomb/catwway.json", "owned-glow", "prepend", kCatwwayIDs, 0, kAct1},
    {"hd/env/preset/act3/travincal/mephewarp.json", "owned-glow", "prepend", kWarpIDs, 0, kAct3},
    {"hd/env/preset/act3/travincal/mephnwarp.json", "owned-glow", "prepend", kWarpIDs, 0, kAct3},
    {"hd/env/preset/act3/travincal/mephswarp.json", "owned-glow", "prepend", kWarpIDs, 0, kAct3},
    {"hd/env/preset/act3/travincal/mephwwarp.json", "owned-glow", "prepend", kWarpIDs, 0, kAct3},
    {"hd/env/preset/act4/diab/bridge1.json", "bridge", "append", {}, 1, kAct4},
    {"hd/env/preset/act4/diab/bridge2.json", "bridge", "append", {}, 2, kAct4},
    {"hd/env/preset/act4/diab/bridge3.json", "bridge", "append", {}, 3, kAct4},
    {"hd/env/preset/act4/diab/bridge4.json", "bridge", "append", {}, 4, kAct4},
    {"hd/env/preset/expansion/wildtemple/tempnwway.json", "halls", "prepend", {}, 0, kHalls},
    {"hd/env/preset/expansion/wildtemple/tempseway.json", "halls", "prepend", {}, 0, kHalls},
    {"hd/env/preset/expansion/wildtemple/tempswway.json", "halls", "prepend", {}, 0, kHalls},
    {"hd/env/preset/expansion/baallair/baaleway.json", "owned-glow", "prepend", kWarpIDs, 0, kAct5},
    {"hd/env/preset/expansion/baallair/baalnway.json", "owned-glow", "prepend", kWarpIDs, 0, kAct5},
    {"hd/env/preset/expansion/baallair/baalsway.json", "owned-glow", "prepend", kWarpIDs, 0, kAct5},
    {"hd/env/preset/expansion/baallair/baalwway.json", "owned-glow", "prepend", kWarpIDs, 0, kAct5},
}};

const std::array<std::string_view, 8> ownedArrowAssets = {
    "hd/directionarrows/particles/directionarrows_0045.particles",
    "hd/directionarrows/particles/directionarrows_0135.particles",
    "hd/directionarrows/particles/directionarrows_0225.particles",
    "hd/directionarrows/particles/directionarrows_0315.particles",
    "hd/directionarrows/textures/directionarrows_0045.texture",
    "hd/directionarrows/textures/directionarrows_0135.texture",
    "hd/directionarrows/textures/directionarrows_0225.texture",
    "hd/directionarrows/textures/directionarrows_0315.texture",
};

const std::array<std::string_view, 4> ownedBridgeFiles = {
    "hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge1.json",
    "hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json",
    "hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge3.json",
    "hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge4.json",
};

const std::array<std::string_view, 2> retiredArrowFiles = {
    "hd/vfx/vorn/arrow/arrow_up.particles",
    "hd/vfx/vorn/arrow/arrow_up.texture",
};

const std::array<OptionKey, 5> optionKeys = {{
    {kAct1, &InstallOptions::Act1CatacombsWaypoint},
    {kAct3, &InstallOptions::Act3Durance},
    {kAct4, &InstallOptions::Act4RiverOfFlame},
    {kHalls, &InstallOptions::Act5HallsOfPain},
    {kAct5, &InstallOptions::Act5WorldstoneKeep},
}};

std::vector<std::string> allContractFiles() {
  std::vector<std::string> files;
  files.reserve(sharedJSONContract.size() + ownedArrowAssets.size() + ownedBridgeFiles.size());
  for (const contractEntry& row : sharedJSONContract) files.emplace_back(row.Path);
  for (std::string_view p : ownedArrowAssets) files.emplace_back(p);
  for (std::string_view p : ownedBridgeFiles) files.emplace_back(p);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

bool InstallOptions::Enabled(std::string_view key) const {
  for (const OptionKey& option : optionKeys) {
    if (option.key == key) return this->*option.field;
  }
  return false;
}

bool InstallOptions::AnyEnabled() const {
  return std::ranges::any_of(optionKeys,
                             [this](const OptionKey& option) { return this->*option.field; });
}

Status safeRel(std::string_view rel) {
  if (rel.empty()) return fail("empty relative path");
  // The Windows rules apply on every flavour: relative paths come from the
  // contract and from backup manifests, which a Windows program wrote, and a
  // path accepted here must stay inside its root wherever it is joined.
  // Besides "C:\x" and "\\host", a drive-relative "C:x" names a place on
  // another drive's current folder (or an alternate stream once joined), so
  // any path with a drive letter is refused.
  const bool drive = rel.size() >= 2 && rel[1] == ':' &&
                     ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'));
  const bool twoSeparators =
      rel.size() >= 2 && winpath::isSeparator(rel[0]) && winpath::isSeparator(rel[1]);
  if (drive || twoSeparators) {
    return fail("absolute path is not allowed: " + std::string(rel));
  }
  std::string slashed(rel);
  std::ranges::replace(slashed, '/', '\\');
  const std::string cleaned = winpath::clean(slashed);
  // A lone separator is the root itself, just like ".".
  if (cleaned == "." || cleaned == ".." || cleaned == "\\" || cleaned.starts_with("..\\")) {
    return fail("unsafe relative path: " + std::string(rel));
  }
  return {};
}

std::string canonicalPath(std::string_view path) {
  Result<std::string> abs = platform::absolutePath(path);
  if (!abs) return ".";
  std::string cleaned = platform::path::clean(*abs);
  // Where the file system tells letter cases apart, "mods/MyMod" and
  // "mods/mymod" are two folders, and two targets with their own locks,
  // journals and backups. Names inside a data folder are matched in any
  // case before they get here (LetterCaseResolver), as the game finds them.
  if (platform::path::kCaseSensitiveNames) return cleaned;
  return toLowerUnicode(cleaned);
}

}  // namespace vorn
