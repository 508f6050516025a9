/*
 * Pins down which entities count as the family's, from the path comparison up to the choice of
 * whole payload entities. Small builders write entities as JSON text, the tests parse them, and
 * tables of cases compare the answers with what is expected. The lower layers come first: path
 * normalising, finding a component by type and recognising a route arrow, on which the ownership
 * rules then build. Those rules depend on the kind of contract row and are asked twice for an
 * entity, once as part of a payload and once as part of a target. The target side accepts more,
 * since it also recognises legacy names, ids and prefabs.
 */
#include "core/payload/ownership.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "support/preset_fixtures.h"

namespace vorn {
namespace {

using testsupport::parseValue;

// Three filenames recur in the cases: kArrow and kRetired make an entity a route arrow, kGame does
// not. Swapping one for another changes the verdict while the rest of the entity stays the same.
constexpr std::string_view kArrow = "data/hd/directionarrows/particles/directionarrows_0045.particles";
constexpr std::string_view kRetired = "data/hd/vfx/vorn/arrow/arrow_up.particles";
constexpr std::string_view kGame = "data/hd/vfx/particles/lights/torch_flicker.particles";

constexpr int64_t kCatIds[] = {1998401101, 1998401102};
// This id does not fit into 32 bits, whose unsigned limit is 4294967295, so it shows whether ids
// are narrowed anywhere on the way.
constexpr int64_t kDuranceIds[] = {9999996974};
const contractEntry kGlow{"hd/env/preset/act1/catacomb/cateway.json", "owned-glow", "prepend",
                          kCatIds, 0, "act1CatacombsWaypoint"};
const contractEntry kDurance{"hd/env/preset/act3/travincal/mephewarp.json", "owned-glow",
                             "prepend", kDuranceIds, 0, "act3Durance"};
const contractEntry kHalls{"hd/env/preset/expansion/wildtemple/tempnwway.json", "halls", "prepend",
                           {}, 0, "act5HallsOfPain"};
// Halls ignore OwnedIDs even when a row carries some.
const contractEntry kHallsWithIds{"hd/env/preset/expansion/wildtemple/tempnwway.json", "halls",
                                  "prepend", kCatIds, 0, "act5HallsOfPain"};
// An append row without ids. Its cases are decided by the entity's name or its prefab, and bridge3
// in either of them must not match this row.
const contractEntry kBridge2{"hd/env/preset/act4/diab/bridge2.json", "bridge", "append", {}, 2,
                             "act4RiverOfFlame"};
// Same path and ids as kGlow, with the kind spelled in other case. Kinds are compared exactly, so
// an entity that kGlow owns is not owned here.
const contractEntry kWrongCaseKind{"hd/env/preset/act1/catacomb/cateway.json", "Owned-Glow",
                                   "prepend", kCatIds, 0, "act1CatacombsWaypoint"};

// Escapes quotes and back slashes, so data\hd is written as data\\hd and parses back to the
// original. Other characters go in as they are, so a control character in a test string would make
// the JSON invalid.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string vfx(std::string_view file) {
  return R"({"type": "VfxDefinitionComponent", "name": "entity_vfx_filename1", "filename": )" +
         quoted(file) + R"(, "hardKillOnDestroy": false})";
}

std::string prefab(std::string_view file) {
  return R"({"type": "PrefabPlacementDefinitionComponent", "name": "entity_prefab1", "prefab": )" +
         quoted(file) + "}";
}

// A component that is neither an effect nor a placement. Put before the one that matters, it shows
// that lookup goes by type and not by position.
const std::string kTransform =
    R"({"type": "TransformDefinitionComponent", "name": "component_transform1",
        "position": {"x": 12.5, "y": -0.0, "z": 3.2E-05}})";

