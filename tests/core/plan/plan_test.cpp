#include "core/plan/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/files/digest.h"
#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/plan/safety.h"
#include "core/plan/target.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/link_helper.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using testsupport::TempDir;
using vorn::InstallOptions;
using vorn::InstallPlan;
using vorn::PlanResult;
using Lines = std::vector<std::string>;

// Where each relative path may stand in Writes and in Deletes, in plan order.
Lines writeOrder() {
  Lines order;
  for (const auto& row : vorn::sharedJSONContract) order.emplace_back(row.Path);
  for (auto rel : vorn::ownedArrowAssets) order.emplace_back(rel);
  for (auto rel : vorn::ownedBridgeFiles) order.emplace_back(rel);
  return order;
}
Lines deleteOrder() {
  // Contract presets have no place here: switching an area off rewrites its preset without the
  // family's entities, because other mods may have entities in the same file. The retired files
  // are the opposite case, deleted but never written.
  Lines order;
  for (auto rel : vorn::ownedArrowAssets) order.emplace_back(rel);
  for (auto rel : vorn::ownedBridgeFiles) order.emplace_back(rel);
  for (auto rel : vorn::retiredArrowFiles) order.emplace_back(rel);
  return order;
}

// Paths must come from `order`, each at most once and in its order.
void expectInOrder(const Lines& paths, const Lines& order, const char* list) {
  // Starting at -1 lets position 0 pass. The strict comparison then catches a step back and a
  // repeat alike: position 3 followed by 3 fails, since 3 is not greater than 3.
  ptrdiff_t last = -1;
  for (const auto& rel : paths) {
    auto it = std::find(order.begin(), order.end(), rel);
    // Leaves only this helper when the path is unknown, so the position below is never taken from
    // the end of the table, and the caller still checks its other rules.
    ASSERT_NE(it, order.end()) << list << " holds a path outside the tables: " << rel;
    EXPECT_GT(it - order.begin(), last) << list << " out of order or twice: " << rel;
    last = it - order.begin();
  }
}

// The rules every returned plan keeps; the backup, the snapshot check and the
// writer all rely on them.
void expectPlanInvariants(const InstallPlan& plan, const Lines& logs) {
  Lines writes;
  for (const auto& w : plan.Writes) writes.push_back(w.Rel);
  expectInOrder(writes, writeOrder(), "Writes");
  expectInOrder(plan.Deletes, deleteOrder(), "Deletes");

  std::set<std::string> touched(writes.begin(), writes.end());
  for (const auto& rel : plan.Deletes) {
    EXPECT_TRUE(touched.insert(rel).second) << "written and deleted: " << rel;
    auto it = plan.Before.find(rel);
    if (it != plan.Before.end()) {
      EXPECT_TRUE(it->second.Exists) << "deleting a missing file: " << rel;
    }
  }
  EXPECT_EQ(plan.Before.size(), touched.size());
  for (const auto& rel : touched) EXPECT_TRUE(plan.Before.contains(rel)) << "no snapshot: " << rel;

  // The snapshot is what the disk holds (the tests change nothing after planning).
  for (const auto& [rel, entry] : plan.Before) {
    auto now = vorn::readFileHash(path::joinRel(plan.DataRoot, rel));
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ((vorn::SnapshotEntry{now->Exists, now->Size, now->SHA256}), entry) << rel;
  }

  // One line per contract row, per owned write, per delete and per owned file kept.
  const size_t kept = std::count_if(logs.begin(), logs.end(),
                                    [](const std::string& l) { return l.starts_with("OWNED KEEP   "); });
  const size_t ownedWrites = plan.Writes.size() -
      std::count_if(plan.Writes.begin(), plan.Writes.end(), [](const auto& w) {
        return std::any_of(vorn::sharedJSONContract.begin(), vorn::sharedJSONContract.end(),
                           [&](const auto& row) { return row.Path == w.Rel; });
      });
  EXPECT_EQ(logs.size(), vorn::sharedJSONContract.size() + ownedWrites + plan.Deletes.size() + kept);

  // A plan holds none of the bytes it writes: a player may look at it for
  // as long as they like.
  for (const auto& w : plan.Writes) EXPECT_FALSE(w.Data.inMemory()) << w.Rel;
}

// Every plan the tests build goes through here.
PlanResult buildPlan(std::string_view source, std::string_view target, const InstallOptions& o) {
  PlanResult r = vorn::BuildInstallPlan(source, target, o);
  // A failed plan has no contents to check, and its error and lines are left to the test.
  if (r.plan) {
    SCOPED_TRACE("plan invariants");
    expectPlanInvariants(*r.plan, r.logs);
  }
  return r;
}

InstallOptions allOff() { return InstallOptions{}; }

// Bit i sets the switch at index i of optionKeys. The mask 0b10110 turns on indexes 1, 2 and 4 and
// leaves 0 and 3 off, and the masks 0 to 31 cover every combination of the five switches.
InstallOptions fromMask(unsigned mask) {
  InstallOptions o;
  for (size_t i = 0; i < vorn::optionKeys.size(); ++i) o.*(vorn::optionKeys[i].field) = (mask >> i) & 1;
  return o;
}

// Counts rows from 1, while the table counts from 0: rowPath(1) is sharedJSONContract[0]. The
// argument must lie between 1 and 19, as 0 would wrap round to a huge index.
std::string rowPath(size_t rowNumber) { return std::string(vorn::sharedJSONContract[rowNumber - 1].Path); }

// Each test gets its own temporary folder, but source points at the repository's sample payload
// until ownSource replaces it. A test that alters payload files must call ownSource first, or it
// would change the data the other tests read.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = tmp.at("Mod.mpq/data");
    // The folder has to exist before planning, since the planner refuses a root that is not there.
    ASSERT_TRUE(platform::createDirectories(target));
  }
  std::string targetFile(std::string_view rel) const { return path::joinRel(target, rel); }
  std::string sourceFile(std::string_view rel) const { return path::joinRel(source, rel); }
  // An earlier install of the family, with the arrow files it used to carry.
  void installFamily() {
    testsupport::copyTree(source, target);
    for (auto rel : vorn::retiredArrowFiles) testsupport::writeFile(targetFile(rel), "old arrow");
  }
  // Copies the sample payload so a test can alter it.
  void ownSource() {
    // Redirecting source before the copy makes sourceFile and later plans use the copy without
    // further changes in the test.
    source = tmp.at("source/data");
    testsupport::copyTree(testsupport::repoPath("data"), source);
  }

  TempDir tmp;
  std::string source = testsupport::repoPath("data");
  std::string target;
};

