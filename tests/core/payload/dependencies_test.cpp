/*
 * Covers how dependency records follow entities in and out of a preset. ensureDepsForEntity and
 * ensureDependency add records to a parsed root, entityDependencyRefs collects the normalised
 * paths that an entity uses, and pruneOwnedDependencies takes records out again once no remaining
 * entity needs them. Paths are compared in normalised form but stored as written, and most cases
 * play on that difference. Expected and actual documents both go through docOf, so the layout of
 * the raw strings has no effect.
 */
#include "core/payload/dependencies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/preset_fixtures.h"

namespace vorn {
namespace {

using testsupport::docOf;
using testsupport::parseValue;

// The file name is in mixed case on purpose: a new record must keep this spelling, while the
// search for an existing record must ignore it.
constexpr const char* kArrowEntity = R"({"name": "droplight", "id": 1998401101, "components": [
    {"type": "TransformDefinitionComponent", "name": "component_transform1"},
    {"type": "VfxDefinitionComponent",
     "filename": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]})";

// The cases fix three rules. A container of the wrong type, such as a list in place of the
// dependencies object, is replaced. A proper list is only appended to, and odd elements like 7
// stay in place. Nothing is created when there is no path to record, so a file without
// dependencies keeps none.
TEST(EnsureDepsForEntity, AddsEachPathOnce) {
  struct Case {
    const char* description;
    std::string root;
    std::vector<std::string> entities;
    std::string expected;
  } cases[] = {
      {"no dependencies: one list with the path as written", R"({"entities": []})", {kArrowEntity},
       R"({"entities": [], "dependencies": {"particles": [
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]}})"},
      {"dependencies that are a list are replaced", R"({"dependencies": [{"path": "x"}]})", {kArrowEntity},
       R"({"dependencies": {"particles": [
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]}})"},
      {"dependencies null are replaced", R"({"dependencies": null})", {kArrowEntity},
       R"({"dependencies": {"particles": [
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]}})"},
      {"appended after what the target lists, other lists untouched",
       R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}, 7],
                            "textures": [{"path": "data/hd/t.texture"}], "extra": true}})",
       {kArrowEntity},
       R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}, 7,
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}],
           "textures": [{"path": "data/hd/t.texture"}], "extra": true}})"},
      {"a list that is no list is replaced", R"({"dependencies": {"particles": {"path": "x"}}})",
       {kArrowEntity},
       R"({"dependencies": {"particles": [
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]}})"},
      {"already listed in other case, with back slashes and ./",
       R"({"dependencies": {"particles": [
           {"path": ".\\data\\hd\\directionarrows\\particles\\directionarrows_0045.PARTICLES"},
           {"path": ".\\data\\hd\\directionarrows\\particles\\directionarrows_0045.PARTICLES"}]}})",
       {kArrowEntity},
       R"({"dependencies": {"particles": [
           {"path": ".\\data\\hd\\directionarrows\\particles\\directionarrows_0045.PARTICLES"},
           {"path": ".\\data\\hd\\directionarrows\\particles\\directionarrows_0045.PARTICLES"}]}})"},
      {"two entities playing one file add one record", R"({})", {kArrowEntity, kArrowEntity},
       R"({"dependencies": {"particles": [
           {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}]}})"},
      {"every component counts, prefabs go to json", R"({})",
       {R"({"components": [
           {"type": "VfxDefinitionComponent", "filename": "data/a.particles"},
           {"type": "PrefabPlacementDefinitionComponent", "prefab": "data/p.json"},
           {"type": "VfxDefinitionComponent", "filename": "data/b.particles"},
           {"type": "ModelDefinitionComponent", "filename": "data/m.model"},
           "not a component"]})"},
       R"({"dependencies": {
           "particles": [{"path": "data/a.particles"}, {"path": "data/b.particles"}],
           "json": [{"path": "data/p.json"}]}})"},
      {"empty, missing or non-text paths create nothing", R"({"entities": []})",
       {R"({"components": [
           {"type": "VfxDefinitionComponent", "filename": ""},
           {"type": "VfxDefinitionComponent"},
           {"type": "PrefabPlacementDefinitionComponent", "prefab": 3}]})"},
       R"({"entities": []})"},
      {"an entity that is no object adds nothing", R"({})", {R"(["VfxDefinitionComponent"])"}, R"({})"},
  };
  for (const auto& c : cases) {
    Value root = parseValue(c.root);
    // The entities go into the same root one after the other, so the second sees the record that
    // the first one added. That is how two entities with one file end up with a single record.
    for (const auto& e : c.entities) ensureDepsForEntity(root, parseValue(e));
    EXPECT_EQ(docOf(root), docOf(parseValue(c.expected))) << c.description;
  }
}

