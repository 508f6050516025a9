/*
 * Generates random but repeatable preset files in which the family's entities sit among those of
 * the game and of other mods. Gen builds a document as a tree of Node values and writes it in a
 * hand-edited layout; beside it, it notes the strict JSON of the entities that must survive and
 * the number of family ones. Everything is drawn from one random engine, so adding, removing or
 * moving a draw changes the rest of the output for a seed. The functions at the end parse, write
 * and edit such documents and report errors as test failures.
 */
#include "support/preset_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <utility>

#include "core/payload/ownership.h"

namespace testsupport {

namespace {

// A JSON value as the generator builds it: numbers, booleans and null are
// kept as the text to write, so the fixtures control the exact number forms.
struct Node {
  // Raw and Str use text, Arr uses items and Obj uses members. Members are a vector of pairs, not
  // a map, so they keep the order they were given until writeMessy shuffles them.
  enum class K { Raw, Str, Arr, Obj } k = K::Raw;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// The text is written unchecked, so it must already be a valid JSON token such as -0.0 or true.
Node raw(std::string text) { return Node{Node::K::Raw, std::move(text), {}, {}}; }
Node str(std::string text) { return Node{Node::K::Str, std::move(text), {}, {}}; }
Node arr(std::vector<Node> items = {}) { return Node{Node::K::Arr, {}, std::move(items), {}}; }
Node obj(std::vector<std::pair<std::string, Node>> members = {}) {
  return Node{Node::K::Obj, {}, {}, std::move(members)};
}

// Escapes only the quote and the backslash, so data\hd is written as data\\hd. A control character
// would go out raw and make the JSON invalid, so the fixture strings must hold none. UTF-8 bytes
// pass through unchanged.
void quote(std::string_view s, std::string& out) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Writes the compact form, with members in their given order. run() keeps this text for the
// entities that must survive, and writeMessy uses it for scalars.
void writeStrict(const Node& n, std::string& out) {
  switch (n.k) {
    case Node::K::Raw: out += n.text; break;
    case Node::K::Str: quote(n.text, out); break;
    case Node::K::Arr:
      out.push_back('[');
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(',');
        writeStrict(n.items[i], out);
      }
      out.push_back(']');
      break;
    case Node::K::Obj:
      out.push_back('{');
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (i) out.push_back(',');
        quote(n.members[i].first, out);
        out.push_back(':');
        writeStrict(n.members[i].second, out);
      }
      out.push_back('}');
      break;
  }
}

// Makes one document for one row. A second run() on the same object would go on from where the
// engine stopped and give another document. The row is held by reference and must outlive it.
class Gen {
 public:
  Gen(const vorn::contractEntry& row, uint32_t seed) : row_(row), rng_(seed) {
    static constexpr std::string_view kIndents[] = {"  ", "    ", "\t"};
    // Drawn once here, so a whole file keeps one indentation and, about one time in four, CRLF
    // line ends.
    indent_ = kIndents[pick(3)];
    eol_ = chance(4) ? "\r\n" : "\n";
  }

  TargetFixture run();

 private:
  // The result lies in 0 to n - 1, and n must not be 0. chance(4) is true when the draw modulo 4
  // is 0, about one time in four.
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t oneIn) { return pick(oneIn) == 0; }
  template <class T, std::size_t N>
  const T& oneOf(const T (&items)[N]) {
    return items[pick(N)];
  }

  std::string number();
  std::string gameId();
  Node transform();
  Node vfx(std::string filename);
  Node prefab(std::string path);
  Node entity(std::string name, std::string id, std::vector<Node> components);
  std::string arrowParticle();
  std::string bridgePrefab(int index);
  std::string ownedId();

  Node gameEntity();
  Node otherModEntity();
  Node familyEntity();
  Node root(std::vector<Node> entities);

  void writeMessy(const Node& n, int depth, std::string& out);
  void newline(int depth, std::string& out);
  void maybeComment(int depth, std::string& out);

  const vorn::contractEntry& row_;
  std::mt19937 rng_;
  std::string_view indent_;
  std::string_view eol_;
};

// Mixes forms that a trip through a double could change, such as -0.0, 2.50 and 3.2E-05, so a test
// can notice numbers that were rewritten instead of copied.
std::string Gen::number() {
  static constexpr std::string_view kNumbers[] = {"0.0",  "-0.0",  "12.5", "3.2E-05", "-7.25",
                                                  "1.0",  "100",   "-3",   "0.125",   "1e3",
                                                  "2.50", "-1E+2", "0",    "6.5e-7"};
  return std::string(oneOf(kNumbers));
}

