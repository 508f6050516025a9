#include "core/payload/dependencies.h"

#include "core/payload/ownership.h"

namespace vorn {

namespace {

constexpr std::string_view kParticles = "particles";
constexpr std::string_view kJson = "json";

// Calls fn(listKey, path) for each component that feeds a dependency list,
// with the path as the entity spells it.
template <class Fn>
void forEachDependencyPath(const Value& entity, Fn&& fn) {
  const Array* components = asArray(member(entity, "components"));
  if (!components) return;
  for (const Value& component : *components) {
    if (!asObject(component)) continue;
    std::string_view type = strOf(member(component, "type"));
    if (type == kVfxComponent) {
      fn(kParticles, strOf(member(component, "filename")));
    } else if (type == kPrefabComponent) {
      fn(kJson, strOf(member(component, "prefab")));
    }
  }
}

// Drops the records named only by removed entities. A record without a text
// path normalises to "", which no set holds, so it always stays.
bool pruneList(Object& deps, std::string_view key, const RefSet& removed, const RefSet& used) {
  Value* slot = deps.find(key);
  Array* list = slot ? asArray(*slot) : nullptr;
  if (!list) return false;
  Array kept;
  kept.reserve(list->size());
  bool dropped = false;
  std::string path;
  for (Value& record : *list) {
    if (asObject(record)) {
      normGamePath(strOf(member(record, "path")), path);
      if (removed.contains(path) && !used.contains(path)) {
        dropped = true;
        continue;
      }
    }
    kept.push_back(std::move(record));
  }
  *list = std::move(kept);
  return dropped;
}

}  // namespace

void ensureDependency(Value& root, std::string_view key, std::string_view path) {
  if (path.empty()) return;
  Object* rootObject = asObject(root);
  if (!rootObject) return;
  Value* deps = rootObject->find("dependencies");
  if (!deps || !asObject(*deps)) deps = &rootObject->set("dependencies", Value::makeObject());
  Object& lists = *asObject(*deps);

  std::string wanted = normGamePath(path);
  Value* list = lists.find(key);
  if (list && asArray(*list)) {
    for (const Value& record : *asArray(*list)) {
      if (asObject(record) && normGamePath(strOf(member(record, "path"))) == wanted) return;
    }
  } else {
    list = &lists.set(key, Value::makeArray());
  }
  // The record keeps the caller's spelling: the game reads it, not us.
  Object record;
  record.set("path", Value::makeString(std::string(path)));
  asArray(*list)->push_back(Value::makeObject(std::move(record)));
}

void ensureDepsForEntity(Value& root, const Value& entity) {
  if (!asObject(entity)) return;
  forEachDependencyPath(entity, [&](std::string_view key, std::string_view path) {
    ensureDependency(root, key, path);
  });
}

void entityDependencyRefs(const Value& entity, RefSet& particles, RefSet& prefabs) {
  forEachDependencyPath(entity, [&](std::string_view key, std::string_view path) {
    std::string norm = normGamePath(path);
    if (norm.empty()) return;
    (key == kParticles ? particles : prefabs).insert(std::move(norm));
  });
}

bool pruneOwnedDependencies(Value& root, const RefSet& removedParticles,
                            const RefSet& removedPrefabs, const Array& remaining) {
  // The still-used sets are only ever asked about removed paths, so only
  // those are collected: a large file's remaining entities then cost one
  // normalisation each and no set insertions.
  RefSet usedParticles;
  RefSet usedPrefabs;
  std::string norm;
  for (const Value& entity : remaining) {
    if (!asObject(entity)) continue;
    forEachDependencyPath(entity, [&](std::string_view key, std::string_view path) {
      bool particle = key == kParticles;
      const RefSet& removed = particle ? removedParticles : removedPrefabs;
      if (removed.empty()) return;
      normGamePath(path, norm);
      if (!norm.empty() && removed.contains(norm)) (particle ? usedParticles : usedPrefabs).insert(norm);
    });
  }
  Value* deps = asObject(root) ? asObject(root)->find("dependencies") : nullptr;
  Object* lists = deps ? asObject(*deps) : nullptr;
  if (!lists) return false;
  bool dropped = pruneList(*lists, kParticles, removedParticles, usedParticles);
  // Evaluated separately so that a drop in "particles" cannot skip "json".
  bool droppedJson = pruneList(*lists, kJson, removedPrefabs, usedPrefabs);
  return dropped || droppedJson;
}

}  // namespace vorn