// The second call stores its text untouched, outer spaces and back slash included. The third
// normalises to the same "data/bridge.json", finds that record and adds nothing, so the first
// spelling wins.
TEST(EnsureDependency, KeepsTheCallersSpellingAndSkipsEmptyPaths) {
  Value root = parseValue(R"({"dependencies": {"json": [{"path": "data/other.json"}]}})");
  ensureDependency(root, "json", "");
  ensureDependency(root, "json", "  ./Data\\Bridge.JSON ");
  ensureDependency(root, "json", "data/bridge.json");
  EXPECT_EQ(docOf(root), docOf(parseValue(R"({"dependencies": {"json": [
      {"path": "data/other.json"}, {"path": "  ./Data\\Bridge.JSON "}]}})")));

  // A root that is no object can't hold dependencies; it comes back unchanged instead of being
  // replaced, unlike a wrong value inside an object.
  Value list = parseValue("[1]");
  ensureDependency(list, "json", "data/x.json");
  EXPECT_EQ(docOf(list), docOf(parseValue("[1]")));
}

// Both results are normalised: "DATA\A.particles" becomes "data/a.particles" and the double slash
// in "data//b.particles" shrinks to one. A blank filename and a missing prefab give no entry, and
// a model component is not a source of references.
TEST(EntityDependencyRefs, NormalisedPathsOfEveryComponent) {
  Value e = parseValue(R"({"components": [
      {"type": "VfxDefinitionComponent", "filename": "DATA\\A.particles"},
      {"type": "VfxDefinitionComponent", "filename": "data//b.particles"},
      {"type": "VfxDefinitionComponent", "filename": "  "},
      {"type": "PrefabPlacementDefinitionComponent", "prefab": "./Data/P.json"},
      {"type": "PrefabPlacementDefinitionComponent"},
      {"type": "ModelDefinitionComponent", "filename": "data/m.model"}]})");
  // Starts with an entry already in the set to show that the function adds to its arguments.
  // Callers rely on this to gather the references of several entities in one pair of sets.
  RefSet particles{"data/old.particles"};
  RefSet prefabs;
  entityDependencyRefs(e, particles, prefabs);
  EXPECT_EQ(particles, (RefSet{"data/old.particles", "data/a.particles", "data/b.particles"}));
  EXPECT_EQ(prefabs, (RefSet{"data/p.json"}));
}