// The remainder is at most 4294967294, so ids run from 1 to 4294967295: never zero, and within 32
// unsigned bits.
std::string Gen::gameId() { return std::to_string(1 + rng_() % 4294967295u); }

Node Gen::transform() {
  auto vec3 = [&] { return obj({{"x", raw(number())}, {"y", raw(number())}, {"z", raw(number())}}); };
  return obj({{"type", str("TransformDefinitionComponent")},
              {"name", str("component_transform1")},
              {"position", vec3()},
              {"scale", vec3()},
              {"orientation", obj({{"x", raw(number())},
                                   {"y", raw(number())},
                                   {"z", raw(number())},
                                   {"w", raw(number())}})},
              {"inheritOnlyPosition", raw(chance(2) ? "true" : "false")}});
}

Node Gen::vfx(std::string filename) {
  return obj({{"type", str("VfxDefinitionComponent")},
              {"name", str("entity_vfx_filename1")},
              {"filename", str(std::move(filename))},
              {"hardKillOnDestroy", raw(chance(2) ? "true" : "false")}});
}

Node Gen::prefab(std::string path) {
  return obj({{"type", str("PrefabPlacementDefinitionComponent")},
              {"name", str("entity_prefab1")},
              {"prefab", str(std::move(path))}});
}

Node Gen::entity(std::string name, std::string id, std::vector<Node> components) {
  return obj({{"type", str("Entity")},
              {"name", str(std::move(name))},
              {"id", raw(std::move(id))},
              {"components", arr(std::move(components))}});
}

// One of the family's arrow particles, spelled the way hand edits and older
// installs spell it; all of these name the same file for the game.
std::string Gen::arrowParticle() {
  static constexpr std::string_view kSpellings[] = {
      "data/hd/directionarrows/particles/directionarrows_0045.particles",
      "data/hd/directionarrows/particles/directionarrows_0135.particles",
      "DATA/HD/DirectionArrows/Particles/DirectionArrows_0225.particles",
      "data\\hd\\directionarrows\\particles\\directionarrows_0315.particles",
      "./data//hd/directionarrows/particles///directionarrows_0045.particles",
      "  data/hd/directionarrows/particles/directionarrows_0135.particles ",
      "data/hd/vfx/vorn/arrow/arrow_up.particles",
      "Data\\HD\\VFX\\Vorn\\Arrow\\ARROW_UP.particles",
  };
  return std::string(oneOf(kSpellings));
}

std::string Gen::bridgePrefab(int index) {
  static constexpr std::string_view kSpellings[] = {
      "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge%.json",
      "DATA/HD/ENV/VORN/ACT4DIABBRIDGE/PF_NAVI_RIVERFLAME_BRIDGE%.JSON",
      "data\\hd\\env\\vorn\\act4diabbridge\\pf_navi_riverflame_bridge%.json",
      "./data/hd/env//vorn/act4diabbridge/pf_navi_riverflame_bridge%.json",
  };
  std::string path(oneOf(kSpellings));
  // Each spelling holds one % where the number goes: index 2 turns bridge%.json into bridge2.json.
  path.replace(path.find('%'), 1, std::to_string(index));
  return path;
}

std::string Gen::ownedId() {
  // A row without owned ids needs a fixed one, because pick(0) would divide by zero.
  if (row_.OwnedIDs.empty()) return "1998401101";
  return std::to_string(row_.OwnedIDs[pick(static_cast<uint32_t>(row_.OwnedIDs.size()))]);
}

Node Gen::gameEntity() {
  static constexpr std::string_view kNames[] = {"waypoint", "torch1", "barrel", "droplight",
                                                "lightsource", "decal_floor", "terrain_fog"};
  static constexpr std::string_view kParticles[] = {
      "data/hd/vfx/particles/objects/waypoint/waypoint_glow.particles",
      "data/hd/vfx/particles/lights/torch_flicker.particles",
      "data/hd/vfx/particles/env/act4/lava_smoke.particles",
  };
  std::vector<Node> components{transform()};
  if (chance(2)) components.push_back(vfx(std::string(oneOf(kParticles))));
  if (chance(4)) {
    components.push_back(obj({{"type", str("ModelDefinitionComponent")},
                              {"name", str("entity_root_model1")},
                              {"filename", str("data/hd/env/model/act1/torch/torch_wall.model")},
                              {"visibleLayers", raw("1")}}));
  }
  if (chance(6)) components.push_back(prefab("data/hd/env/prefabs/act4/lava_pool.json"));
  return entity(std::string(oneOf(kNames)), gameId(), std::move(components));
}

