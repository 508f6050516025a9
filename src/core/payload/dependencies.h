// Keeps a preset file's "dependencies" lists in step with its entities.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/json/json.h"

namespace vorn {

using RefSet = std::unordered_set<std::string>;  // normGamePath form

void ensureDependency(Value& root, std::string_view key, std::string_view path);
void ensureDepsForEntity(Value& root, const Value& entity);
void entityDependencyRefs(const Value& entity, RefSet& particles, RefSet& prefabs);
// Returns whether any record was dropped.
bool pruneOwnedDependencies(Value& root, const RefSet& removedParticles,
                            const RefSet& removedPrefabs, const Array& remaining);

}  // namespace vorn