// An entity with the id written as given (so fractions and strings stay as
// the test spells them) and the components in order.
std::string entity(std::string_view name, std::string_view id,
                   std::vector<std::string> components) {
  std::string list;
  for (const auto& c : components) list += (list.empty() ? "" : ", ") + c;
  return R"({"type": "Entity", "name": )" + quoted(name) + R"(, "id": )" + std::string(id) +
         R"(, "components": [)" + list + "]}";
}

// The cases fix the order of steps as well as the steps. Back slashes turn before the leading ./
// is looked for, so .\data\x gives data/x. The ./ goes before runs of slashes shrink, so .//data
// gives /data; the other way round it would end as data.
TEST(NormGamePath, ComparisonForm) {
  struct Case {
    const char* description;
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"already normal", "data/hd/x.particles", "data/hd/x.particles"},
      {"trimmed both ends", " \t data/hd/x \r\n", "data/hd/x"},
      {"back slashes", "data\\hd\\x", "data/hd/x"},
      {"upper case", "DATA/HD/DirectionArrows_0045.Particles", "data/hd/directionarrows_0045.particles"},
      {"leading ./ once", "./data/x", "data/x"},
      {"only the first ./ goes", "././data/x", "./data/x"},
      {"./ after trimming", "  ./data/x", "data/x"},
      {"./ made of a back slash", ".\\data\\x", "data/x"},
      {"runs of slashes", "data//hd///x\\\\y", "data/hd/x/y"},
      {"./ then a slash", ".//data", "/data"},
      {"empty", "", ""},
      {"only space", "   ", ""},
      {"non-ASCII letters", "DATA/ÄRGER/ÜBER.json", "data/ärger/über.json"},
      {"Greek and Cyrillic capitals", "DATA/ΣΦ/ПУТЬ.json", "data/σφ/путь.json"},
      {"Korean has no case", "DATA/화살표/Vorn.json", "data/화살표/vorn.json"},
      {"no-break and ideographic space trimmed",
       "\u00A0\u3000data/hd/x\u2003\u00A0", "data/hd/x"},
      {"line and paragraph separators trimmed", "\u2028\u0085data/x\u2029", "data/x"},
      {"./ after trimming Unicode space", "\u3000./data/x", "data/x"},
      {"inner Unicode space stays", "data/a\u00A0b", "data/a\u00A0b"},
      {"zero-width space is no white space", "\u200Bdata/x", "\u200Bdata/x"},
      {"bytes that are not UTF-8 survive", "DATA/\xFF\xC3/X", "data/\xFF\xC3/x"},
      {"space after bytes that are not UTF-8 trimmed", "data/\xE0 ", "data/\xE0"},
  };
  // Starts out longer than the expected paths and then carries the result of one case into the
  // next. Anything the two-argument form fails to clear would show up as a leftover tail.
  std::string reused = "left over from an earlier, longer path";
  for (const auto& c : cases) {
    EXPECT_EQ(normGamePath(c.input), c.expected) << c.description;
    normGamePath(c.input, reused);
    EXPECT_EQ(reused, c.expected) << c.description << " (into a reused buffer)";
  }
}

TEST(ComponentByType, FirstObjectWithThatTypeText) {
  // Three decoys stand before the match: an element that is no object, a type that is a list, and
  // a type in other case. Each has to be passed over without ending the search, and of the two
  // real matches the earlier one wins.
  Value e = parseValue(R"({"components": [
      "not an object",
      {"type": ["VfxDefinitionComponent"], "filename": "array type"},
      {"type": "vfxdefinitioncomponent", "filename": "other case"},
      {"type": "VfxDefinitionComponent", "filename": "first"},
      {"type": "VfxDefinitionComponent", "filename": "second"}]})");
  const Value* c = componentByType(e, "VfxDefinitionComponent");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(strOf(member(*c, "filename")), "first");
  EXPECT_EQ(componentByType(e, "PrefabPlacementDefinitionComponent"), nullptr);

  // A components member that is no list, is null or is absent, and a root that is no object, all
  // give a null pointer and no failure.
  for (const char* text : {R"({"components": {"type": "VfxDefinitionComponent"}})", R"({})",
                           R"({"components": null})", R"([1, 2])"}) {
    EXPECT_EQ(componentByType(parseValue(text), "VfxDefinitionComponent"), nullptr) << text;
  }
}

