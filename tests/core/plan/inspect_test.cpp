/*
 * Checks what an inspection reports about a mod folder, by building real folders and comparing the
 * whole answer. Each case starts from a fresh temporary target without the family's entities,
 * changes it through installs and direct file edits, and then calls InspectTarget. The answer is
 * checked as a unit: a state for each area, the switches derived from it, the files a new install
 * would change, and the state of each owned file. An install is imitated by carrying out a
 * computed plan, so the cases depend on the planner as well.
 */
#include "core/plan/inspect.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/plan/plan.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/game_target.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using namespace vorn;
using testsupport::TempDir;
using Areas = std::array<AreaState, 5>;  // act1, act3, act4, halls, act5

constexpr auto kOn = AreaState::On, kOff = AreaState::Off, kPartial = AreaState::Partial,
               kStale = AreaState::Stale;

// What an install writes, without the transaction around it.
void apply(std::string_view source, std::string_view dataRoot, const InstallOptions& options) {
  const InstallPlan plan = testsupport::planFor(source, dataRoot, options);
  for (const auto& w : plan.Writes) testsupport::writeFile(path::joinRel(dataRoot, w.Rel), testsupport::bytesOf(w.Data));
  for (const auto& d : plan.Deletes) ASSERT_TRUE(platform::removeFile(path::joinRel(dataRoot, d)));
}

// Starts with all options on and clears the named ones through member pointers, so a test lists
// just what it turns off.
InstallOptions without(std::initializer_list<bool InstallOptions::*> off) {
  InstallOptions o = InstallOptions::allOn();
  for (auto field : off) o.*field = false;
  return o;
}

// A mod as players have it before the first install: the game's and other
// mods' entities (some of them playing our particles), none of ours.
struct Target {
  explicit Target(const TempDir& tmp) : source(testsupport::repoPath("data")), dataRoot(tmp.at("Mod.mpq/data")) {
    testsupport::makeGameTarget(dataRoot);
    // Default options ask for no area, as the first case confirms by expecting all five to be off.
    // Applying them takes the family's entities out of the generated presets.
    apply(source, dataRoot, InstallOptions{});
    // The older arrow art it holds stays (the other mods' arrows play it):
    // gone too, so that every owned file starts missing.
    (void)platform::removeFile(file(ownedArrowAssets[0]));
  }
  std::string file(std::string_view rel) const { return path::joinRel(dataRoot, rel); }
  std::string source, dataRoot;
};