TEST_F(PlanTest, AllOnIntoEmptyModCreatesEverything) {
  auto r = buildPlan(source, target, InstallOptions::allOn());
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  const InstallPlan& plan = *r.plan;

  // The three groups of lines are built from the tables in the order the planner visits them, and
  // the whole list is compared, so a missing, extra or misplaced line fails.
  Lines expected;
  for (const auto& row : vorn::sharedJSONContract) expected.push_back("ON CREATE " + std::string(row.Path));
  for (auto rel : vorn::ownedArrowAssets) expected.push_back("OWNED WRITE " + std::string(rel));
  for (auto rel : vorn::ownedBridgeFiles) expected.push_back("OWNED WRITE " + std::string(rel));
  EXPECT_EQ(r.logs, expected);

  EXPECT_EQ(plan.DataRoot, target);
  EXPECT_TRUE(plan.Options.Act5WorldstoneKeep);
  // No retired file is present in an empty mod, so there is nothing to delete even though retired
  // files go under every set of switches.
  EXPECT_TRUE(plan.Deletes.empty());
  // 19 contract rows, 8 arrow assets and 4 bridge files.
  ASSERT_EQ(plan.Writes.size(), 31u);
  // Into a missing file the payload goes byte for byte, comments and layout included.
  for (const auto& w : plan.Writes) {
    EXPECT_EQ(w.Data, testsupport::readFile(sourceFile(w.Rel))) << w.Rel;
    EXPECT_EQ(plan.Before.at(w.Rel), (vorn::SnapshotEntry{false, 0, ""})) << w.Rel;
  }
}

TEST_F(PlanTest, AllOnOverOlderInstallMergesAndKeepsOtherMods) {
  installFamily();
  // Another mod's entity in a shared file must survive the merge.
  const std::string other = R"({"entities": [
    {"type": "Entity", "name": "othermod_torch", "id": 77, "components": []},
    {"type": "Entity", "name": "droplight", "id": 1998401101, "components": [
      {"type": "VfxDefinitionComponent", "filename": "data/hd/vfx/vorn/arrow/arrow_up.particles"}]}]})";
  testsupport::writeFile(targetFile(rowPath(1)), other);

  auto r = buildPlan(source, target, InstallOptions::allOn());
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  const InstallPlan& plan = *r.plan;

  Lines expected;
  for (const auto& row : vorn::sharedJSONContract) expected.push_back("ON SMART  " + std::string(row.Path));
  for (auto rel : writeOrder()) {
    if (!rel.starts_with("hd/env/preset/")) expected.push_back("OWNED WRITE " + rel);
  }
  for (auto rel : vorn::retiredArrowFiles) expected.push_back("OWNED DELETE " + std::string(rel));
  EXPECT_EQ(r.logs, expected);

  ASSERT_EQ(plan.Writes.size(), 31u);
  EXPECT_EQ(plan.Deletes, (Lines{vorn::retiredArrowFiles.begin(), vorn::retiredArrowFiles.end()}));
  const std::string merged = testsupport::bytesOf(plan.Writes[0].Data);
  EXPECT_NE(merged.find("othermod_torch"), std::string::npos);
  // The old arrow is replaced, not kept beside the new one.
  EXPECT_EQ(merged.find("arrow_up.particles"), std::string::npos);
  EXPECT_NE(merged.find("directionarrows_0045.particles"), std::string::npos);
  for (const auto& w : plan.Writes) EXPECT_TRUE(plan.Before.at(w.Rel).Exists) << w.Rel;
}

TEST_F(PlanTest, AllOffOverInstallRemovesTheFamily) {
  installFamily();
  auto r = buildPlan(source, target, allOff());
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  const InstallPlan& plan = *r.plan;

  Lines expected;
  for (const auto& row : vorn::sharedJSONContract) expected.push_back("OFF REMOVE " + std::string(row.Path));
  for (const auto& rel : deleteOrder()) expected.push_back("OWNED DELETE " + rel);
  EXPECT_EQ(r.logs, expected);
  EXPECT_EQ(plan.Deletes, deleteOrder());
  ASSERT_EQ(plan.Writes.size(), 19u);

  // What identifies the family in each row is gone from its cleaned file.
  for (size_t i = 0; i < plan.Writes.size(); ++i) {
    const auto& row = vorn::sharedJSONContract[i];
    const std::string data = testsupport::bytesOf(plan.Writes[i].Data);
    SCOPED_TRACE(row.Path);
    EXPECT_TRUE(vorn::parseJSONC(data));
    for (int64_t id : row.OwnedIDs) EXPECT_EQ(data.find(std::to_string(id)), std::string::npos);
    if (row.Kind == "bridge") {
      EXPECT_EQ(data.find("pf_navi_special_riverflame_bridge" + std::to_string(row.BridgeIndex)),
                std::string::npos);
    }
  }
}

TEST_F(PlanTest, AllOffOnTargetWithoutFamilyPlansNothing) {
  // Rows 1 and 9 hold only the game's entities; row 13 is an empty file.
  const std::string gameOnly = R"({"entities": [{"type": "Entity", "name": "torch", "id": 5}]})";
  testsupport::writeFile(targetFile(rowPath(1)), gameOnly);
  testsupport::writeFile(targetFile(rowPath(9)), gameOnly);
  testsupport::writeFile(targetFile(rowPath(13)), "");

  auto r = buildPlan(source, target, allOff());
  ASSERT_TRUE(r.plan) << r.plan.error().message;

  Lines expected;
  for (size_t n = 1; n <= 19; ++n) {
    // A switched-off row has three outcomes: no file is skipped, a file without the family is
    // reported as clean, and one that holds the family is rewritten. The first two plan no write,
    // so an empty preset is left as it is.
    expected.push_back(n == 1 || n == 9 || n == 13 ? "OFF CLEAN  " + rowPath(n) + " (already clean)"
                                                   : "OFF SKIP   " + rowPath(n));
  }
  EXPECT_EQ(r.logs, expected);
  EXPECT_TRUE(r.plan->Writes.empty());
  EXPECT_TRUE(r.plan->Deletes.empty());
  // Untouched files get no snapshot, even those that were read to find out that they are clean.
  EXPECT_TRUE(r.plan->Before.empty());
}

