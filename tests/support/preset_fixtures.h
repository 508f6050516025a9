// Generated target preset files shaped like the ones players have: the game's
// entities, other mods' entities (some of them deliberately close to ours),
// an older install of the arrow family in the middle of the list, and the
// hand-edited layout that mod authors leave behind (comments, a byte order
// mark, trailing commas, CRLF line ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/contract.h"
#include "core/json/json.h"

namespace testsupport {

struct TargetFixture {
  std::string text;  // the file's bytes
  // Every element of the entity list that is not the family's, in order, as
  // strict JSON text; the family's entities are decided by construction, not
  // by the rules under test.
  std::vector<std::string> nonFamily;
  std::size_t familyCount = 0;
};

// The same row and seed always give the same bytes.
TargetFixture generateTargetPreset(const vorn::contractEntry& row, uint32_t seed);

// Parses JSON text that a test wrote itself; a failure fails the test and
// gives null.
vorn::Value parseValue(std::string_view text);
// The writer's document form, so values compare as whole texts.
std::string docOf(const vorn::Value& value);
// The preset with a member added to each of the family's entities: what
// another version of the payload would have shipped.
std::string withFamilyEntitiesEdited(std::string_view text, const vorn::contractEntry& row);

}  // namespace testsupport
