/*
 * Drives smartMergeJSON and smartDisableJSON on whole file texts, then the sample payload in
 * data/. A merge takes our entities out of the target, puts the payload's copies in front or at
 * the end, and adds the records they need; disabling takes the entities and their unused records
 * out again. The small entities below are glued into targets and payloads, and expected results
 * are built from the same pieces and written with docOf, so comparisons are of exact bytes. The
 * sample tests run the same two calls for each row of the real contract.
 */
#include "core/payload/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/payload/ownership.h"
#include "core/payload/source_check.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

namespace vorn {
namespace {

using testsupport::docOf;
using testsupport::parseValue;

// The same two ids are carried by kOwned1 and kOwned2, while kOldOwned repeats the second.
constexpr int64_t kCatIds[] = {1998401101, 1998401102};
const contractEntry kGlow{"hd/env/preset/act1/catacomb/cateway.json", "owned-glow", "prepend",
                          kCatIds, 0, "act1CatacombsWaypoint"};
// Owns no ids, so a bridge has to be recognised by other means than its id.
const contractEntry kBridge2{"hd/env/preset/act4/diab/bridge2.json", "bridge", "append", {}, 2,
                             "act4RiverOfFlame"};

// Belongs to the game. It appears in targets, where it must survive, and in payloads, from where
// it must not be copied into an existing target.
const std::string kGame = R"({"type": "Entity", "name": "waypoint", "id": 1873612451, "components": [
    {"type": "VfxDefinitionComponent", "filename": "data/hd/vfx/particles/waypoint_glow.particles"}]})";
// Has the same name and id as kOwned1 but plays another mod's file. It must be kept by merge and
// disable alike, so name and id together are not enough to call an entity ours.
const std::string kOtherLight = R"({"type": "Entity", "name": "droplight", "id": 1998401101, "components": [
    {"type": "VfxDefinitionComponent", "filename": "data/hd/vfx/othermod/blue.particles"}]})";
// The position mixes a negative zero and an exponent with a plain fraction, so copying goes
// through number forms that are easily changed on the way.
const std::string kOwned1 = R"({"type": "Entity", "name": "droplight", "id": 1998401101, "components": [
    {"type": "TransformDefinitionComponent", "position": {"x": 12.5, "y": -0.0, "z": 3.2E-05}},
    {"type": "VfxDefinitionComponent",
     "filename": "data/hd/directionarrows/particles/directionarrows_0045.particles"}]})";
const std::string kOwned2 = R"({"type": "Entity", "name": "droplight", "id": 1998401102, "components": [
    {"type": "VfxDefinitionComponent",
     "filename": "data/hd/directionarrows/particles/directionarrows_0135.particles"}]})";
// What an older install left in a target: same ids, another spelling.
const std::string kOldOwned = R"({"type": "Entity", "name": "droplight", "id": 1998401102, "components": [
    {"type": "VfxDefinitionComponent", "filename": "DATA\\hd\\vfx\\vorn\\arrow\\arrow_up.particles"}]})";

// Apart from the owned entities this holds things that must stay behind when a target exists: a
// comment, a trailing comma, a game entity, a dependency record of its own and an extra member.
const std::string kGlowPayload = "// sample\n{\"type\": \"Preset\", \"entities\": [" + kGame + ", " +
                                 kOwned1 + ", " + kOwned2 + ",],\n"
                                 R"("dependencies": {"particles": [{"path": "data/payload_only.particles"}]},
                                  "payloadOnly": true})";

const std::string kBridgeEntity = R"({"type": "Entity", "name": "pf_navi_special_riverflame_bridge2",
    "id": 1998403002, "components": [{"type": "PrefabPlacementDefinitionComponent",
    "prefab": "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json"}]})";
const std::string kBridgePayload = R"({"entities": [)" + kGame + ", " + kBridgeEntity + "]}";

// Both arguments are pasted in as text: rest has to start with a comma, and entities may end with
// one to produce a trailing comma.
std::string entitiesDoc(const std::string& entities, const std::string& rest = "") {
  return R"({"type": "Preset", "entities": [)" + entities + "]" + rest + "}";
}

// A failed merge is recorded but does not stop the caller, which goes on with an empty string.
std::string merged(std::string_view target, std::string_view payload, const contractEntry& row) {
  auto r = smartMergeJSON(target, payload, row);
  if (!r) {
    ADD_FAILURE() << "merge failed: " << r.error().message;
    return {};
  }
  return *r;
}

