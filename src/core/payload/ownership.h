// Which entities of a shared preset file belong to the Vorn arrow family.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/payload/contract.h"
#include "core/json/json.h"

namespace vorn {

// The two component types that name files: an effect playing a particle
// file, and a placed prefab (itself a JSON file).
inline constexpr std::string_view kVfxComponent = "VfxDefinitionComponent";
inline constexpr std::string_view kPrefabComponent = "PrefabPlacementDefinitionComponent";

// Comparison form of a game path: trimmed, forward slashes, no leading "./",
// no doubled slashes, lower case.
std::string normGamePath(std::string_view path);
// The same form written into out, reusing its storage (for hot loops).
void normGamePath(std::string_view path, std::string& out);

// First component of the entity that is an object with "type" == type.
const Value* componentByType(const Value& entity, std::string_view type);
bool isRouteArrow(const Value& entity);

using IdSet = std::unordered_set<int64_t>;
IdSet idSet(std::span<const int64_t> ids);

// The payload's own owned entity objects, in payload order (not copies).
[[nodiscard]] Result<std::vector<const Value*>> payloadOwnedEntities(const Value& payloadRoot,
                                                                     const contractEntry& row);
bool shouldRemoveTargetEntity(const Value& entity, const contractEntry& row);
// The same, normalising paths in scratch, which the caller keeps across a
// file's entities. (Not a buffer per thread: per-thread objects with
// destructors go through the threads runtime that the program's own
// threads keep out of, and on Windows they corrupted the heap.)
bool shouldRemoveTargetEntity(const Value& entity, const contractEntry& row, std::string& scratch);

}  // namespace vorn