// Current arrows are matched by the start of their path, so new file names count too, while the
// retired path has to match in full and fails with .bak behind it. The filename is put in normal
// form first. If the first effect is a game particle, a later arrow does not help.
TEST(IsRouteArrow, FirstEffectDecides) {
  struct Case {
    const char* description;
    std::string entity;
    bool expected;
  } cases[] = {
      {"arrow particle", entity("x", "1", {kTransform, vfx(kArrow)}), true},
      {"retired arrow particle", entity("x", "1", {vfx(kRetired)}), true},
      {"arrow in mixed case, back slashes and doubled slashes",
       entity("x", "1", {vfx(" .\\DATA\\\\HD/DirectionArrows//particles\\DIRECTIONARROWS_0315.Particles ")}),
       true},
      {"any name after the prefix", entity("x", "1", {vfx("data/hd/directionarrows/particles/directionarrows_new.particles")}), true},
      {"near miss of the prefix", entity("x", "1", {vfx("data/hd/directionarrows/particles/directionarrow_0045.particles")}), false},
      {"retired path with a suffix", entity("x", "1", {vfx("data/hd/vfx/vorn/arrow/arrow_up.particles.bak")}), false},
      {"game particle", entity("x", "1", {vfx(kGame)}), false},
      {"first effect is a game particle, second an arrow", entity("x", "1", {vfx(kGame), vfx(kArrow)}), false},
      {"first effect is an arrow, second a game particle", entity("x", "1", {vfx(kArrow), vfx(kGame)}), true},
      {"no effect component", entity("x", "1", {kTransform}), false},
      {"effect without a filename", entity("x", "1", {R"({"type": "VfxDefinitionComponent"})"}), false},
      {"filename that is no text", entity("x", "1", {R"({"type": "VfxDefinitionComponent", "filename": 7})"}), false},
      {"arrow under a type of other case",
       entity("x", "1", {R"({"type": "VFXDefinitionComponent", "filename": ")" + std::string(kArrow) + "\"}"}),
       false},
      {"not an entity object", "[1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRouteArrow(parseValue(c.entity)), c.expected) << c.description;
  }
}