TEST_F(PlanTest, EmptyTargetFileCountsAsPresent) {
  // Existence and content are judged apart. The line says SMART because the file is there, yet
  // with nothing in it to merge the result is the payload byte for byte. Its snapshot has Exists
  // true, size 0 and a hash, where a missing file would have false and an empty hash.
  testsupport::writeFile(targetFile(rowPath(2)), "");
  InstallOptions o;
  o.Act1CatacombsWaypoint = true;
  auto r = buildPlan(source, target, o);
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  EXPECT_EQ(r.logs[0], "ON CREATE " + rowPath(1));
  EXPECT_EQ(r.logs[1], "ON SMART  " + rowPath(2));
  // Makes sure that the second write exists before it is indexed below.
  ASSERT_GE(r.plan->Writes.size(), 2u);
  EXPECT_EQ(r.plan->Writes[1].Data, testsupport::readFile(sourceFile(rowPath(2))));
  EXPECT_EQ(r.plan->Before.at(rowPath(2)),
            (vorn::SnapshotEntry{true, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
}

TEST_F(PlanTest, OnlyHallsOfPainWritesArrowsAndDeletesPresentBridges) {
  installFamily();
  // Takes away one bridge file that an install would have left, so that the plan has nothing to
  // delete at index 2 and must stay silent about it.
  testsupport::removeTree(targetFile(vorn::ownedBridgeFiles[2]));
  InstallOptions o;
  o.Act5HallsOfPain = true;
  auto r = buildPlan(source, target, o);
  ASSERT_TRUE(r.plan) << r.plan.error().message;

  Lines expected;
  for (size_t n = 1; n <= 19; ++n) {
    // Rows 13 to 15 belong to the Halls of Pain. Other rows are cleaned, but one switch that is on
    // is enough to have the arrow assets written.
    expected.push_back((n >= 13 && n <= 15 ? "ON SMART  " : "OFF REMOVE ") + rowPath(n));
  }
  for (auto rel : vorn::ownedArrowAssets) expected.push_back("OWNED WRITE " + std::string(rel));
  for (size_t i : {0, 1, 3}) expected.push_back("OWNED DELETE " + std::string(vorn::ownedBridgeFiles[i]));
  for (auto rel : vorn::retiredArrowFiles) expected.push_back("OWNED DELETE " + std::string(rel));
  EXPECT_EQ(r.logs, expected);
}

// Each switch governs its own rows, the bridge files follow the River of
// Flame, the arrow assets go only with the last switch, and the retired files
// go always.
TEST_F(PlanTest, EverySwitchCombinationOnEmptyTargetWithRetiredFiles) {
  for (auto rel : vorn::retiredArrowFiles) testsupport::writeFile(targetFile(rel), "old arrow");
  // The target is not reset between masks, because the plans are only built and never carried out.
  // It holds just the two retired files throughout.
  for (unsigned mask = 0; mask < 32; ++mask) {
    SCOPED_TRACE("switch mask " + std::to_string(mask));
    const InstallOptions o = fromMask(mask);
    auto r = buildPlan(source, target, o);
    ASSERT_TRUE(r.plan) << r.plan.error().message;

    Lines expected;
    for (const auto& row : vorn::sharedJSONContract) {
      expected.push_back((o.Enabled(row.Option) ? "ON CREATE " : "OFF SKIP   ") + std::string(row.Path));
    }
    // With mask 0 the arrow assets would be due for deletion, but none is present, so they produce
    // no line.
    if (mask != 0) {
      for (auto rel : vorn::ownedArrowAssets) expected.push_back("OWNED WRITE " + std::string(rel));
    }
    if (o.Act4RiverOfFlame) {
      for (auto rel : vorn::ownedBridgeFiles) expected.push_back("OWNED WRITE " + std::string(rel));
    }
    for (auto rel : vorn::retiredArrowFiles) expected.push_back("OWNED DELETE " + std::string(rel));
    EXPECT_EQ(r.logs, expected);
    EXPECT_EQ(r.plan->Deletes, (Lines{vorn::retiredArrowFiles.begin(), vorn::retiredArrowFiles.end()}));
  }
}

// A preset file of another mod (or of the mod beneath the family) with one
// entity playing the given particle file, or placing the given prefab.
std::string presetPlaying(std::string_view particle) {
  // The name goes into the JSON text as it is, without escaping. A caller that wants a back slash
  // in the parsed value has to pass two, as the mixed-case rows below do in raw strings.
  return R"({"entities": [{"type": "Entity", "name": "mod_arrow", "id": 5, "components": [
    {"type": "VfxDefinitionComponent", "name": "entity_vfx_filename1", "filename": ")" +
         std::string(particle) + R"("}]}]})";
}
std::string presetPlacing(std::string_view prefab) {
  return R"({"entities": [{"type": "Entity", "name": "mod_bridge", "id": 6, "components": [
    {"type": "PrefabPlacementDefinitionComponent", "name": "entity_prefab1", "prefab": ")" +
         std::string(prefab) + R"("}]}]})";
}