// Other mods' entities, many of them one mark short of the family's: every
// one of these must survive a merge and a disable.
Node Gen::otherModEntity() {
  const std::string other = "data/hd/vfx/particles/othermod/glow_blue.particles";
  // These ids lie just outside those familyEntity gives to halls: one below 1998402000 and one
  // above 1998402399.
  std::string halfwayId = chance(2) ? "1998401999" : "1998402400";
  // Gives a different bridge for the indexes 1 to 4: 1 becomes 2, 3 becomes 4, and 4 wraps round
  // to 1.
  int otherBridge = row_.BridgeIndex % 4 + 1;
  switch (pick(10)) {
    case 0:  // another mod's droplight: a light, not a route arrow
      return entity("droplight", chance(2) ? ownedId() : "1998402000", {transform(), vfx(other)});
    case 1:  // a route arrow with an id the family does not own
      return entity("droplight", row_.Kind == "halls" ? halfwayId : "1998401199",
                    {transform(), vfx(arrowParticle())});
    case 2:  // the name differs only in letter case
      return entity(chance(2) ? "Droplight" : "DROPLIGHT",
                    row_.Kind == "halls" ? "1998402001" : ownedId(),
                    {vfx(arrowParticle())});
    case 3:  // an owned id written with a fraction is no owned id
      return entity("droplight", (row_.Kind == "halls" ? std::string("1998402000") : ownedId()) + ".0",
                    {transform(), vfx(arrowParticle())});
    case 4:  // only the first effect counts, and it is not an arrow
      return entity("droplight", row_.Kind == "halls" ? "1998402005" : ownedId(),
                    {vfx(other), vfx(arrowParticle())});
    case 5:  // the halls' legacy name on a game particle
      // familyEntity uses this name and this id too, but with an arrow particle; here only the
      // foreign particle keeps the entity out of the family.
      return entity("entity_will_entrance_light", "9999999666", {transform(), vfx(other)});
    case 6:  // another bridge's prefab
      return entity("mod_bridge", gameId(), {transform(), prefab(bridgePrefab(otherBridge))});
    case 7:  // only the first prefab counts, and it is not ours
      return entity("mod_bridge_pair", gameId(),
                    {prefab("data/hd/env/prefabs/othermod/bridge.json"),
                     prefab(bridgePrefab(row_.BridgeIndex))});
    case 8:  // another bridge's entity name, or ours with other letter case
      return entity(chance(2) ? "pf_navi_special_riverflame_bridge" + std::to_string(otherBridge)
                              : "PF_NAVI_SPECIAL_RIVERFLAME_BRIDGE" +
                                    std::to_string(row_.BridgeIndex),
                    gameId(), {transform()});
    default:  // text that looks like comments must stay text
      return entity("othermod // light /* blue */ 다른모드", gameId(), {transform(), vfx(other)});
  }
}

// The family's entities as an older install left them.
Node Gen::familyEntity() {
  if (row_.Kind == "bridge") {
    // One form has the known name and our prefab; the other was renamed, so only the prefab,
    // placed first, still marks it. Case 7 of otherModEntity puts a foreign prefab before ours
    // instead and must be kept.
    if (chance(2)) {
      return entity("pf_navi_special_riverflame_bridge" + std::to_string(row_.BridgeIndex),
                    gameId(), {transform(), prefab(bridgePrefab(row_.BridgeIndex))});
    }
    return entity("renamed_by_hand", gameId(),
                  {transform(), prefab(bridgePrefab(row_.BridgeIndex)),
                   prefab("data/hd/env/prefabs/othermod/bridge.json")});
  }
  if (row_.Kind == "halls") {
    static constexpr int64_t kIds[] = {1998402000, 1998402399, 1998402123};
    // Halls entities are marked in three ways, each with an arrow particle: by an id from the
    // list, two of which are direct neighbours of the foreign ids in otherModEntity; by the old
    // name with a random id; or by the id 9999999666 under either of two names.
    switch (pick(3)) {
      case 0:
        return entity("droplight", std::to_string(oneOf(kIds)), {transform(), vfx(arrowParticle())});
      case 1:
        return entity("entity_will_entrance_light", gameId(), {vfx(arrowParticle())});
      default:
        return entity(chance(2) ? "droplight" : "halls_light", "9999999666",
                      {transform(), vfx(arrowParticle())});
    }
  }
  // Only the first effect decides: a second, foreign one does not matter.
  std::vector<Node> components{transform(), vfx(arrowParticle())};
  if (chance(3)) components.push_back(vfx("data/hd/vfx/particles/lights/torch_flicker.particles"));
  return entity("droplight", ownedId(), std::move(components));
}