// An empty target text stands for a file that does not exist yet. The payload is then handed back
// unparsed in form, with its comment, trailing comma and game entity.
TEST(SmartMerge, MissingTargetGetsThePayloadBytesAsShipped) {
  auto r = smartMergeJSON("", kGlowPayload, kGlow);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, kGlowPayload);
}

TEST(SmartMerge, PrependPutsOwnedCopiesFirstAndKeepsTheRestInOrder) {
  // The byte order mark, the comment and the trailing comma must not stop the target from being
  // read. Its list is game, old owned, 7, other light, owned1; the two owned ones leave, and the
  // rest moves behind the fresh copies.
  std::string target = "\xEF\xBB\xBF/* mod list */" +
                       entitiesDoc(kGame + ", " + kOldOwned + ", 7, " + kOtherLight + ", " + kOwned1 + ",",
                                   R"(, "terrain": {"id": 3}, "dependencies": {"particles": [
                                       {"path": "data/hd/vfx/vorn/arrow/arrow_up.particles"},
                                       {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"}],
                                       "models": [{"path": "data/m.model"}]})");
  // The 0045 file is already listed in mixed case, so that record keeps its spelling and gets no
  // twin.
  std::string expected = docOf(parseValue(
      entitiesDoc(kOwned1 + ", " + kOwned2 + ", " + kGame + ", 7, " + kOtherLight,
                  // The removed install's record stays; only the new 0135 file is added.
                  R"(, "terrain": {"id": 3}, "dependencies": {"particles": [
                      {"path": "data/hd/vfx/vorn/arrow/arrow_up.particles"},
                      {"path": "Data/HD/DirectionArrows/Particles/DirectionArrows_0045.particles"},
                      {"path": "data/hd/directionarrows/particles/directionarrows_0135.particles"}],
                      "models": [{"path": "data/m.model"}]})")));
  EXPECT_EQ(merged(target, kGlowPayload, kGlow), expected);
}

TEST(SmartMerge, AppendPutsTheBridgeLast) {
  // Has neither the known name nor an id. Only its prefab path, in capitals, ties it to the second
  // bridge, and that must be enough for the merge to replace it.
  std::string oldBridge = R"({"name": "renamed", "components": [{"type": "PrefabPlacementDefinitionComponent",
      "prefab": "DATA/HD/ENV/VORN/ACT4DIABBRIDGE/PF_NAVI_RIVERFLAME_BRIDGE2.JSON"}]})";
  std::string target = entitiesDoc(oldBridge + ", " + kGame + ", " + kOtherLight);
  // The old placement spelled the prefab differently, but the target has no
  // "dependencies" at all, so the merge makes one with the payload's spelling.
  std::string expected = docOf(parseValue(entitiesDoc(
      kGame + ", " + kOtherLight + ", " + kBridgeEntity,
      R"(, "dependencies": {"json": [
          {"path": "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json"}]})")));
  EXPECT_EQ(merged(target, kBridgePayload, kBridge2), expected);
}

// Only the exact text "append" puts entities last. "Append" with a capital, an empty mode and an
// unknown word all fall back to the front.
TEST(SmartMerge, ModeOtherThanAppendPrepends) {
  for (std::string_view mode : {"prepend", "Append", "", "after"}) {
    // Works on a copy of the row, since the shared constant is used by other tests.
    contractEntry row = kBridge2;
    row.Mode = mode;
    Value out = parseValue(merged(entitiesDoc(kGame), kBridgePayload, row));
    const Array& list = *asArray(member(out, "entities"));
    ASSERT_EQ(list.size(), 2u) << mode;
    EXPECT_EQ(strOf(member(list[0], "name")), "pf_navi_special_riverflame_bridge2") << mode;
  }
}