// A plan recognises arrows on every processor, on threads that come and go
// from one plan to the next. A per-thread buffer here once crashed the
// Windows build on such threads (a page fault in a later write of the plan),
// most runs out of a few on a machine with many processors.
TEST(IsRouteArrow, AnswersAlikeOnThreadsThatComeAndGo) {
  // This spelling needs trimming, turned slashes, shortened runs and lower case before it matches,
  // so each question does the full normalising work on the worker thread.
  const std::string arrow = entity("arrow", "1", {kTransform, vfx(" .\\DATA\\HD/DirectionArrows//particles/directionarrows_0045.particles")});
  const std::string game = entity("game", "2", {kTransform, vfx(kGame)});
  // Workers just count wrong answers, and the test thread checks the total once after all runs.
  std::atomic<int> wrong{0};
  for (int run = 0; run < 40; ++run) {
    // The workers share this counter as a ticket dispenser: tickets 0 to 399 are each taken once,
    // and a worker stops at the first number beyond. That makes 400 rounds a run and 16000 over
    // the 40 runs. It is captured by reference, so the workers must be finished before the loop
    // body ends.
    std::atomic<int> next{0};
    platform::runSideBySide(15, [&] {
      while (next.fetch_add(1) < 400) {
        // As a plan does: a fresh document of each kind, asked once each.
        auto a = parseDocument(arrow);
        auto g = parseDocument(game);
        // The order matters: a failed parse is counted before its root would be dereferenced.
        if (!a || !g || !isRouteArrow(a->root) || isRouteArrow(g->root)) wrong.fetch_add(1);
      }
    });
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(IdSet, KeepsSixtyFourBitIds) {
  const int64_t ids[] = {9999996974, 1998401101, 9999996974};
  // One id is listed twice, and the set holds it once, hence the size of 2.
  IdSet set = idSet(ids);
  EXPECT_EQ(set.size(), 2u);
  // Cut to 32 bits this id would be 9999996974 minus twice 4294967296, which is 1410062382.
  // OwnedGlowRows uses that number again as an id that must not match.
  EXPECT_TRUE(set.contains(9999996974));
  // The 32-bit truncation of the shared id must not match.
  EXPECT_FALSE(set.contains(static_cast<int64_t>(static_cast<uint32_t>(9999996974))));
  EXPECT_TRUE(idSet({}).empty());
}

// Each case is one entity, judged once as a payload entity and once as a
// target entity.
struct Verdict {
  const char* description;
  const contractEntry* row;
  // Kept as text because it is parsed twice, once by itself and once inside an entities list.
  std::string entity;
  bool inPayload;
  // May be true where inPayload is false. An older or renamed entity of the family has to be
  // removed from a target, yet is not accepted as something a payload delivers.
  bool inTarget;
};

// Runs both questions for each case. The ASSERT lines leave this function at the first fatal
// failure, so later cases of the same table are then not run.
void checkVerdicts(const std::vector<Verdict>& cases) {
  for (const auto& c : cases) {
    Value e = parseValue(c.entity);
    EXPECT_EQ(shouldRemoveTargetEntity(e, *c.row), c.inTarget) << c.description;
    Value root = parseValue(R"({"entities": [)" + c.entity + "]}");
    auto owned = payloadOwnedEntities(root, *c.row);
    if (c.inPayload) {
      ASSERT_TRUE(owned.has_value()) << c.description << ": " << owned.error().message;
      ASSERT_EQ(owned->size(), 1u) << c.description;
      // Compares addresses, not contents: the result has to point at the element inside root. That
      // is why root is a named variable that lives as long as owned.
      EXPECT_EQ(owned->front(), &asArray(member(root, "entities"))->front()) << c.description;
    } else {
      // A payload without an owned entity is an error and not an empty list, so a payload that
      // does not fit its row cannot pass as having nothing to merge.
      ASSERT_FALSE(owned.has_value()) << c.description;
      EXPECT_EQ(owned.error().message,
                "payload ownership entity not found for " + std::string(c.row->Path))
          << c.description;
    }
  }
}

// Three things must hold together: the exact name droplight, an id from the row's own list, and a
// first effect that is a route arrow. Most refusals break just one of them. The id has to be
// written as a plain integer; 1998401101.0 and 1.998401101E9 have the same value and still do not
// match.
TEST(Ownership, OwnedGlowRows) {
  checkVerdicts({
      {"owned droplight arrow", &kGlow, entity("droplight", "1998401101", {kTransform, vfx(kArrow)}), true, true},
      {"second owned id, retired arrow", &kGlow, entity("droplight", "1998401102", {vfx(kRetired)}), true, true},
      {"owned id, arrow spelled by hand", &kGlow,
       entity("droplight", "1998401101", {vfx("DATA\\hd//DirectionArrows\\particles\\directionarrows_0135.PARTICLES")}),
       true, true},
      {"another row's id", &kGlow, entity("droplight", "1998401103", {vfx(kArrow)}), false, false},
      {"owned id with a fraction", &kGlow, entity("droplight", "1998401101.0", {vfx(kArrow)}), false, false},
      {"owned id in exponent form", &kGlow, entity("droplight", "1.998401101E9", {vfx(kArrow)}), false, false},
      {"owned id as text", &kGlow, entity("droplight", "\"1998401101\"", {vfx(kArrow)}), false, false},
      {"id beyond 64 bits", &kGlow, entity("droplight", "99999999999999999999", {vfx(kArrow)}), false, false},
      {"no id", &kGlow, R"({"name": "droplight", "components": [)" + vfx(kArrow) + "]}", false, false},
      {"name in other case", &kGlow, entity("Droplight", "1998401101", {vfx(kArrow)}), false, false},
      {"name with a space", &kGlow, entity("droplight ", "1998401101", {vfx(kArrow)}), false, false},
      {"owned id on a game light", &kGlow, entity("droplight", "1998401101", {vfx(kGame)}), false, false},
      {"arrow only in the second effect", &kGlow, entity("droplight", "1998401101", {vfx(kGame), vfx(kArrow)}),
       false, false},
      {"halls id on a glow row", &kGlow, entity("droplight", "1998402000", {vfx(kArrow)}), false, false},
      {"shared 64-bit id", &kDurance, entity("droplight", "9999996974", {vfx(kArrow)}), true, true},
      {"shared id cut to 32 bits", &kDurance, entity("droplight", "1410062382", {vfx(kArrow)}), false, false},
      {"kind in other case owns nothing", &kWrongCaseKind, entity("droplight", "1998401101", {vfx(kArrow)}),
       false, false},
  });
}

// Halls rows own a range of ids, 1998402000 to 1998402399 with both ends included, and ignore the
// id list of the row. The legacy name or the legacy id is enough for a target, without the other,
// but the arrow effect is required in any case.
TEST(Ownership, HallsRows) {
  checkVerdicts({
      {"below the range", &kHalls, entity("droplight", "1998401999", {vfx(kArrow)}), false, false},
      {"first id of the range", &kHalls, entity("droplight", "1998402000", {vfx(kArrow)}), true, true},
      {"last id of the range", &kHalls, entity("droplight", "1998402399", {kTransform, vfx(kRetired)}), true, true},
      {"above the range", &kHalls, entity("droplight", "1998402400", {vfx(kArrow)}), false, false},
      {"range id with a fraction", &kHalls, entity("droplight", "1998402000.0", {vfx(kArrow)}), false, false},
      {"range id on a game light", &kHalls, entity("droplight", "1998402000", {vfx(kGame)}), false, false},
      {"range id, name in other case", &kHalls, entity("DropLight", "1998402000", {vfx(kArrow)}), false, false},
      {"legacy name on an arrow", &kHalls, entity("entity_will_entrance_light", "7", {vfx(kRetired)}), false, true},
      {"legacy name on a game light", &kHalls, entity("entity_will_entrance_light", "7", {vfx(kGame)}), false, false},
      {"legacy id on an arrow, any name", &kHalls, entity("someone_else", "9999999666", {vfx(kArrow)}), false, true},
      {"legacy id on a game light", &kHalls, entity("droplight", "9999999666", {vfx(kGame)}), false, false},
      {"owned ids of the row do not count", &kHallsWithIds, entity("droplight", "1998401101", {vfx(kArrow)}),
       false, false},
  });
}

// The exact entity name settles both questions, whatever the components are. Under another name,
// the bridge's own prefab is enough for removal from a target but not for a payload. The prefab
// path is compared in normal form, and the first placement decides alone.
TEST(Ownership, BridgeRows) {
  const std::string ours = "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json";
  const std::string third = "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge3.json";
  checkVerdicts({
      {"bridge entity by name", &kBridge2, entity("pf_navi_special_riverflame_bridge2", "5", {prefab(ours)}),
       true, true},
      {"bridge name alone, no components", &kBridge2, entity("pf_navi_special_riverflame_bridge2", "5", {}),
       true, true},
      {"bridge name with a foreign prefab", &kBridge2,
       entity("pf_navi_special_riverflame_bridge2", "5", {prefab("data/hd/env/x.json")}), true, true},
      {"another bridge's name", &kBridge2, entity("pf_navi_special_riverflame_bridge3", "5", {}), false, false},
      {"bridge number with a leading zero", &kBridge2, entity("pf_navi_special_riverflame_bridge02", "5", {}),
       false, false},
      {"bridge name in upper case", &kBridge2, entity("PF_NAVI_SPECIAL_RIVERFLAME_BRIDGE2", "5", {}), false,
       false},
      {"our prefab in upper case under another name", &kBridge2,
       entity("mod_bridge", "5", {kTransform, prefab("DATA/HD/ENV/VORN/ACT4DIABBRIDGE/PF_NAVI_RIVERFLAME_BRIDGE2.JSON")}),
       false, true},
      {"our prefab with back slashes", &kBridge2,
       entity("mod_bridge", "5", {prefab("data\\hd\\env\\vorn\\act4diabbridge\\pf_navi_riverflame_bridge2.json")}),
       false, true},
      {"another bridge's prefab", &kBridge2, entity("mod_bridge", "5", {prefab(third)}), false, false},
      {"our prefab only in the second placement", &kBridge2,
       entity("mod_bridge", "5", {prefab("data/hd/env/x.json"), prefab(ours)}), false, false},
      {"a route arrow is no bridge", &kBridge2, entity("droplight", "1998401101", {vfx(kArrow)}), false, false},
  });
}

// Two different errors are kept apart. Without an entities list the payload is called incomplete;
// with a list that has no owned element, even an empty one, the message names the path of the row.
TEST(PayloadOwnedEntities, Errors) {
  struct Case {
    const char* description;
    std::string root;
    std::string message;
  } cases[] = {
      {"no entities", R"({"name": "preset"})", "payload entities missing"},
      {"entities null", R"({"entities": null})", "payload entities missing"},
      {"entities an object", R"({"entities": {"0": {}}})", "payload entities missing"},
      {"root is a list", R"([{"entities": []}])", "payload entities missing"},
      {"empty list", R"({"entities": []})",
       "payload ownership entity not found for hd/env/preset/act1/catacomb/cateway.json"},
      {"only non-objects", R"({"entities": [null, 1998401101, "droplight", []]})",
       "payload ownership entity not found for hd/env/preset/act1/catacomb/cateway.json"},
      {"droplights that are no route arrows",
       R"({"entities": [)" + entity("droplight", "1998401101", {vfx(kGame)}) + "]}",
       "payload ownership entity not found for hd/env/preset/act1/catacomb/cateway.json"},
  };
  for (const auto& c : cases) {
    auto owned = payloadOwnedEntities(parseValue(c.root), kGlow);
    ASSERT_FALSE(owned.has_value()) << c.description;
    EXPECT_EQ(owned.error().message, c.message) << c.description;
    // The message speaks of something not found, but the notFound flag stays clear, so code that
    // tests the flag does not take a bad payload for an absent one.
    EXPECT_FALSE(owned.error().notFound) << c.description;
  }
}

TEST(PayloadOwnedEntities, OnlyOwnedInPayloadOrder) {
  // By index: 0 has the wrong name, 2 is a bare number, 3 has a foreign id and a game particle.
  // That leaves 1, 4 and 5, with ids ending in 102, 101 and 102. The order is the payload's and
  // not that of kCatIds, and the repeated id is not dropped.
  Value root = parseValue(R"({"entities": [)" +
                          entity("waypoint", "1998401101", {vfx(kGame)}) + ", " +
                          entity("droplight", "1998401102", {vfx(kArrow)}) + ", 42, " +
                          entity("droplight", "3402187743", {vfx(kGame)}) + ", " +
                          entity("droplight", "1998401101", {vfx(kRetired)}) + ", " +
                          entity("droplight", "1998401102", {vfx(kArrow)}) + "]}");
  auto owned = payloadOwnedEntities(root, kGlow);
  ASSERT_TRUE(owned.has_value()) << owned.error().message;
  const Array& list = *asArray(member(root, "entities"));
  // The payload's own objects, not copies, and ids may repeat.
  EXPECT_EQ(*owned, (std::vector<const Value*>{&list[1], &list[4], &list[5]}));
}

}  // namespace
}  // namespace vorn
