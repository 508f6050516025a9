// The built-in contract: every file the installer may read from its source or
// change in a target, the five area switches, and the two path rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn {

inline constexpr std::string_view kAppVersion = "1.1.1";
inline constexpr std::string_view kFamilyId = "orlank.vorn_arrow.mpq.rodovedez";

struct contractEntry {
  std::string_view Path;
  std::string_view Kind;  // "owned-glow", "bridge" or "halls"
  std::string_view Mode;  // "append" or "prepend"
  std::span<const int64_t> OwnedIDs;
  int BridgeIndex = 0;
  std::string_view Option;
};

extern const std::array<contractEntry, 19> sharedJSONContract;
extern const std::array<std::string_view, 8> ownedArrowAssets;
extern const std::array<std::string_view, 4> ownedBridgeFiles;
extern const std::array<std::string_view, 2> retiredArrowFiles;

// Union of the 19 preset paths, the arrow assets and the bridge files, each
// once, ascending by byte value (31 paths).
std::vector<std::string> allContractFiles();

struct InstallOptions {
  bool Act1CatacombsWaypoint = false;
  bool Act3Durance = false;
  bool Act4RiverOfFlame = false;
  bool Act5HallsOfPain = false;
  bool Act5WorldstoneKeep = false;

  static InstallOptions allOn() { return {true, true, true, true, true}; }
  // The switch whose option key equals key exactly; false for any other key.
  bool Enabled(std::string_view key) const;
  bool AnyEnabled() const;
};

struct OptionKey {
  std::string_view key;
  bool InstallOptions::*field;
};
extern const std::array<OptionKey, 5> optionKeys;  // field order

// Refuses empty, absolute and escaping relative paths.
[[nodiscard]] Status safeRel(std::string_view rel);
// Absolute, cleaned by the platform's rules, and in Unicode lower case where
// the file system ignores letter case (Windows); "." when no absolute form
// can be made.
std::string canonicalPath(std::string_view path);

}  // namespace vorn
