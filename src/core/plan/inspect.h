// What a target holds of the arrow family, seen from a payload: each area's
// state, the owned files, and whether installing again with the switches
// found would change any bytes. Reads only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/payload/contract.h"

namespace vorn {

enum class AreaState {
  Off,      // no family entity and no owned file of the area
  On,       // every preset as the payload's merge leaves it, owned files equal
  Partial,  // some of it
  Stale,    // family entities or owned files, but not this payload's
};
enum class OwnedState { Equal, Different, Missing };

struct OwnedFileState {
  std::string Rel;  // as the contract spells it
  OwnedState State = OwnedState::Missing;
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
};

// sourceRoot: the payload's data folder; dataRoot: the target's.
[[nodiscard]] Result<TargetInspection> InspectTarget(std::string_view sourceRoot,
                                                     std::string_view dataRoot);

std::string_view areaStateName(AreaState state);  // "on", "off", "partial", "stale"
std::string_view ownedStateName(OwnedState state);  // "equal", "different", "missing"

}  // namespace vorn
