// Sample D2R mods to install into: every shared preset file shaped like the
// ones players have (other mods' entities, an older install of the family,
// hand-edited layout), plus a file of another mod that no install may touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/preset_fixtures.h"

namespace e2e {

inline constexpr char kForeignRel[] = "local/lng/strings/item-names.json";

struct SampleMod {
  std::string modRoot;   // what a player types: the mod's own folder
  std::string dataRoot;  // <modRoot>\<name>.mpq\data
  // Per row of the preset contract: the elements that are not the family's.
  std::vector<std::vector<std::string>> nonFamily;
};

// Writes the mod under modRoot. With bytesPerPreset, each preset file is grown
// with more of other mods' entities to about that size.
SampleMod makeSampleMod(const std::string& modRoot, uint32_t seed,
                        std::size_t bytesPerPreset = 0);

// Every file under root by relative path, with its bytes.
std::map<std::string, std::string> readTree(const std::string& root);

// The entity elements of a preset file, each in the writer's document form.
std::vector<std::string> entitiesOf(const std::string& presetPath);

}  // namespace e2e