// Starting from an empty entity list shows plainly what the merge brings along: the two owned
// entities and one record for each of their files, but not payload_only.particles or payloadOnly.
TEST(SmartMerge, OnlyOwnedEntitiesAndTheirRecordsCrossOver) {
  Value out = parseValue(merged(entitiesDoc(""), kGlowPayload, kGlow));
  EXPECT_EQ(docOf(out), docOf(parseValue(entitiesDoc(
                            kOwned1 + ", " + kOwned2,
                            R"(, "dependencies": {"particles": [
                                {"path": "data/hd/directionarrows/particles/directionarrows_0045.particles"},
                                {"path": "data/hd/directionarrows/particles/directionarrows_0135.particles"}]})"))));
}

// The second merge finds the copies from the first, removes them and puts the same ones back, so
// repeated installs must not grow or reorder the file.
TEST(SmartMerge, MergingTwiceGivesTheSameBytes) {
  std::string target = "// hand edited\n" + entitiesDoc(kOtherLight + ", " + kOldOwned + ", " + kGame + ",");
  std::string once = merged(target, kGlowPayload, kGlow);
  EXPECT_EQ(merged(once, kGlowPayload, kGlow), once);

  // Into a missing file the first merge copies the payload; the second one
  // writes it in document form, and from then on it is stable.
  std::string fromNothing = merged("", kGlowPayload, kGlow);
  // The target is no longer empty, so this call parses it and writes it anew. The payload's game
  // entity is by now part of the target and is kept like any other.
  std::string rewritten = merged(fromNothing, kGlowPayload, kGlow);
  EXPECT_NE(rewritten, fromNothing);
  EXPECT_EQ(merged(rewritten, kGlowPayload, kGlow), rewritten);
}

// Both owned entities are already in place and in order, yet the text is written again in document
// form instead of being returned as it was.
TEST(SmartMerge, AlwaysRewritesEvenWhenNothingChanges) {
  std::string target = "{ \"entities\": [" + kOwned1 + ", " + kOwned2 + "] }";
  std::string out = merged(target, kGlowPayload, kGlow);
  EXPECT_NE(out, target);
  // Parsing the output and writing it again gives the same text, which shows that the output is in
  // document form.
  EXPECT_EQ(out, docOf(parseValue(out)));
  // Two and not four: the copies replace the entities found in the target.
  EXPECT_EQ(asArray(member(parseValue(out), "entities"))->size(), 2u);
}

// The prefix of a message tells which input was at fault. The payload is checked first, so a
// broken target "[" with a list as payload reports the payload. An empty target skips the target
// checks but not the search for owned entities, and a target of only spaces counts as present and
// fails to parse.
TEST(SmartMerge, Failures) {
  const std::string notFound = "payload ownership entity not found for hd/env/preset/act1/catacomb/cateway.json";
  struct Case {
    const char* description;
    std::string target;
    std::string payload;
    std::string message;
  } cases[] = {
      {"empty payload", entitiesDoc(""), "", "payload parse: EOF"},
      {"payload cut short", entitiesDoc(""), R"({"entities": [)", "payload parse: unexpected EOF"},
      {"payload with an open comment", entitiesDoc(""), "{} /* open", "payload parse: unterminated block comment"},
      {"two payload documents", entitiesDoc(""), "{} {}", "payload parse: multiple JSON values"},
      {"payload is a list", entitiesDoc(""), "[" + kOwned1 + "]", "payload root is not object"},
      {"payload is null", entitiesDoc(""), "null", "payload root is not object"},
      {"payload without entities", entitiesDoc(""), R"({"name": "preset"})", "payload entities missing"},
      {"payload entities null", entitiesDoc(""), R"({"entities": null})", "payload entities missing"},
      {"payload without owned entities", entitiesDoc(""), entitiesDoc(kGame), notFound},
      {"missing target, payload without owned entities", "", entitiesDoc(kGame), notFound},
      {"missing target, empty payload list", "", entitiesDoc(""), notFound},
      {"payload checked before target", "[", "[]", "payload root is not object"},
      {"target cut short", "{\"entities\": [", kGlowPayload, "target parse: unexpected EOF"},
      {"target of only space", "  \n", kGlowPayload, "target parse: EOF"},
      {"target with an open comment", "{\"entities\": []} /*", kGlowPayload,
       "target parse: unterminated block comment"},
      {"target is a list", "[" + kGame + "]", kGlowPayload, "target root is not object"},
      {"target is text", "\"preset\"", kGlowPayload, "target root is not object"},
      {"target without entities", R"({"type": "Preset"})", kGlowPayload, "target entities array missing"},
      {"target entities null", R"({"entities": null})", kGlowPayload, "target entities array missing"},
      {"target entities an object", R"({"entities": {}})", kGlowPayload, "target entities array missing"},
  };
  for (const auto& c : cases) {
    auto r = smartMergeJSON(c.target, c.payload, kGlow);
    // Stops at the first success, because error() may only be read from a failed result.
    ASSERT_FALSE(r.has_value()) << c.description;
    EXPECT_EQ(r.error().message, c.message) << c.description;
  }
}

// With nothing to remove, the input comes back byte for byte, including the mark, the comment and
// the trailing comma. An empty text is no error here, so disabling a file that does not exist does
// nothing.
TEST(SmartDisable, NothingOfOursLeavesTheBytesAlone) {
  for (std::string target : {std::string(""),
                             "\xEF\xBB\xBF// other mods only\n" + entitiesDoc(kGame + ", " + kOtherLight + ",")}) {
    auto r = smartDisableJSON(target, kGlow);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->changed);
    EXPECT_EQ(r->data, target);
  }
}