Node Gen::root(std::vector<Node> entities) {
  std::vector<Node> particles{
      obj({{"path", str("data/hd/vfx/particles/objects/waypoint/waypoint_glow.particles")}}),
      obj({{"path", str("data/hd/vfx/particles/othermod/glow_blue.particles")}}),
      obj({{"path", str(arrowParticle())}}),
  };
  if (chance(2)) particles.push_back(obj({{"path", str(arrowParticle())}}));
  if (chance(3)) particles.push_back(raw("null"));  // hand-edit debris, kept as is
  std::vector<Node> json{obj({{"path", str("data/hd/env/prefabs/act4/lava_pool.json")}})};
  if (row_.Kind == "bridge") json.push_back(obj({{"path", str(bridgePrefab(row_.BridgeIndex))}}));

  std::vector<std::pair<std::string, Node>> members{
      {"type", str("Preset")},
      {"name", str("preset")},
      {"entities", arr(std::move(entities))},
      {"terrain", entity("terrain", gameId(), {transform()})},
      {"biomeFilename", str("data/hd/env/biomes/act4_lava.biome")},
      {"perTileBiomeOverrides", arr({obj({{"x", raw("3")}, {"y", raw("-0.0")}})})},
      {"specialTiles", obj({{"1", raw("12.5")}})},
  };
  // About one document in five has no dependencies at all. The lists above were drawn all the
  // same, so this choice does not shift the draws before it.
  if (!chance(5)) {
    std::vector<std::pair<std::string, Node>> deps{{"particles", arr(std::move(particles))},
                                                    {"json", arr(std::move(json))}};
    for (std::string_view key : {"models", "skeletons", "animations", "textures", "physics",
                                 "variantdata", "objecteffects", "other"}) {
      deps.emplace_back(std::string(key), arr());
    }
    members.emplace_back("dependencies", obj(std::move(deps)));
  }
  // The // lies inside a string, so it is data; cutting it off as a comment would break the
  // document.
  if (chance(3)) members.emplace_back("othermodVersion", str("2.4 // not a comment"));
  return obj(std::move(members));
}

void Gen::newline(int depth, std::string& out) {
  out += eol_;
  for (int i = 0; i < depth; ++i) out += indent_;
}

void Gen::maybeComment(int depth, std::string& out) {
  if (!chance(12)) return;
  // A block opener inside a line comment must not open a block, and quotes inside a comment must
  // not open a string. The two-line comment has a bare \n even in a CRLF file, which gives mixed
  // line ends.
  static constexpr std::string_view kComments[] = {
      "// added by hand: droplight arrows, ids 1998401101 /* not closed here",
      "/* older \"vorn\" install below, keep it */",
      "/* two\n   lines */",
      "//",
  };
  std::string_view c = oneOf(kComments);
  out += c;
  // A line comment runs to the line's end; give it one.
  if (c.starts_with("//")) newline(depth, out);
}

// Hand-edited layout: shuffled keys, random spacing, comments between
// members and trailing commas. It reads as the same value as writeStrict.
void Gen::writeMessy(const Node& n, int depth, std::string& out) {
  auto spaces = [&] {
    if (chance(3)) out.push_back(' ');
  };
  switch (n.k) {
    case Node::K::Raw:
    case Node::K::Str:
      writeStrict(n, out);
      break;
    case Node::K::Arr:
    case Node::K::Obj: {
      bool isObj = n.k == Node::K::Obj;
      std::size_t count = isObj ? n.members.size() : n.items.size();
      std::vector<std::size_t> order(count);
      for (std::size_t i = 0; i < count; ++i) order[i] = i;
      // Only objects are shuffled: member order has no meaning in JSON, while the order of array
      // elements does, and nonFamily relies on it.
      if (isObj && chance(2)) std::shuffle(order.begin(), order.end(), rng_);
      out.push_back(isObj ? '{' : '[');
      for (std::size_t j = 0; j < count; ++j) {
        newline(depth + 1, out);
        maybeComment(depth + 1, out);
        if (isObj) {
          const auto& [key, value] = n.members[order[j]];
          quote(key, out);
          spaces();
          out.push_back(':');
          out.push_back(' ');
          writeMessy(value, depth + 1, out);
        } else {
          writeMessy(n.items[order[j]], depth + 1, out);
        }
        // Between elements the comma is required; after the last it is a trailing one, written
        // about one time in three. The || means that chance() draws only at the last element.
        if (j + 1 < count || chance(3)) out.push_back(',');
        if (j + 1 == count) maybeComment(depth + 1, out);
      }
      if (count) newline(depth, out);
      out.push_back(isObj ? '}' : ']');
      break;
    }
  }
}

