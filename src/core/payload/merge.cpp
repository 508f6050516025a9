#include "core/payload/merge.h"

#include <vector>

#include "core/payload/dependencies.h"
#include "core/json/json.h"
#include "core/payload/ownership.h"

namespace vorn {

namespace {

// Parses a target preset file down to its entity list. The list is handed
// back through entities; it lives inside the document and stays valid while
// the document does. Nothing of a target outlives its merge, which holds the
// bytes read, so its texts stay in those bytes rather than being copied.
Result<Document> parseTarget(std::string_view target, Array*& entities) {
  auto doc = parseDocumentOf(target);
  if (!doc) return wrap("target parse: ", doc.error());
  Object* object = asObject(doc->root);
  if (!object) return fail("target root is not object");
  Value* list = object->find("entities");
  entities = list ? asArray(*list) : nullptr;
  if (!entities) return fail("target entities array missing");
  return std::move(*doc);
}

// Room for a written file made whole in memory, so that the writer
// allocates once: single-line presets come out about 1.7 times as large in
// the writer's layout, and room never written costs no memory.
std::size_t writtenSizeHint(std::size_t read) { return read * 2 + 4096; }

// The merge up to its bytes; out writes them: the target root as merged, or
// (a missing target) the payload exactly as shipped.
template <class Out>
auto merge(std::string_view target, std::string_view payload, const contractEntry& row, Out&& out)
    -> decltype(out(static_cast<const Value*>(nullptr))) {
  // The payload's entities are copied into the target with texts of their
  // own (deepClone), so the payload document may go first.
  auto payloadDoc = parseDocumentOf(payload);
  if (!payloadDoc) return wrap("payload parse: ", payloadDoc.error());
  if (!asObject(payloadDoc->root)) return fail("payload root is not object");
  auto owned = payloadOwnedEntities(payloadDoc->root, row);
  if (!owned) return std::unexpected(owned.error());

  // A missing target gets the payload file exactly as shipped. The payload
  // was still checked above, so an unusable payload fails here too.
  if (target.empty()) return out(nullptr);

  Array* entities = nullptr;
  auto doc = parseTarget(target, entities);
  if (!doc) return std::unexpected(doc.error());
  Value& root = doc->root;

  // Take the old list out before the dependency upkeep can add members to
  // the root; the kept entities are moved, never copied, and only looked at
  // through const: an entity never handed out for change costs nothing to
  // take apart (JsonList).
  Array old = std::move(*entities);
  Array kept;
  kept.reserve(old.size() + owned->size());
  std::string scratch;
  for (Value& entity : old) {
    const Value& seen = entity;
    if (seen.kind() == Kind::Object && shouldRemoveTargetEntity(seen, row, scratch)) continue;
    kept.push_back(std::move(entity));
  }

  for (const Value* entity : *owned) ensureDepsForEntity(root, *entity);
  Array copies = deepCloneSlice(std::span<const Value* const>(*owned));

  Array merged;
  if (row.Mode == "append") {
    merged = std::move(kept);
    for (Value& copy : copies) merged.push_back(std::move(copy));
  } else {
    merged = std::move(copies);
    merged.reserve(merged.size() + kept.size());
    for (Value& entity : kept) merged.push_back(std::move(entity));
  }
  asObject(root)->set("entities", Value::makeArray(std::move(merged)));
  return out(&root);
}

// The disable up to its bytes; out writes the cleaned target root, or is
// handed nullptr when nothing of the family's is in the target.
template <class Out>
auto disable(std::string_view target, const contractEntry& row, Out&& out)
    -> decltype(out(static_cast<const Value*>(nullptr))) {
  if (target.empty()) return out(nullptr);

  Array* entities = nullptr;
  auto doc = parseTarget(target, entities);
  if (!doc) return std::unexpected(doc.error());

  // Verdicts first: a file without family entities is handed back untouched,
  // without building anything.
  std::vector<bool> remove(entities->size(), false);
  bool any = false;
  std::string scratch;
  for (std::size_t i = 0; i < entities->size(); ++i) {
    const Value& entity = (*entities)[i];
    remove[i] = asObject(entity) && shouldRemoveTargetEntity(entity, row, scratch);
    any = any || remove[i];
  }
  if (!any) return out(nullptr);

  RefSet removedParticles;
  RefSet removedPrefabs;
  Array kept;
  kept.reserve(entities->size());
  for (std::size_t i = 0; i < entities->size(); ++i) {
    Value& entity = (*entities)[i];
    if (remove[i]) {
      entityDependencyRefs(entity, removedParticles, removedPrefabs);
    } else {
      kept.push_back(std::move(entity));
    }
  }
  *entities = std::move(kept);
  pruneOwnedDependencies(doc->root, removedParticles, removedPrefabs, *entities);
  return out(&doc->root);
}

}  // namespace

Result<std::string> smartMergeJSON(std::string_view target, std::string_view payload,
                                   const contractEntry& row) {
  return merge(target, payload, row, [&](const Value* root) -> Result<std::string> {
    if (!root) return std::string(payload);
    return marshalJSON(*root, writtenSizeHint(target.size() + payload.size()));
  });
}

Status smartMergeJSONTo(std::string_view target, std::string_view payload, const contractEntry& row,
                        const JsonSink& sink) {
  return merge(target, payload, row, [&](const Value* root) -> Status {
    if (!root) return sink(payload);
    return marshalJSONTo(*root, sink);
  });
}

Result<DisableResult> smartDisableJSON(std::string_view target, const contractEntry& row) {
  return disable(target, row, [&](const Value* root) -> Result<DisableResult> {
    if (!root) return DisableResult{std::string(target), false};
    auto bytes = marshalJSON(*root, writtenSizeHint(target.size()));
    if (!bytes) return std::unexpected(bytes.error());
    return DisableResult{std::move(*bytes), true};
  });
}

Result<bool> smartDisableJSONTo(std::string_view target, const contractEntry& row, const JsonSink& sink) {
  return disable(target, row, [&](const Value* root) -> Result<bool> {
    if (!root) return false;
    if (auto ok = marshalJSONTo(*root, sink); !ok) return std::unexpected(ok.error());
    return true;
  });
}

}  // namespace vorn