// An owned file that something in the target still uses once the plan is
// carried out stays, in the place of its delete; one that nothing uses goes as
// before. The eight arrow assets stay or go together, as do the two retired
// files; a bridge prefab stays on its own, and keeps the arrows it places.
TEST_F(PlanTest, OwnedFilesStillUsedAreKept) {
  const std::string particle0045 = "data/hd/directionarrows/particles/directionarrows_0045.particles";
  const std::string nihl = "hd/env/preset/expansion/wildtemple/nihlathak1.json";
  const std::string familyArrow = R"({"type": "Entity", "name": "droplight", "id": 1998401101,
    "components": [{"type": "VfxDefinitionComponent", "filename": ")" + particle0045 + R"("}]})";
  enum class Arrows { Delete, Keep };
  struct Case {
    const char* description;
    InstallOptions options;
    // These may replace a file of the installed family, as the entries for row 1 do, or add one
    // beside it.
    std::map<std::string, std::string> files;  // written over the installed family
    // One number serves all eight assets, because they are kept as a group. In the third case two
    // presets name different particles and a particle file names a texture, so each asset is
    // reported as used by 3 files, including those that nothing names directly.
    int arrowUsers;                            // 0: the arrow assets go
    // A bridge file missing from this map is expected to go. Counts are of files, so two presets
    // that place the same prefab in different spellings make 2.
    std::map<size_t, int> bridgeUsers;         // bridge files kept, by index
    int retiredUsers;                          // 0: the retired files go
  };
  // Use can pass through a kept file. In the bridge2 case the preset names no arrow: it keeps the
  // prefab at index 1, and that prefab then counts as the one user of the arrow assets. A mention
  // in a comment or a dependencies list keeps nothing, nor does an entity of the family that the
  // plan itself removes.
  const std::vector<Case> cases = {
      {"not used at all", allOff(), {}, 0, {}, 0},
      {"used by a preset that is not a contract file", allOff(), {{nihl, presetPlaying(particle0045)}}, 1, {}, 0},
      {"used by two such presets and a particle file of another mod",
       allOff(),
       {{nihl, presetPlaying(particle0045)},
        {"hd/env/preset/expansion/wildtemple/nihlathak2.json",
         presetPlaying("data/hd/directionarrows/particles/directionarrows_0315.particles")},
        {"hd/vfx/othermod/glow.particles",
         R"({"texture": "data/hd/directionarrows/textures/directionarrows_0045.texture"})"}},
       3, {}, 0},
      {"used only by the family's arrows in a contract preset, which this plan removes",
       allOff(),
       {{rowPath(1), R"({"entities": [)" + familyArrow + R"(], "dependencies": {"particles": [{"path": ")" +
                         particle0045 + R"("}]}})"}},
       0, {}, 0},
      {"used by another mod's entity that stays in a contract preset",
       allOff(),
       {{rowPath(1), R"({"entities": [)" + familyArrow + R"(, {"type": "Entity", "name": "othermod_arrow",
           "id": 77, "components": [{"type": "VfxDefinitionComponent", "filename": ")" + particle0045 +
                         R"("}]}]})"}},
       1, {}, 0},
      {"named in another letter case with back slashes", allOff(),
       {{nihl, presetPlaying(R"(DATA\\HD\\DirectionArrows\\Particles\\\\DIRECTIONARROWS_0045.Particles)")}},
       1, {}, 0},
      {"used by another mod's entity in a contract preset the plan leaves as it is", allOff(),
       {{rowPath(1), R"({"entities": [{"type": "Entity", "name": "othermod_arrow", "id": 77, "components": [
           {"type": "VfxDefinitionComponent", "filename": ")" + particle0045 + R"("}]}]})"}},
       1, {}, 0},
      {"named only in a dependencies list", allOff(),
       {{nihl, R"({"entities": [], "dependencies": {"particles": [{"path": ")" + particle0045 + R"("}]}})"}},
       0, {}, 0},
      {"named only in a comment", allOff(),
       {{nihl, "/* was: " + presetPlaying(particle0045) + " */\n" + R"({"entities": []})"}}, 0, {}, 0},
      {"named by a file outside the hd folder or of another kind", allOff(),
       {{"global/excel/arrows.json", presetPlaying(particle0045)},
        {"hd/env/preset/notes.txt", "\"" + particle0045 + "\""}},
       0, {}, 0},
      {"named in quotes by a particle file that is not JSON", allOff(),
       {{"hd/vfx/othermod/old.particles", "emitter 1\ntexture \"" + particle0045 + "\"\n"}}, 1, {}, 0},
      {"a bridge prefab placed by another preset keeps the arrows it places", allOff(),
       {{nihl, presetPlacing("data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json")}},
       1, {{1, 1}}, 0},
      {"a retired file used by another preset, every switch on", InstallOptions::allOn(),
       {{nihl, presetPlaying("data/hd/vfx/vorn/arrow/arrow_up.particles")}}, 0, {}, 1},
      {"bridge files used while the River of Flame is off and the arrows are written",
       [] {
         InstallOptions o;
         // One switch on means that the arrow assets are written, so their user count plays no
         // part, while the bridge files still have to be judged by their users.
         o.Act5HallsOfPain = true;
         return o;
       }(),
       {{nihl, presetPlacing("data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge4.json")},
        {"hd/env/preset/othermod/b.json",
         presetPlacing(R"(data\\hd\\env\\vorn\\act4diabbridge\\PF_NAVI_RIVERFLAME_BRIDGE4.json)")}},
       0, {{3, 2}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Files of the case before could be users in this one, so the whole target is rebuilt.
    testsupport::removeTree(target);
    installFamily();
    for (const auto& [rel, bytes] : c.files) testsupport::writeFile(targetFile(rel), bytes);

    auto r = buildPlan(source, target, c.options);
    ASSERT_TRUE(r.plan) << r.plan.error().message;
    auto keep = [](std::string_view rel, int users) {
      return "OWNED KEEP   " + std::string(rel) + " (still used by " + std::to_string(users) + " files)";
    };
    Lines owned, deletes;
    // A kept file has its line at the place where the delete line would stand and is left out of
    // the deletes. Lines and deletes are thus filled together, in table order.
    auto plan = [&](std::string_view rel, int users) {
      if (users > 0) {
        owned.push_back(keep(rel, users));
      } else {
        owned.push_back("OWNED DELETE " + std::string(rel));
        deletes.emplace_back(rel);
      }
    };
    for (auto rel : vorn::ownedArrowAssets) {
      // An owned file that is written needs no search for users, so its line is the same whatever
      // the other mods play.
      if (c.options.AnyEnabled()) owned.push_back("OWNED WRITE " + std::string(rel));
      else plan(rel, c.arrowUsers);
    }
    for (size_t i = 0; i < vorn::ownedBridgeFiles.size(); ++i) {
      auto used = c.bridgeUsers.find(i);
      if (c.options.Act4RiverOfFlame) owned.push_back("OWNED WRITE " + std::string(vorn::ownedBridgeFiles[i]));
      else plan(vorn::ownedBridgeFiles[i], used == c.bridgeUsers.end() ? 0 : used->second);
    }
    for (auto rel : vorn::retiredArrowFiles) plan(rel, c.retiredUsers);

    // The row lines are counted but not compared, because they vary with what a case puts into the
    // presets. The size must be right before the iterator is moved past the first 19.
    ASSERT_EQ(r.logs.size(), 19 + owned.size());
    EXPECT_EQ(Lines(r.logs.begin() + 19, r.logs.end()), owned);
    EXPECT_EQ(r.plan->Deletes, deletes);
  }
}