TargetFixture Gen::run() {
  TargetFixture fx;
  std::vector<Node> entities;
  auto addKept = [&](Node n) {
    std::string text;
    // The strict text must be taken before the move empties the node. nonFamily then lists the
    // kept entities in document order, free of the random layout.
    writeStrict(n, text);
    fx.nonFamily.push_back(std::move(text));
    entities.push_back(std::move(n));
  };
  auto addFamily = [&](Node n) {
    ++fx.familyCount;
    entities.push_back(std::move(n));
  };
  auto addOther = [&] {
    // Out of 32 calls, on average 8 give another mod's entity, 1 a bare null or 42, and 23 a game
    // entity, since case 2 falls through three times out of four.
    switch (pick(8)) {
      case 0:
      case 1:
        addKept(otherModEntity());
        break;
      case 2:
        if (chance(4)) {
          // Elements that are not objects are never owned and keep their place.
          addKept(chance(2) ? raw("null") : raw("42"));
          break;
        }
        [[fallthrough]];
      default:
        addKept(gameEntity());
    }
  };

  // Both counts run from 0 to 11, so the family block can also stand first or last, and without
  // that block the entity list may even be empty.
  uint32_t before = pick(12);
  uint32_t after = pick(12);
  for (uint32_t i = 0; i < before; ++i) addOther();
  // An older install sits in the middle of the list, not where a merge puts it.
  if (!chance(6)) {
    uint32_t family = 1 + pick(4);
    for (uint32_t i = 0; i < family; ++i) addFamily(familyEntity());
  }
  for (uint32_t i = 0; i < after; ++i) {
    // A stray family entity has a kept one right after it, so the family need not form a single
    // run in the list.
    if (chance(8)) addFamily(familyEntity());
    addOther();
  }

  Node doc = root(std::move(entities));
  // The byte order mark has to be the first three bytes, ahead even of a leading comment.
  if (chance(3)) fx.text += "\xEF\xBB\xBF";
  maybeComment(0, fx.text);
  writeMessy(doc, 0, fx.text);
  if (chance(2)) fx.text += eol_;
  return fx;
}

}  // namespace

// Each call starts a fresh generator, so the result depends on the row and the seed and not on
// earlier calls.
TargetFixture generateTargetPreset(const vorn::contractEntry& row, uint32_t seed) {
  return Gen(row, seed).run();
}

vorn::Value parseValue(std::string_view text) {
  auto v = vorn::parseJSONC(text);
  if (!v) {
    // ADD_FAILURE marks the test as failed but lets it run on, so a default value is still
    // returned.
    ADD_FAILURE() << "test JSON does not parse: " << v.error().message << "\n" << text;
    return vorn::Value();
  }
  return std::move(*v);
}

std::string docOf(const vorn::Value& value) {
  auto text = vorn::marshalJSON(value);
  if (!text) {
    ADD_FAILURE() << "value cannot be written: " << text.error().message;
    return {};
  }
  return std::move(*text);
}

// Adds a comment member to the entities that shouldRemoveTargetEntity claims for the row and
// leaves the others alone. marshalJSON writes the whole document anew, so compare the result with
// the input by value and not by bytes. Without an entity list the text comes back unchanged and
// the test fails.
std::string withFamilyEntitiesEdited(std::string_view text, const vorn::contractEntry& row) {
  vorn::Value doc = parseValue(text);
  vorn::Object* root = vorn::asObject(doc);
  vorn::Value* list = root ? root->find("entities") : nullptr;
  vorn::Array* entities = list ? vorn::asArray(*list) : nullptr;
  if (!entities) {
    ADD_FAILURE() << "no entity list";
    return std::string(text);
  }
  for (vorn::Value& e : *entities) {
    // Elements such as null or 42 are no objects and are passed over before the ownership check.
    if (vorn::asObject(e) && vorn::shouldRemoveTargetEntity(e, row)) {
      vorn::asObject(e)->set("comment", vorn::Value::makeString("v0.9"));
    }
  }
  return docOf(doc);
}

}  // namespace testsupport