// Both owned entities leave, and with them the 0045 and arrow_up records, the latter matched
// although it is written with back slashes. The glow and blue records stay because kGame and
// kOtherLight use them. The texture record stays too, although its name resembles ours, since only
// the particles and json lists are pruned.
TEST(SmartDisable, RemovesOursAndTheRecordsOnlyOursUsed) {
  std::string target = entitiesDoc(
      kGame + ", " + kOwned1 + ", " + kOtherLight + ", " + kOldOwned,
      R"(, "dependencies": {
          "particles": [
            {"path": "data/hd/vfx/particles/waypoint_glow.particles"},
            {"path": "data/hd/directionarrows/particles/directionarrows_0045.particles"},
            {"path": "data\\hd\\vfx\\vorn\\arrow\\arrow_up.particles"},
            {"path": "data/hd/vfx/othermod/blue.particles"}],
          "textures": [{"path": "data/hd/directionarrows/textures/directionarrows_0045.texture"}]})");
  auto r = smartDisableJSON(target, kGlow);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->data, docOf(parseValue(entitiesDoc(
                         kGame + ", " + kOtherLight,
                         R"(, "dependencies": {
                             "particles": [
                               {"path": "data/hd/vfx/particles/waypoint_glow.particles"},
                               {"path": "data/hd/vfx/othermod/blue.particles"}],
                             "textures": [{"path": "data/hd/directionarrows/textures/directionarrows_0045.texture"}]})"))));
}

// The target has no dependencies, so no record can be dropped. Removing an entity alone must be
// enough to report a change; a result based only on dropped records would leave the old file in
// place.
TEST(SmartDisable, RewritesWhenOursGoEvenIfNoRecordDoes) {
  std::string target = "{\"entities\": [" + kOwned2 + ", " + kGame + "]}";
  // Disabling is the same for every Mode.
  for (std::string_view mode : {"prepend", "append"}) {
    contractEntry row = kGlow;
    row.Mode = mode;
    auto r = smartDisableJSON(target, row);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->data, docOf(parseValue("{\"entities\": [" + kGame + "]}")));
  }
}

// Same checks as for a merge target, with one difference from an empty text: a file holding only a
// comment is present but has no value, so it fails with EOF.
TEST(SmartDisable, Failures) {
  struct Case {
    const char* description;
    std::string target;
    std::string message;
  } cases[] = {
      {"cut short", "{\"entities\": [", "target parse: unexpected EOF"},
      {"only a comment", "// nothing here", "target parse: EOF"},
      {"two documents", "{} []", "target parse: multiple JSON values"},
      {"a list", "[" + kOwned1 + "]", "target root is not object"},
      {"a number", "12.5", "target root is not object"},
      {"no entities", R"({"type": "Preset"})", "target entities array missing"},
      {"entities text", R"({"entities": "droplight"})", "target entities array missing"},
  };
  for (const auto& c : cases) {
    auto r = smartDisableJSON(c.target, kGlow);
    ASSERT_FALSE(r.has_value()) << c.description;
    EXPECT_EQ(r.error().message, c.message) << c.description;
  }
}

