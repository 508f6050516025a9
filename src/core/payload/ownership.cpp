#include "core/payload/ownership.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/json/unicode.h"

namespace vorn {

namespace {

constexpr std::string_view kDroplight = "droplight";
constexpr std::string_view kRetiredArrowParticle = "data/hd/vfx/vorn/arrow/arrow_up.particles";
constexpr std::string_view kArrowParticlePrefix =
    "data/hd/directionarrows/particles/directionarrows_";
constexpr std::string_view kBridgeEntityPrefix = "pf_navi_special_riverflame_bridge";
constexpr std::string_view kBridgePrefabPrefix =
    "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge";

constexpr int64_t kHallsFirstId = 1998402000;
constexpr int64_t kHallsLastId = 1998402399;
// Marks of older halls installs; only ever looked for in targets.
constexpr int64_t kHallsLegacyId = 9999999666;
constexpr std::string_view kHallsLegacyName = "entity_will_entrance_light";

// The entity's id when it is a plain base-10 integer that fits in 64 bits.
// Fractions, exponents and out-of-range ids are no id at all, so they match
// no rule (clamping an out-of-range id to a limit could match by accident).
std::optional<int64_t> entityId(const Value& entity) {
  const Value& id = member(entity, "id");
  if (id.kind() != Kind::Number) return std::nullopt;
  const std::string_view text = id.text();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool isOwnedId(std::optional<int64_t> id, std::span<const int64_t> owned) {
  return id && std::ranges::find(owned, *id) != owned.end();
}

bool inHallsRange(std::optional<int64_t> id) {
  return id && *id >= kHallsFirstId && *id <= kHallsLastId;
}

// Whether name is the bridge entity's name of that index. Asked for every
// entity of a bridge preset, so it builds no string.
bool isBridgeEntityName(std::string_view name, int index) {
  if (!name.starts_with(kBridgeEntityPrefix)) return false;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  return ec == std::errc() && name.substr(kBridgeEntityPrefix.size()) == std::string_view(digits, end);
}

std::string bridgePrefabPath(int index) {
  return std::string(kBridgePrefabPrefix) + std::to_string(index) + ".json";
}

bool isOwnedGlow(const Value& entity, const contractEntry& row) {
  return strOf(member(entity, "name")) == kDroplight && isOwnedId(entityId(entity), row.OwnedIDs) &&
         isRouteArrow(entity);
}

bool isOwnedHallsArrow(const Value& entity) {
  return strOf(member(entity, "name")) == kDroplight && inHallsRange(entityId(entity)) &&
         isRouteArrow(entity);
}

}  // namespace

void normGamePath(std::string_view path, std::string& out) {
  std::string_view trimmed = trimSpaceUnicode(path);
  out.assign(trimmed);
  bool ascii = true;
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (out.starts_with("./")) out.erase(0, 2);
  // Collapsing runs in one pass gives the same text as repeatedly replacing
  // "//" until none is left.
  auto dup = std::ranges::unique(out, [](char a, char b) { return a == '/' && b == '/'; });
  out.erase(dup.begin(), dup.end());
  if (!ascii) {
    out = toLowerUnicode(out);
    return;
  }
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string normGamePath(std::string_view path) {
  std::string out;
  normGamePath(path, out);
  return out;
}

const Value* componentByType(const Value& entity, std::string_view type) {
  const Array* components = asArray(member(entity, "components"));
  if (!components) return nullptr;
  for (const Value& component : *components) {
    if (!asObject(component)) continue;
    const Value& t = member(component, "type");
    if (t.kind() == Kind::String && t.text() == type) return &component;
  }
  return nullptr;
}

bool isRouteArrow(const Value& entity) {
  const Value* vfx = componentByType(entity, kVfxComponent);
  if (!vfx) return false;
  // A buffer of this call, not one per thread: in the Windows build a
  // thread_local with a destructor is torn down after its thread's storage
  // was freed (mingw-w64's emulated TLS), so every worker thread that ended
  // wrote into freed heap memory, and later reads found damaged texts.
  std::string file;
  normGamePath(strOf(member(*vfx, "filename")), file);
  return file == kRetiredArrowParticle || file.starts_with(kArrowParticlePrefix);
}

IdSet idSet(std::span<const int64_t> ids) { return IdSet(ids.begin(), ids.end()); }

Result<std::vector<const Value*>> payloadOwnedEntities(const Value& payloadRoot,
                                                       const contractEntry& row) {
  const Array* entities = asArray(member(payloadRoot, "entities"));
  if (!entities) return fail("payload entities missing");
  std::vector<const Value*> owned;
  for (const Value& entity : *entities) {
    if (!asObject(entity)) continue;
    bool take = false;
    if (row.Kind == "owned-glow") {
      take = isOwnedGlow(entity, row);
    } else if (row.Kind == "bridge") {
      // In the payload only the name counts: the payload is ours, so a prefab
      // placement elsewhere in it is the game's, not the family's.
      take = isBridgeEntityName(strOf(member(entity, "name")), row.BridgeIndex);
    } else if (row.Kind == "halls") {
      take = isOwnedHallsArrow(entity);
    }
    if (take) owned.push_back(&entity);
  }
  if (owned.empty()) return fail("payload ownership entity not found for " + std::string(row.Path));
  return owned;
}

bool shouldRemoveTargetEntity(const Value& entity, const contractEntry& row) {
  if (row.Kind == "owned-glow") return isOwnedGlow(entity, row);
  if (row.Kind == "bridge") {
    if (isBridgeEntityName(strOf(member(entity, "name")), row.BridgeIndex)) return true;
    // Other mods (and older installs) may place our bridge prefab under a
    // name of their own; the placement is what makes it ours.
    const Value* prefab = componentByType(entity, kPrefabComponent);
    return prefab && normGamePath(strOf(member(*prefab, "prefab"))) == bridgePrefabPath(row.BridgeIndex);
  }
  if (row.Kind == "halls") {
    if (!isRouteArrow(entity)) return false;
    if (strOf(member(entity, "name")) == kHallsLegacyName) return true;
    std::optional<int64_t> id = entityId(entity);
    if (id && *id == kHallsLegacyId) return true;
    return strOf(member(entity, "name")) == kDroplight && inHallsRange(id);
  }
  return false;
}

}  // namespace vorn
