// What a target holds of the arrow family, seen from a payload: each area's
// state, the owned files, and whether installing again with the switches
// found would change any bytes. Reads only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/payload/contract.h"
#include "core/plan/own_versions.h"

namespace vorn {

enum class AreaState {
  Off,      // no family entity and no owned file of the area
  On,       // every preset as the payload's merge leaves it, owned files equal
  Partial,  // some of it
  Stale,    // family entities or owned files, but not this payload's
};
// Replaced: the file holds other bytes than the mod's own version of it,
// which a backup keeps.
enum class OwnedState { Equal, Different, Missing, Replaced };

struct OwnedFileState {
  std::string Rel;  // as the contract spells it
  OwnedState State = OwnedState::Missing;
  std::string Backup;  // Replaced: the label of the backup that holds the mod's own
};

struct TargetInspection {
  std::string DataRoot;
  std::array<AreaState, 5> Areas{};  // in optionKeys order
  std::vector<OwnedFileState> Owned;  // arrow assets, then bridge files
  // The switches an install of the same areas uses: every area not off.
  InstallOptions Switches;
  // The target files such an install would give other bytes or delete, as
  // named on disk; empty when no area is on (nothing to install again).
  std::vector<std::string> Changes;
  // Whether turning every area off gives back every file the arrows changed
  // as the mod had it; nullopt without the mod's own versions to tell.
  std::optional<bool> OffGivesBack;
};

// sourceRoot: the payload's data folder; dataRoot: the target's; own: the
// mod's own versions of every contract file, read by the caller from the
// backup store (see ownVersionFiles with every area off).
[[nodiscard]] Result<TargetInspection> InspectTarget(std::string_view sourceRoot,
                                                     std::string_view dataRoot,
                                                     const OwnVersions* own = nullptr);

std::string_view areaStateName(AreaState state);  // "on", "off", "partial", "stale"
std::string_view ownedStateName(OwnedState state);  // "equal", "different", "missing", "replaced"

}  // namespace vorn