// The game reads through links: a preset of the mod's own that is a link
// inside the data folder, or sits in a linked folder under hd, is searched;
// one that leads out of the data folder is counted without being read, and
// the keep line says so. A circle of links ends.
TEST_F(PlanTest, LinksUnderHdAreFollowedInsideTheDataFolderAndCountedWhenTheyLeaveIt) {
  const std::string arrow = std::string(vorn::ownedArrowAssets[0]);
  // The closing bracket is left off, since the case that leaves the data folder has more text in
  // its place.
  const std::string keep = "OWNED KEEP   " + arrow + " (still used by 1 files";
  // Index 19 is the first line after the contract rows, which is the first arrow asset. A plan
  // that cannot be built is reported by an EXPECT, since an ASSERT cannot leave a lambda that
  // returns a value.
  auto firstOwnedLine = [&] {
    auto r = buildPlan(source, target, allOff());
    EXPECT_TRUE(r.plan) << r.plan.error().message;
    return r.logs.size() > 19 ? r.logs[19] : "";
  };
  installFamily();
  // Outside hd, where no preset is searched by itself.
  testsupport::writeFile(targetFile("mymod/arrows.json"),
                         presetPlaying("data/hd/directionarrows/particles/directionarrows_0045.particles"));
  const std::string outside = tmp.at("elsewhere/arrows.json");
  testsupport::writeFile(outside, "{}");
  ASSERT_TRUE(platform::createDirectories(targetFile("hd/env/preset/mymod")));
  // The baseline: the preset under mymod names an arrow but is not searched where it lies. A keep
  // line in a later case can therefore come only from the link that the case adds.
  ASSERT_EQ(firstOwnedLine(), "OWNED DELETE " + arrow);
  // In the last case the file behind the link is not read, so it has to count as a user of every
  // owned file. That keeps the four bridge prefabs, which place arrows themselves, and the arrow
  // assets end up with 1 + 4 = 5 users.
  struct Case {
    const char* what;
    std::string link, to, line;
  } cases[] = {
      {"a preset that is a link", "hd/env/preset/mymod/arrows.json", targetFile("mymod/arrows.json"), keep + ")"},
      {"a preset in a linked folder", "hd/env/preset/linked", targetFile("mymod"), keep + ")"},
      {"a link in a circle", "hd/env/preset/mymod/loop", targetFile("hd/env"), "OWNED DELETE " + arrow},
      // Every owned file stays, and the bridge prefabs kept place arrows too.
      {"a link out of the data folder", "hd/env/preset/mymod/out.json", outside,
       "OWNED KEEP   " + arrow + " (still used by 5 files; counted without being read, links out of the data "
       "folder: hd/env/preset/mymod/out.json)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Creating a link may be refused on the machine, and the helper then returns the reason, with
    // which the rest of the test is skipped.
    if (auto why = testsupport::makeSymlink(c.to, targetFile(c.link)); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(firstOwnedLine(), c.line);
    // A link left in place would add its users to the next case and change the count.
    ASSERT_TRUE(testsupport::removeSymlink(targetFile(c.link)));
  }
}

// The search for users reads each file of the target once, also the presets
// the plan has read already and the owned files it keeps.
TEST_F(PlanTest, EachTargetFileIsReadOnce) {
  installFamily();
  testsupport::writeFile(targetFile("hd/env/preset/expansion/wildtemple/nihlathak1.json"),
                         presetPlaying("data/hd/directionarrows/particles/directionarrows_0135.particles"));
  for (int i = 0; i < 20; ++i) {
    // Presets with no mention of an owned file. They have to be read in full to know that, which
    // makes them good evidence that nothing is read a second time.
    testsupport::writeFile(targetFile("hd/env/preset/othermod/p" + std::to_string(i) + ".json"),
                           R"({"entities": [{"type": "Entity", "name": "torch_)" + std::to_string(i) + R"("}]})");
  }
  // Two rows hold only the game's entities, so the plan leaves them.
  testsupport::writeFile(targetFile(rowPath(2)), R"({"entities": [{"type": "Entity", "name": "torch"}]})");
  testsupport::writeFile(targetFile(rowPath(9)), R"({"entities": []})");
  std::map<std::string, int> reads;
  platform::Mutex readsLock;  // the files are read side by side
  testsupport::RecorderGuard recorder([&](platform::FsOp op, std::string_view p, std::string_view) {
    // Without the lock, threads that report a read at the same moment would change the map
    // together.
    std::lock_guard lock(readsLock);
    if (op == platform::FsOp::Read) ++reads[std::string(p)];
  });
  // Calls the planner directly, because the checks in buildPlan read the files again to compare
  // hashes, and those reads would be counted as well.
  auto r = vorn::BuildInstallPlan(source, target, allOff());
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  EXPECT_EQ(r.logs[1], "OFF CLEAN  " + rowPath(2) + " (already clean)");
  EXPECT_EQ(r.logs[19], "OWNED KEEP   " + std::string(vorn::ownedArrowAssets[0]) + " (still used by 1 files)");
  // The loop at the end can only judge files that were read at all. These two lines prove that an
  // unrelated preset and a kept arrow asset are among them.
  EXPECT_TRUE(reads.contains(targetFile("hd/env/preset/othermod/p7.json")));
  EXPECT_TRUE(reads.contains(targetFile(vorn::ownedArrowAssets[1])));
  for (const auto& [file, count] : reads) EXPECT_EQ(count, 1) << file;
}

TEST_F(PlanTest, FailureAtTenthRowReturnsTheNineEarlierLines) {
  // A folder in place of the file makes the read of row 10 fail while the path exists, so the row
  // cannot be taken for a missing file and created.
  ASSERT_TRUE(platform::createDirectories(targetFile(rowPath(10))));
  auto r = vorn::BuildInstallPlan(source, target, InstallOptions::allOn());
  ASSERT_FALSE(r.plan);
  // The platform is asked for its own wording, which differs between systems, so that only the
  // text put before it is fixed here.
  auto cause = platform::readFile(targetFile(rowPath(10)));
  ASSERT_FALSE(cause);
  EXPECT_EQ(r.plan.error().message, "read target " + rowPath(10) + ": " + cause.error().message);

  Lines expected;
  for (size_t n = 1; n <= 9; ++n) expected.push_back("ON CREATE " + rowPath(n));
  EXPECT_EQ(r.logs, expected);
}

TEST_F(PlanTest, FailuresNameTheFileAndKeepTheEarlierLines) {
  // One altered source serves every case: each breakage is reached only under
  // the switches of its case.
  ownSource();
  // A payload that parses well but holds no entity of the family. The merge has nothing to install
  // from it and must fail rather than write a preset without arrows.
  testsupport::writeFile(sourceFile(rowPath(5)),
                         R"({"entities": [{"type": "Entity", "name": "torch", "id": 1}]})");
  testsupport::removeTree(sourceFile(rowPath(16)));
  testsupport::removeTree(sourceFile(vorn::ownedBridgeFiles[1]));
  auto sourceReadError = [&](std::string_view rel) {
    auto e = platform::readFile(sourceFile(rel));
    // If the file is there after all, the marker takes the place of the message and cannot match
    // the planner's error, which shows that the arrangement has failed.
    return e ? std::string("(exists)") : e.error().message;
  };
  const std::string brokenTarget = "{\"entities\": [ /* never closed";
  auto parseError = vorn::parseJSONC(brokenTarget);
  ASSERT_FALSE(parseError);

  auto only = [](bool InstallOptions::*field) {
    InstallOptions o;
    o.*field = true;
    return o;
  };
  // Returns an arrange step that creates a folder where a file is expected. The path is kept as a
  // view, so it has to come from storage that outlives the list of cases, such as the contract
  // tables.
  auto folderAt = [](std::string_view rel) {
    return [rel](const std::string& data) {
      ASSERT_TRUE(platform::createDirectories(path::joinRel(data, rel)));
    };
  };
  struct Case {
    const char* description;
    InstallOptions options;
    // May be null when the altered source alone causes the failure.
    std::function<void(const std::string& targetData)> arrange;
    std::string expectedError;
    bool notFound;
    // The failing item has no line of its own, so the number is the count of lines before it. The
    // second bridge file fails after 19 rows, 8 arrow lines and the first bridge file, at 28. The
    // second retired file fails at 19, because under these switches the owned files and the first
    // retired file are absent and produce no lines.
    size_t linesBefore;  // log lines made before the failure
  };
  const std::vector<Case> cases = {
      {"payload row without owned entities", only(&InstallOptions::Act3Durance), nullptr,
       "merge " + rowPath(5) + ": payload ownership entity not found for " + rowPath(5), false, 4},
      {"payload row missing", only(&InstallOptions::Act5WorldstoneKeep), nullptr,
       "read payload " + rowPath(16) + ": " + sourceReadError(rowPath(16)), true, 15},
      {"owned source file missing: the platform's error as it is",
       only(&InstallOptions::Act4RiverOfFlame), nullptr, sourceReadError(vorn::ownedBridgeFiles[1]),
       true, 19 + 8 + 1},
      {"target row that does not parse, switched off", allOff(),
       [&](const std::string& data) {
         testsupport::writeFile(path::joinRel(data, rowPath(9)), brokenTarget);
       },
       "disable cleanup " + rowPath(9) + ": target parse: " + parseError.error().message, false, 8},
      {"folder at an owned asset path", only(&InstallOptions::Act1CatacombsWaypoint),
       folderAt(vorn::ownedArrowAssets[4]), "not a regular file: " + targetFile(vorn::ownedArrowAssets[4]),
       false, 19 + 4},
      {"folder at a retired file path", allOff(), folderAt(vorn::retiredArrowFiles[1]),
       "not a regular file: " + targetFile(vorn::retiredArrowFiles[1]), false, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testsupport::removeTree(target);
    // Needed after the removal, because some cases arrange nothing and would otherwise fail on a
    // missing root.
    ASSERT_TRUE(platform::createDirectories(target));
    if (c.arrange) c.arrange(target);
    auto r = vorn::BuildInstallPlan(source, target, c.options);
    ASSERT_FALSE(r.plan);
    EXPECT_EQ(r.plan.error().message, c.expectedError);
    EXPECT_EQ(r.plan.error().notFound, c.notFound);
    EXPECT_EQ(r.logs.size(), c.linesBefore);
  }
}

TEST_F(PlanTest, InjectedFailuresOfTargetReads) {
  using platform::FsOp;
  installFamily();
  const std::string otherPreset = "hd/env/preset/othermod/torch.json";
  // This preset uses nothing that is owned. It is here to be part of the search, so that a failure
  // to read it can stop the plan.
  testsupport::writeFile(targetFile(otherPreset), R"({"entities": []})");
  struct Case {
    const char* description;
    // Shared presets fail on Read and the snapshots of owned files on Stat, so a case has to name
    // the operation the planner performs on that file.
    FsOp op;
    std::string rel;
    std::string expectedError;
    // The first retired file is present here, so its delete line is already made when the second
    // one fails: 19 + 12 + 1 = 32. The search for users runs before any retired file gets a line,
    // so a failure in it leaves 31.
    size_t linesBefore;
  };
  const std::vector<Case> cases = {
      {"shared file unreadable", FsOp::Read, rowPath(3), "read target " + rowPath(3) + ": injected", 2},
      {"snapshot of an owned write", FsOp::Stat, std::string(vorn::ownedBridgeFiles[0]), "injected",
       19 + 8},
      {"snapshot of a retired file", FsOp::Stat, std::string(vorn::retiredArrowFiles[1]), "injected",
       19 + 12 + 1},
      // The retired files may go only once nothing uses them; a file that
      // cannot be read could.
      {"another mod's preset, searched for users of the retired files", FsOp::Read, otherPreset,
       "injected", 19 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The guard lives for one pass of the loop, so the fault of one case is gone before the next
    // is planned.
    testsupport::FaultGuard fault(testsupport::failOn(c.op, targetFile(c.rel), {"injected", false}));
    auto r = vorn::BuildInstallPlan(source, target, InstallOptions::allOn());
    ASSERT_FALSE(r.plan);
    EXPECT_EQ(r.plan.error().message, c.expectedError);
    // An injected failure is not a missing file. Were it reported as one, a caller could take an
    // unreadable file for an absent one.
    EXPECT_FALSE(r.plan.error().notFound);
    EXPECT_EQ(r.logs.size(), c.linesBefore);
  }
}

// The new contents wait in the temporary folder, unnamed where the system
// allows, and go with the last copy of the plan; nothing of them is left.
TEST_F(PlanTest, NewContentsWaitInTheTemporaryFolderAndGoWithThePlan) {
  installFamily();
  const std::string kept = tmp.at("temporary");
  ASSERT_TRUE(platform::createDirectories(kept));
  const std::string before = platform::temporaryFolder();
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) testsupport::setEnv(name, kept);
  std::optional<InstallPlan> plan;
  {
    auto r = buildPlan(source, target, InstallOptions::allOn());
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) testsupport::setEnv(name, before);
    ASSERT_TRUE(r.plan) << r.plan.error().message;
    plan = *r.plan;
  }
  ASSERT_EQ(plan->Writes.size(), 31u);
  auto whileHeld = platform::listDir(kept);
  ASSERT_TRUE(whileHeld);
#ifdef _WIN32
  EXPECT_EQ(whileHeld->size(), plan->Writes.size());  // named until closed
#else
  EXPECT_EQ(whileHeld->size(), 0u);
#endif
  const std::string merged = testsupport::bytesOf(plan->Writes[0].Data);
  EXPECT_EQ(plan->Writes[0].Data.sha256(), vorn::sha256Bytes(merged));
  EXPECT_EQ(merged, *vorn::marshalJSON(*vorn::parseJSONC(merged)));
  InstallPlan copy = *plan;
  plan.reset();
  EXPECT_TRUE(copy.Writes[0].Data == merged);
  auto afterCopy = platform::listDir(kept);
  ASSERT_TRUE(afterCopy);
  EXPECT_EQ(afterCopy->size(), whileHeld->size());
  copy = InstallPlan{};
  auto after = platform::listDir(kept);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 0u);
}

// A new content the temporary folder cannot take (full, or not writable)
// stays in memory: the plan is the same plan, byte for byte, and what was
// set aside before the folder refused stays set aside.
TEST_F(PlanTest, AContentTheTemporaryFolderCannotTakeStaysInMemory) {
  using platform::FsOp;
  installFamily();
  auto whole = vorn::BuildInstallPlan(source, target, InstallOptions::allOn());
  ASSERT_TRUE(whole.plan) << whole.plan.error().message;
  for (int refuseFrom : {1, 20}) {
    SCOPED_TRACE(::testing::Message() << "refused from the set-aside numbered " << refuseFrom);
    std::atomic<int> made{0};
    testsupport::FaultGuard fault([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
      if (op != FsOp::Write || !platform::isUnnamedFileName(p)) return std::nullopt;
      if (++made < refuseFrom) return std::nullopt;
      return vorn::Error{"no space left on device", false};
    });
    auto r = vorn::BuildInstallPlan(source, target, InstallOptions::allOn());
    ASSERT_TRUE(r.plan) << r.plan.error().message;
    EXPECT_EQ(r.logs, whole.logs);
    ASSERT_EQ(r.plan->Writes.size(), whole.plan->Writes.size());
    std::size_t inMemory = 0;
    for (std::size_t i = 0; i < r.plan->Writes.size(); ++i) {
      EXPECT_EQ(r.plan->Writes[i].Rel, whole.plan->Writes[i].Rel);
      EXPECT_TRUE(r.plan->Writes[i].Data == whole.plan->Writes[i].Data) << r.plan->Writes[i].Rel;
      EXPECT_EQ(testsupport::bytesOf(r.plan->Writes[i].Data), testsupport::bytesOf(whole.plan->Writes[i].Data));
      inMemory += r.plan->Writes[i].Data.inMemory();
    }
    EXPECT_EQ(inMemory, r.plan->Writes.size() - std::size_t(refuseFrom - 1));
  }
}

// Another program changes a shared file after it was read for the merge. The
// plan must describe the bytes it merged, so that the snapshot check before the
// install sees the change instead of overwriting it.
TEST_F(PlanTest, SnapshotIsOfTheBytesThatWereMerged) {
  installFamily();
  const std::string file = targetFile(rowPath(2));
  const std::string original = testsupport::readFile(file);
  const std::string payloadFile = sourceFile(rowPath(2));
  bool changed = false;
  // The payload of a row is read right after its target file.
  testsupport::FaultGuard fault([&](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    // The path is tested before the flag, so reads of other files by other threads never touch it.
    // The flag makes the change happen once, and the later assertion on it proves that this moment
    // was reached.
    if (op == platform::FsOp::Read && p == payloadFile && !changed) {
      changed = true;
      // One added space keeps the preset valid but changes both its size and its hash, so either
      // would give away a snapshot taken too late.
      testsupport::writeFile(file, original + " ");
    }
    // No error is returned, so the read of the payload goes on as usual.
    return std::nullopt;
  });
  auto r = vorn::BuildInstallPlan(source, target, InstallOptions::allOn());
  ASSERT_TRUE(r.plan) << r.plan.error().message;
  ASSERT_TRUE(changed);
  const auto& entry = r.plan->Before.at(rowPath(2));
  // The entry has to be of the bytes before the space was added. The comparison below then shows
  // that the file on disk no longer matches it, which is what lets a later check notice the
  // change.
  EXPECT_EQ(entry, (vorn::SnapshotEntry{true, int64_t(original.size()), vorn::sha256Bytes(original)}));
  auto now = vorn::readFileHash(file);
  ASSERT_TRUE(now);
  EXPECT_NE(now->SHA256, entry.SHA256);
}

// The presets are merged and cleaned side by side. How many threads did it
// must not show anywhere: not in a byte of a write, a delete, the snapshot,
// the source digests, a line or an error.
TEST_F(PlanTest, OneThreadAndSeveralMakeTheSamePlan) {
  const std::string nihl = "hd/env/preset/expansion/wildtemple/nihlathak1.json";
  auto overInstall = [&](std::map<std::string, std::string> files) {
    // The files are copied into the returned function, because the argument is gone by the time
    // the case runs.
    return [this, files] {
      installFamily();
      for (const auto& [rel, data] : files) testsupport::writeFile(targetFile(rel), data);
    };
  };
  struct Case {
    const char* description;
    InstallOptions options;
    // Runs once for each case. The plans that follow are only built, so they all start from the
    // same tree.
    std::function<void()> arrange;
  };
  // The two failing rows matter most with several threads: a later row may be finished before the
  // earlier one fails, and still the result must hold the error of that row and only the lines
  // before it.
  const std::vector<Case> cases = {
      {"every switch on, into an empty mod", InstallOptions::allOn(), [] {}},
      {"every switch on, over an older install", InstallOptions::allOn(), overInstall({})},
      {"every switch off, arrow art still used by another preset", allOff(),
       overInstall({{nihl, presetPlaying("data/" + std::string(vorn::ownedArrowAssets[1]))}})},
      {"some areas on, some off", fromMask(0b10110), overInstall({{rowPath(2), R"({"entities": []})"}})},
      {"a row that does not parse, after rows that do", allOff(),
       overInstall({{rowPath(9), "{\"entities\": [ /* never closed"}})},
      {"a row that cannot be read, after rows that merge", InstallOptions::allOn(),
       [this] { ASSERT_TRUE(platform::createDirectories(targetFile(rowPath(10)))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    testsupport::removeTree(target);
    ASSERT_TRUE(platform::createDirectories(target));
    c.arrange();
    // The plan made with one thread is the standard that the others are compared with.
    const PlanResult one = vorn::BuildInstallPlan(source, target, c.options, 1);
    for (unsigned threads : {2u, 5u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const PlanResult many = vorn::BuildInstallPlan(source, target, c.options, threads);
      EXPECT_EQ(many.logs, one.logs);
      // Must hold before either side is opened, since the code below takes the plan or the error
      // from both.
      ASSERT_EQ(many.plan.has_value(), one.plan.has_value());
      if (!one.plan) {
        EXPECT_EQ(many.plan.error().message, one.plan.error().message);
        EXPECT_EQ(many.plan.error().notFound, one.plan.error().notFound);
        // A failed plan has nothing beyond its lines and its error, so the comparison of contents
        // is passed over.
        continue;
      }
      // The loop below indexes both lists by the same number, so unequal lengths have to stop the
      // case here.
      ASSERT_EQ(many.plan->Writes.size(), one.plan->Writes.size());
      for (size_t i = 0; i < one.plan->Writes.size(); ++i) {
        EXPECT_EQ(many.plan->Writes[i].Rel, one.plan->Writes[i].Rel);
        // Compared as a flag: a failure would otherwise print MBs of JSON.
        EXPECT_TRUE(many.plan->Writes[i].Data == one.plan->Writes[i].Data) << one.plan->Writes[i].Rel;
      }
      EXPECT_EQ(many.plan->Deletes, one.plan->Deletes);
      EXPECT_EQ(many.plan->Before, one.plan->Before);
      EXPECT_EQ(many.plan->SourceDigests, one.plan->SourceDigests);
      EXPECT_EQ(many.plan->DataRoot, one.plan->DataRoot);
    }
  }
}

TEST_F(PlanTest, TargetRootIsValidatedFirst) {
  // This folder exists, so its name is the only thing that can be refused about it. The other root
  // has the right name but does not exist.
  ASSERT_TRUE(platform::createDirectories(tmp.at("Mod.mpq/notdata")));
  auto missing = platform::stat(tmp.at("Other.mpq/data"));
  ASSERT_FALSE(missing);
  struct Case {
    std::string targetRoot, expectedError;
  };
  const std::vector<Case> cases = {
      {tmp.at("Mod.mpq/notdata"), "resolved target folder must be named data"},
      {tmp.at("Other.mpq/data"), "target data folder not found: " + missing.error().message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetRoot);
    auto r = vorn::BuildInstallPlan(source, c.targetRoot, InstallOptions::allOn());
    ASSERT_FALSE(r.plan);
    EXPECT_EQ(r.plan.error().message, c.expectedError);
    // No row has been looked at yet when the root is refused, so there are no lines at all.
    EXPECT_TRUE(r.logs.empty());
  }
}

// Korean folder names and paths past the old 260-character limit, where the
// Windows backend must use its wide and long path forms.
TEST(PlanPaths, KoreanAndLongTargetFolders) {
  TempDir tmp;
  const std::string source = testsupport::repoPath("data");
  std::string longParent = tmp.path();
  // Four names of 60 letters, aaa… to ddd…, add 244 characters with their separators, and the
  // folders down to the presets add 28 more, which passes 260 whatever the temporary path is. The
  // length is spread over several names because file systems also limit a single name.
  for (int i = 0; i < 4; ++i) longParent = path::join(longParent, std::string(60, char('a' + i)));
  const std::vector<std::string> targets = {
      path::join(tmp.path(), "바알 모드/화살표.mpq/data"),
      path::join(longParent, "long.mpq/data"),
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    testsupport::copyTree(source, target);
    testsupport::writeFile(path::joinRel(target, vorn::retiredArrowFiles[0]), "old arrow");
    // The whole preflight on such a folder: resolve from the mod root, refuse
    // nothing, plan everything.
    auto resolved = vorn::ResolveDataRoot(path::dir(path::dir(target)));
    ASSERT_TRUE(resolved) << resolved.error().message;
    // Resolving starts two levels up, at the parent of the .mpq folder, and must arrive at the
    // same spelling of the data folder that the test built.
    EXPECT_EQ(*resolved, target);
    EXPECT_TRUE(vorn::checkNoReparseAffected(target));
    auto r = buildPlan(source, target, InstallOptions::allOn());
    ASSERT_TRUE(r.plan) << r.plan.error().message;
    EXPECT_EQ(r.plan->Writes.size(), 31u);
    // Only the first retired file was placed there, so the second must not appear.
    EXPECT_EQ(r.plan->Deletes, Lines{std::string(vorn::retiredArrowFiles[0])});
    EXPECT_EQ(r.logs.front(), "ON SMART  " + rowPath(1));
  }
  // Guards the arrangement itself: with shorter names the test would still pass but no longer
  // reach the long path forms.
  EXPECT_GT(path::join(longParent, "long.mpq/data/hd/env/preset").size(), 260u);
}

}  // namespace