TEST(Inspect, AreasOwnedFilesAndChangesOfEachTarget) {
  const auto& cateway = sharedJSONContract[0];    // act1
  const auto& mephewarp = sharedJSONContract[4];  // act3
  const auto& baaleway = sharedJSONContract[15];  // act5 worldstone
  const auto& bridge1 = sharedJSONContract[8];    // act4
  // Act 4 and the halls are off, which are the third and fourth entries of Areas. Most later cases
  // start from this install, so areas that are off can be seen to stay off when shared files are
  // damaged.
  const InstallOptions twoOff = without({&InstallOptions::Act4RiverOfFlame, &InstallOptions::Act5HallsOfPain});
  struct Case {
    const char* what;
    std::function<void(Target&)> make;
    Areas areas;
    // Compared as a list, so the order counts: the presets come in contract order, followed by the
    // arrow assets.
    std::vector<std::string> changes;  // the files a re-install would change
    OwnedState arrows, bridges;        // every arrow asset, every bridge prefab
    // Set when a case damages just the asset at index 4. The remaining arrow assets are then
    // expected to be equal to the source, and arrows describes that one file.
    bool fifthAssetOnly = false;       // only the fifth arrow asset is in the arrows' state
  };
  // A missing piece makes an area partial, a piece with other content makes it stale. The shared
  // arrow art affects just the areas whose presets use it: with asset 4 deleted, acts 1, 3 and 5
  // become partial while the two switched-off areas stay off. Arrow art alone turns no area on,
  // but the bridge prefabs alone make act 4 partial.
  const std::vector<Case> cases = {
      {"a fresh mod", [](Target&) {}, {kOff, kOff, kOff, kOff, kOff}, {}, OwnedState::Missing,
       OwnedState::Missing},
      {"every area installed", [&](Target& t) { apply(t.source, t.dataRoot, InstallOptions::allOn()); },
       {kOn, kOn, kOn, kOn, kOn}, {}, OwnedState::Equal, OwnedState::Equal},
      {"two areas off", [&](Target& t) { apply(t.source, t.dataRoot, twoOff); },
       {kOn, kOn, kOff, kOff, kOn}, {}, OwnedState::Equal, OwnedState::Missing},
      {"the base mod's update put back two of its presets",
       [&](Target& t) {
         // Both presets are read before the install, which adds the family's entities to them.
         // Writing them back later gives presets without those entities beside arrow art that is
         // still in place.
         const std::string fresh1 = testsupport::readFile(t.file(cateway.Path));
         const std::string fresh3 = testsupport::readFile(t.file(mephewarp.Path));
         apply(t.source, t.dataRoot, twoOff);
         testsupport::writeFile(t.file(cateway.Path), fresh1);
         testsupport::writeFile(t.file(mephewarp.Path), fresh3);
       },
       {kPartial, kPartial, kOff, kOff, kOn}, {std::string(cateway.Path), std::string(mephewarp.Path)},
       OwnedState::Equal, OwnedState::Missing},
      {"another payload's entities in one preset",
       [&](Target& t) {
         apply(t.source, t.dataRoot, twoOff);
         const std::string file = t.file(baaleway.Path);
         testsupport::writeFile(file, testsupport::withFamilyEntitiesEdited(testsupport::readFile(file), baaleway));
       },
       {kOn, kOn, kOff, kOff, kStale}, {std::string(baaleway.Path)}, OwnedState::Equal, OwnedState::Missing},
      {"a preset laid out anew with the family's entities as they were",
       [&](Target& t) {
         apply(t.source, t.dataRoot, twoOff);
         const std::string file = t.file(cateway.Path);
         // The bytes change but the family's entities do not. The area must stay on with nothing
         // to change, so presets cannot be judged by comparing whole files.
         testsupport::writeFile(file, "// kept by hand\n" + testsupport::readFile(file) + "\n");
       },
       {kOn, kOn, kOff, kOff, kOn}, {}, OwnedState::Equal, OwnedState::Missing},
      {"installed into a mod without the presets, which get the payload's as shipped",
       [&](Target& t) {
         // The presets have to go before the plan is made, or the install would merge into them
         // instead of creating them.
         for (const auto& row : sharedJSONContract) ASSERT_TRUE(platform::removeFile(t.file(row.Path)));
         apply(t.source, t.dataRoot, InstallOptions::allOn());
       },
       {kOn, kOn, kOn, kOn, kOn}, {}, OwnedState::Equal, OwnedState::Equal},
      {"the river's prefabs without its presets",
       [&](Target& t) {
         for (auto rel : ownedBridgeFiles) {
           testsupport::writeFile(t.file(rel), testsupport::readFile(path::joinRel(t.source, rel)));
         }
       },
       {kOff, kOff, kPartial, kOff, kOff},
       {std::string(bridge1.Path), std::string(sharedJSONContract[9].Path), std::string(sharedJSONContract[10].Path),
        std::string(sharedJSONContract[11].Path), std::string(ownedArrowAssets[0]), std::string(ownedArrowAssets[1]),
        std::string(ownedArrowAssets[2]), std::string(ownedArrowAssets[3]), std::string(ownedArrowAssets[4]),
        std::string(ownedArrowAssets[5]), std::string(ownedArrowAssets[6]), std::string(ownedArrowAssets[7])},
       OwnedState::Missing, OwnedState::Equal},
      {"the arrow art alone, every area off",
       [&](Target& t) {
         for (auto rel : ownedArrowAssets) {
           testsupport::writeFile(t.file(rel), testsupport::readFile(path::joinRel(t.source, rel)));
         }
       },
       {kOff, kOff, kOff, kOff, kOff}, {}, OwnedState::Equal, OwnedState::Missing},
      {"arrow art of another payload",
       [&](Target& t) {
         apply(t.source, t.dataRoot, twoOff);
         testsupport::writeFile(t.file(ownedArrowAssets[4]), "older texture");
       },
       {kStale, kStale, kOff, kOff, kStale}, {std::string(ownedArrowAssets[4])}, OwnedState::Different,
       OwnedState::Missing, true},
      {"one byte of an arrow asset flipped, its size kept",
       [&](Target& t) {
         apply(t.source, t.dataRoot, twoOff);
         std::string bytes = testsupport::readFile(t.file(ownedArrowAssets[4]));
         // Flips the lowest bit of the middle byte. The file keeps its size, so a comparison by
         // size alone would call it equal.
         bytes[bytes.size() / 2] ^= 1;
         testsupport::writeFile(t.file(ownedArrowAssets[4]), bytes);
       },
       {kStale, kStale, kOff, kOff, kStale}, {std::string(ownedArrowAssets[4])}, OwnedState::Different,
       OwnedState::Missing, true},
      {"one arrow asset deleted",
       [&](Target& t) {
         apply(t.source, t.dataRoot, twoOff);
         ASSERT_TRUE(platform::removeFile(t.file(ownedArrowAssets[4])));
       },
       {kPartial, kPartial, kOff, kOff, kPartial}, {std::string(ownedArrowAssets[4])}, OwnedState::Missing,
       OwnedState::Missing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the edits of one from leaking into the next. It is declared
    // before target, whose files live inside it.
    TempDir tmp;
    Target target(tmp);
    c.make(target);
    auto view = InspectTarget(target.source, target.dataRoot);
    ASSERT_TRUE(view) << view.error().message;
    // Areas and optionKeys share one order, so index i means the same area in both.
    for (std::size_t i = 0; i < c.areas.size(); ++i) {
      EXPECT_EQ(areaStateName(view->Areas[i]), areaStateName(c.areas[i])) << optionKeys[i].key;
      // The switch is on for partial and stale areas too; only an area that is off leaves it off.
      EXPECT_EQ(view->Switches.*optionKeys[i].field, c.areas[i] != kOff) << optionKeys[i].key;
    }
    EXPECT_EQ(view->Changes, c.changes);
    // Asserted before the loop, which uses the position to tell the files apart: arrow assets
    // first, then the bridge prefabs.
    ASSERT_EQ(view->Owned.size(), ownedArrowAssets.size() + ownedBridgeFiles.size());
    for (std::size_t i = 0; i < view->Owned.size(); ++i) {
      const bool bridge = i >= ownedArrowAssets.size();
      EXPECT_EQ(view->Owned[i].Rel, bridge ? ownedBridgeFiles[i - ownedArrowAssets.size()] : ownedArrowAssets[i]);
      // Reads as three cases. With one arrow asset deleted, index 4 is expected to be missing,
      // index 0 equal, and an index past the arrows takes the state given for the bridges.
      const OwnedState expected = bridge ? c.bridges : c.fifthAssetOnly && i != 4 ? OwnedState::Equal : c.arrows;
      // States are compared by name so that a failure prints words instead of raw enum values.
      EXPECT_EQ(ownedStateName(view->Owned[i].State), ownedStateName(expected)) << view->Owned[i].Rel;
    }
  }
}

}  // namespace