// The repository's data/ folder is the installation source of the demo and
// of the packaged release; it has to pass the check and feed every row.
TEST(SamplePayload, PassesTheSourceCheck) {
  // The size of the fingerprint equals the 31 files that allContractFiles lists, so each contract
  // file has its entry.
  auto r = SourceCheck(testsupport::repoPath("data"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->fingerprint.size(), 31u);
  // front() on an empty list is undefined, so this has to stop the test.
  ASSERT_FALSE(r->logs.empty());
  EXPECT_EQ(r->logs.front(), "Source check OK: 31 contract files");
}

// Takes each row through the full round: pick the owned entities from the sample, merge them into
// a file with one game entity, then disable. A new row without matching sample data fails at the
// first step.
TEST(SamplePayload, EveryRowFindsItsOwnedEntitiesAndLeavesTheGamesOut) {
  for (const contractEntry& row : sharedJSONContract) {
    std::string bytes = testsupport::readFile(testsupport::repoPath("data/" + std::string(row.Path)));
    Value root = parseValue(bytes);
    auto owned = payloadOwnedEntities(root, row);
    ASSERT_TRUE(owned.has_value()) << row.Path << ": " << owned.error().message;
    // The sample also carries game entities, so the rules visibly choose.
    EXPECT_LT(owned->size(), asArray(member(root, "entities"))->size()) << row.Path;

    // Into a game-like file the owned entities arrive exactly once, and
    // disabling takes them out again.
    std::string target = entitiesDoc(kGame);
    std::string out = merged(target, bytes, row);
    Value outRoot = parseValue(out);
    const Array& list = *asArray(member(outRoot, "entities"));
    // The extra one is kGame, the only element of the target. A copied game entity from the sample
    // would make the list longer.
    EXPECT_EQ(list.size(), owned->size() + 1) << row.Path;
    auto off = smartDisableJSON(out, row);
    ASSERT_TRUE(off.has_value()) << row.Path << ": " << off.error().message;
    EXPECT_TRUE(off->changed) << row.Path;
    // Back to kGame alone, so nothing of ours stays behind and nothing else was taken along.
    EXPECT_EQ(asArray(member(parseValue(off->data), "entities"))->size(), 1u) << row.Path;
  }
}

// The sample stands in for the real mod, so it has to look like the game's
// files and point only at files that an install actually writes.
TEST(SamplePayload, PresetFilesAreShapedLikeTheGamesAndUseOnlyInstalledFiles) {
  std::set<std::string> installed;
  // The table's paths lack the "data/" prefix that entity filenames carry, so it is added before
  // comparing.
  for (std::string_view asset : ownedArrowAssets) installed.insert("data/" + std::string(asset));
  for (const contractEntry& row : sharedJSONContract) {
    SCOPED_TRACE(row.Path);
    Value root = parseValue(testsupport::readFile(testsupport::repoPath("data/" + std::string(row.Path))));
    EXPECT_EQ(strOf(member(root, "type")), "Preset");
    EXPECT_EQ(strOf(member(root, "name")), "preset");
    EXPECT_NE(asObject(member(root, "terrain")), nullptr);
    EXPECT_EQ(member(root, "biomeFilename").kind(), Kind::String);
    EXPECT_NE(asArray(member(root, "perTileBiomeOverrides")), nullptr);
    EXPECT_NE(asObject(member(root, "specialTiles")), nullptr);
    for (std::string_view list : {"particles", "models", "skeletons", "animations", "textures", "physics",
                                  "json", "variantdata", "objecteffects", "other"}) {
      // Each list must be there but may be empty; the check is on its type only.
      EXPECT_NE(asArray(member(member(root, "dependencies"), list)), nullptr) << list;
    }

    auto owned = payloadOwnedEntities(root, row);
    ASSERT_TRUE(owned.has_value()) << owned.error().message;
    // Collects the ids seen among the owned entities, so the loop at the end can look for each id
    // of the row. Rows without owned ids pass that loop at once.
    std::set<int64_t> ids;
    for (const Value* e : *owned) {
      ids.insert(int64Of(member(*e, "id")));
      if (row.Kind == "bridge") {
        const Value* placement = componentByType(*e, kPrefabComponent);
        // Stops before the pointer is dereferenced; an entity without the component gives null.
        ASSERT_NE(placement, nullptr);
        // BridgeIndex counts from 1 and the table from 0, so bridge 2 must point at
        // ownedBridgeFiles[1]. Only the entity's path is normalised, which means the table entry
        // itself has to be in normalised spelling.
        EXPECT_EQ(normGamePath(strOf(member(*placement, "prefab"))),
                  "data/" + std::string(ownedBridgeFiles[row.BridgeIndex - 1]));
      } else {
        const Value* effect = componentByType(*e, kVfxComponent);
        ASSERT_NE(effect, nullptr);
        // An arrow whose particle file is not among the installed assets would refer to a file
        // that the install does not write.
        EXPECT_TRUE(installed.contains(normGamePath(strOf(member(*effect, "filename")))))
            << strOf(member(*effect, "filename"));
      }
    }
    // Every id a row owns is present, so a switched-on row installs all of
    // its arrows.
    for (int64_t id : row.OwnedIDs) EXPECT_TRUE(ids.contains(id)) << id;
  }
}

}  // namespace
}  // namespace vorn