// A record goes only if its normalised path is in the removed set for its own list and no
// remaining entity uses it. In the first case both spellings of only_ours go, while shared stays
// because a remaining entity names "Data/Shared.particles".
TEST(PruneOwnedDependencies, DropsOnlyWhatNothingElseUses) {
  struct Case {
    const char* description;
    std::string root;
    // Paths used by the entities taken out, in normalised form. They are only candidates: a path
    // listed here can still be kept by the remaining entities.
    RefSet removedParticles;
    RefSet removedPrefabs;
    // The entity list after removal, as JSON text. It has to be a list, because the loop below
    // dereferences asArray of it, but its elements may be anything.
    std::string remaining;
    std::string expected;
    // Whether at least one record went. It stays false in the cases where the document comes out
    // as it went in.
    bool dropped;
  } cases[] = {
      {"a path used by a remaining entity stays, the other goes in every spelling",
       R"({"dependencies": {"particles": [
           {"path": "data/shared.particles"}, {"path": "data/only_ours.particles"},
           {"path": "DATA\\Only_Ours.particles"}, {"path": "data/game.particles"}]}})",
       {"data/shared.particles", "data/only_ours.particles"}, {},
       R"([{"components": [{"type": "VfxDefinitionComponent", "filename": "Data/Shared.particles"}]}])",
       R"({"dependencies": {"particles": [{"path": "data/shared.particles"}, {"path": "data/game.particles"}]}})",
       true},
      {"a path still used only by a later component of a remaining entity stays",
       R"({"dependencies": {"particles": [{"path": "data/a.particles"}]}})", {"data/a.particles"}, {},
       R"([{"components": [{"type": "VfxDefinitionComponent", "filename": "data/game.particles"},
                           {"type": "VfxDefinitionComponent", "filename": "data/a.particles"}]}])",
       R"({"dependencies": {"particles": [{"path": "data/a.particles"}]}})", false},
      {"particle and prefab verdicts never cross lists",
       R"({"dependencies": {"particles": [{"path": "data/x"}], "json": [{"path": "data/y"}]}})",
       {"data/y"}, {"data/x"}, "[]",
       R"({"dependencies": {"particles": [{"path": "data/x"}], "json": [{"path": "data/y"}]}})", false},
      {"prefab records of removed bridges go",
       R"({"dependencies": {"json": [{"path": "data/bridge2.json"}, {"path": "data/game.json"}]}})", {},
       {"data/bridge2.json"}, "[]",
       R"({"dependencies": {"json": [{"path": "data/game.json"}]}})", true},
      {"only particles and json are pruned",
       R"({"dependencies": {"particles": [{"path": "data/a"}], "textures": [{"path": "data/a"}], "other": 5}})",
       {"data/a"}, {"data/a"}, "[]",
       R"({"dependencies": {"particles": [], "textures": [{"path": "data/a"}], "other": 5}})", true},
      {"records without a text path and non-objects stay",
       R"({"dependencies": {"particles": [{"name": "x"}, {"path": 4}, null, "data/a", {"path": "data/a"}]}})",
       {"data/a"}, {}, "[]",
       R"({"dependencies": {"particles": [{"name": "x"}, {"path": 4}, null, "data/a"]}})", true},
      {"lists that are no lists are left alone",
       R"({"dependencies": {"particles": {"path": "data/a"}, "json": "data/b"}})", {"data/a"}, {"data/b"}, "[]",
       R"({"dependencies": {"particles": {"path": "data/a"}, "json": "data/b"}})", false},
      {"dependencies that are no object are left alone", R"({"dependencies": [{"path": "data/a"}]})",
       {"data/a"}, {}, "[]", R"({"dependencies": [{"path": "data/a"}]})", false},
      {"no dependencies stay none", R"({"entities": []})", {"data/a"}, {}, "[]", R"({"entities": []})", false},
      {"non-object remaining elements are skipped",
       R"({"dependencies": {"particles": [{"path": "data/a"}]}})", {"data/a"}, {},
       R"([null, "data/a", {"components": "data/a"}])", R"({"dependencies": {"particles": []}})", true},
  };
  for (const auto& c : cases) {
    Value root = parseValue(c.root);
    Value remaining = parseValue(c.remaining);
    // The records are taken out of root in place. A list that loses its last record stays as an
    // empty list, as the expected "particles": [] shows.
    bool dropped = pruneOwnedDependencies(root, c.removedParticles, c.removedPrefabs, *asArray(remaining));
    EXPECT_EQ(dropped, c.dropped) << c.description;
    EXPECT_EQ(docOf(root), docOf(parseValue(c.expected))) << c.description;
  }
}

}  // namespace
}  // namespace vorn
