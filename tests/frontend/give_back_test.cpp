// Turning areas off gives the mod back as it was before the arrows came, from
// the mod's own versions in the target's backups: the store read by the
// front end's preflight, the plan, and the install that carries it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/plan/inspect.h"
#include "core/transaction/backup_store.h"
#include "frontend/operation.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using namespace vorn;
using namespace vorn::app;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kTexture = "hd/directionarrows/textures/directionarrows_0045.texture";
constexpr std::string_view kParticle = "hd/directionarrows/particles/directionarrows_0045.particles";
constexpr std::string_view kWarp = "hd/env/preset/act3/travincal/mephewarp.json";
constexpr std::string_view kCatacomb = "hd/env/preset/act1/catacomb/cateway.json";
constexpr std::string_view kModPreset = "hd/env/preset/expansion/wildtemple/nihlathak1.json";

// A preset as a mod author leaves it: comments, CRLF line ends, a trailing
// comma; the writer would lay the same data out otherwise.
std::string modPreset(std::string_view name) {
  return "// " + std::string(name) + "\r\n{\r\n  \"type\": \"Preset\", \"name\": \"preset\",\r\n"
         "  \"entities\": [\r\n    {\"type\": \"Entity\", \"name\": \"" + std::string(name) +
         "\", \"id\": 4242, \"components\": []},\r\n  ],\r\n}\r\n";
}
// One of the mod's own presets that plays an arrow particle.
std::string presetPlaying(std::string_view particle) {
  return R"({"entities": [{"type": "Entity", "name": "mod_arrow", "id": 5, "components": [
    {"type": "VfxDefinitionComponent", "name": "entity_vfx_filename1", "filename": "data/)" +
         std::string(particle) + R"("}]}]})";
}
// Another program's entity added to a preset, as another mod tool would.
std::string withEntityAdded(const std::string& text) {
  auto doc = parseJSONC(text);
  EXPECT_TRUE(doc);
  Array* entities = asArray(*asObject(*doc)->find("entities"));
  entities->push_back(parseJSONC(R"({"type": "Entity", "name": "other_tool", "id": 77, "components": []})").value());
  return marshalJSON(*doc).value();
}

InstallOptions without(std::initializer_list<bool InstallOptions::*> off) {
  InstallOptions o = InstallOptions::allOn();
  for (auto field : off) o.*field = false;
  return o;
}

// Every file with its bytes and every folder (ending in "/") under root.
Files wholeTree(std::string_view root, const std::string& prefix = "") {
  Files tree;
  auto entries = platform::listDir(path::joinRel(root, prefix.empty() ? "." : prefix));
  EXPECT_TRUE(entries) << root << "/" << prefix;
  if (!entries) return tree;
  for (const auto& e : *entries) {
    const std::string rel = prefix + e.name;
    if (e.isDir) {
      tree[rel + "/"] = "";
      tree.merge(wholeTree(root, rel + "/"));
    } else {
      tree[rel] = testsupport::readFile(path::joinRel(root, rel));
    }
  }
  return tree;
}

std::string differences(const Files& want, const Files& got) {
  std::string out;
  for (const auto& [rel, bytes] : want) {
    auto it = got.find(rel);
    if (it == got.end()) out += "missing " + rel + "\n";
    else if (it->second != bytes) out += "other bytes " + rel + "\n";
  }
  for (const auto& [rel, bytes] : got) {
    if (!want.contains(rel)) out += "extra " + rel + "\n";
  }
  return out;
}

class GiveBack : public ::testing::Test {
 public:
  void SetUp() override {
    source_ = dir_.at("app/data");
    testsupport::copyTree(testsupport::repoPath("data"), source_);
    store_ = dir_.at("app");
    data_ = dir_.at("mods/MyMod/MyMod.mpq/data");
    ASSERT_TRUE(platform::createDirectories(data_));
    auto checked = checkSource(source_);
    ASSERT_TRUE(checked.ok) << checked.message;
    fp_ = checked.fp;
  }
  void put(const Files& files) {
    for (const auto& [rel, bytes] : files) testsupport::writeFile(path::joinRel(data_, rel), bytes);
  }
  std::string at(std::string_view rel) const { return path::joinRel(data_, rel); }
  asyncResult plan(const InstallOptions& o, const std::string& store = "", const std::string& data = "") {
    return preflightInstall({source_, store.empty() ? store_ : store, data.empty() ? data_ : data, fp_, o});
  }
  // Plans and installs; the backup's label, "" after a failure.
  std::string install(const InstallOptions& o, std::vector<std::string>* lines = nullptr,
                      const std::string& store = "", const std::string& data = "") {
    asyncResult planned = plan(o, store, data);
    EXPECT_TRUE(planned.ok) << planned.message;
    if (!planned.ok) return "";
    if (lines) *lines = planned.logs;
    InstallResult done;
    performInstall(*planned.plan, *fp_, {source_, store.empty() ? store_ : store}, [&](InstallResult r) { done = std::move(r); });
    EXPECT_TRUE(done.ok) << done.message << "\n" << testing::PrintToString(done.logs);
    return done.ok ? path::base(done.backupDir) : "";
  }

  testsupport::TempDir dir_;
  std::string source_, store_, data_;
  std::shared_ptr<const SourceFingerprint> fp_;
};

std::string lineAbout(const std::vector<std::string>& lines, std::string_view rel) {
  for (const auto& l : lines) {
    if (l.find(std::string(rel)) != std::string::npos) return l;
  }
  return "(no line)";
}

// Each case: the mod before the first install (every area on), what happens
// to it after, the areas then turned off, and the line and the file that the
// off install leaves ("{B}": the first backup's label; nullopt: no file;
// kKept: a file, holding another program's work).
constexpr std::string_view kPayload = "(the payload's)";
constexpr std::string_view kKept = "(kept)";

TEST_F(GiveBack, EachFileComesBackAsTheModHadItWhereItCan) {
  const std::string own = "the mod's own arrow art";
  struct Case {
    const char* description;
    Files mod;
    std::function<void(GiveBack&, const std::string& first)> after;
    InstallOptions off;
    std::string_view rel;
    std::string line;
    std::optional<std::string> left;
  };
  const InstallOptions allOff{};
  const auto nothing = [](GiveBack&, const std::string&) {};
  const Case cases[] = {
      {"an owned file the mod had, used by nothing", {{std::string(kTexture), own}}, nothing, allOff,
       kTexture, "OWNED RESTORE " + std::string(kTexture) + " (the mod's own, from {B})", own},
      {"an owned file the mod had, used by its own preset",
       {{std::string(kParticle), own}, {std::string(kModPreset), presetPlaying(kParticle)}}, nothing, allOff,
       kParticle, "OWNED RESTORE " + std::string(kParticle) + " (the mod's own, from {B})", own},
      {"an owned file the mod did not have", {}, nothing, allOff, kTexture, "OWNED DELETE " + std::string(kTexture),
       std::nullopt},
      {"an owned file the mod did not have, used by its own preset",
       {{std::string(kModPreset), presetPlaying(kParticle)}}, nothing, allOff, kParticle,
       "OWNED KEEP   " + std::string(kParticle) + " (still used by 1 files)", std::string(kPayload)},
      {"a preset the mod had, unchanged since", {{std::string(kWarp), modPreset("warp")}}, nothing,
       without({&InstallOptions::Act3Durance}), kWarp,
       "OFF RESTORE " + std::string(kWarp) + " (the mod's own, from {B})", modPreset("warp")},
      {"a preset the mod had, changed since by another program", {{std::string(kWarp), modPreset("warp")}},
       [](GiveBack& t, const std::string&) {
         testsupport::writeFile(t.at(kWarp), withEntityAdded(testsupport::readFile(t.at(kWarp))));
       },
       without({&InstallOptions::Act3Durance}), kWarp, "OFF REMOVE " + std::string(kWarp), std::string(kKept)},
      {"a preset the install created", {}, nothing, without({&InstallOptions::Act1CatacombsWaypoint}), kCatacomb,
       "OFF DELETE  " + std::string(kCatacomb) + " (made by this installer)", std::nullopt},
      {"a preset the install created, changed since by another mod", {},
       [](GiveBack& t, const std::string&) {
         testsupport::writeFile(t.at(kCatacomb), withEntityAdded(testsupport::readFile(t.at(kCatacomb))));
       },
       without({&InstallOptions::Act1CatacombsWaypoint}), kCatacomb, "OFF REMOVE " + std::string(kCatacomb),
       std::string(kKept)},
      {"a store without the first backup", {{std::string(kWarp), modPreset("warp")}, {std::string(kTexture), own}},
       [](GiveBack& t, const std::string& first) {
         t.install(InstallOptions::allOn());
         testsupport::removeTree(path::join(t.store_, "backups/" + first));
       },
       allOff, kWarp, "OFF REMOVE " + std::string(kWarp), std::string(kKept)},
      {"a copy that fails its digest", {{std::string(kWarp), modPreset("warp")}},
       [](GiveBack& t, const std::string& first) {
         testsupport::writeFile(path::joinRel(path::join(t.store_, "backups/" + first + "/files"), kWarp),
                                modPreset("warq"));
       },
       without({&InstallOptions::Act3Durance}), kWarp, "OFF REMOVE " + std::string(kWarp), std::string(kKept)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    testsupport::removeTree(data_);
    testsupport::removeTree(path::join(store_, "backups"));
    ASSERT_TRUE(platform::createDirectories(data_));
    put(c.mod);
    const std::string first = install(InstallOptions::allOn());
    ASSERT_FALSE(first.empty());
    c.after(*this, first);
    std::vector<std::string> lines;
    ASSERT_FALSE(install(c.off, &lines).empty());
    std::string want = c.line;
    if (auto at = want.find("{B}"); at != std::string::npos) want.replace(at, 3, first);
    EXPECT_EQ(lineAbout(lines, c.rel), want);
    auto now = platform::readFile(at(c.rel));
    if (!c.left) {
      EXPECT_FALSE(now) << c.rel;
    } else if (*c.left == kKept) {
      EXPECT_TRUE(now) << c.rel;
    } else if (*c.left == kPayload) {
      EXPECT_EQ(now.value_or("(missing)"), testsupport::readFile(path::joinRel(source_, c.rel)));
    } else {
      EXPECT_EQ(now.value_or("(missing)"), *c.left);
    }
  }
}

// The folders the install made for presets the mod never had go with them.
TEST_F(GiveBack, FoldersMadeForCreatedFilesGoWhenLeftEmpty) {
  put({{std::string(kWarp), modPreset("warp")}});
  ASSERT_FALSE(install(InstallOptions::allOn()).empty());
  ASSERT_TRUE(platform::stat(path::join(data_, "hd/env/preset/act1/catacomb")));
  testsupport::writeFile(at("hd/env/preset/expansion/baallair/mine.txt"), "the player's note");
  ASSERT_FALSE(install(InstallOptions{}).empty());
  EXPECT_FALSE(platform::stat(path::join(data_, "hd/env/preset/act1")));
  EXPECT_FALSE(platform::stat(path::join(data_, "hd/directionarrows")));
  EXPECT_FALSE(platform::stat(path::join(data_, "hd/env/vorn")));
  EXPECT_EQ(testsupport::readFile(at("hd/env/preset/expansion/baallair/mine.txt")), "the player's note");
  EXPECT_FALSE(platform::stat(at("hd/env/preset/expansion/baallair/baaleway.json")));
}

// Install every area, then again with two off, then every area off: the data
// folder is the one before the first install, every file and every folder. A
// further install with every area off then has nothing to do.
TEST_F(GiveBack, TheWholeRoundGivesTheModBackByteForByte) {
  put({{std::string(kWarp), modPreset("warp")},
       {"hd/env/preset/act3/travincal/mephnwarp.json", modPreset("north")},
       {"hd/env/preset/act4/diab/bridge1.json", modPreset("bridge")},
       {std::string(kTexture), "the mod's own texture"},
       {std::string(kParticle), "the mod's own particle"},
       {std::string(kModPreset), presetPlaying(kParticle)},
       {"global/excel/levels.txt", "the mod's levels"},
       {"hd/env/preset/act3/travincal/.keep", ""}});
  ASSERT_TRUE(platform::createDirectories(path::join(data_, "hd/empty/of/the/mod")));
  const Files before = wholeTree(data_);

  const std::string first = install(InstallOptions::allOn());
  ASSERT_FALSE(first.empty());
  // What status sees: the mod's own art replaced, kept in the first backup,
  // and every area off would give the mod back whole.
  auto inspect = [&] {
    const OwnVersions own = ReadOwnVersions(store_, data_, InstallOptions{}, *fp_);
    return InspectTarget(source_, data_, &own).value();
  };
  auto texture = [](const TargetInspection& view) {
    auto it = std::ranges::find(view.Owned, std::string(kTexture), &OwnedFileState::Rel);
    return std::string(ownedStateName(it->State)) + " " + it->Backup;
  };
  const TargetInspection installed = inspect();
  EXPECT_EQ(texture(installed), "replaced " + first);
  EXPECT_EQ(installed.OffGivesBack, std::optional<bool>(true));

  ASSERT_FALSE(install(without({&InstallOptions::Act1CatacombsWaypoint, &InstallOptions::Act4RiverOfFlame})).empty());
  EXPECT_NE(wholeTree(data_), before);
  std::vector<std::string> lines;
  ASSERT_FALSE(install(InstallOptions{}, &lines).empty());
  std::string shown;
  for (const auto& l : lines) shown += l + "\n";
  EXPECT_EQ(differences(before, wholeTree(data_)), "") << shown;
  const TargetInspection off = inspect();
  EXPECT_EQ(texture(off), "different ");
  EXPECT_EQ(off.OffGivesBack, std::optional<bool>(true));

  asyncResult again = plan(InstallOptions{});
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_TRUE(again.plan->Writes.empty());
  EXPECT_TRUE(again.plan->Deletes.empty());
  EXPECT_TRUE(again.plan->EmptiedFolders.empty());
}

// Without a backup of the target every plan is as it always was, also with
// backups of other targets in the store.
TEST_F(GiveBack, WithoutRecordsThePlanIsTodays) {
  put({{std::string(kWarp), modPreset("warp")}, {std::string(kTexture), "own"}});
  const std::string other = dir_.at("mods/Other/Other.mpq/data");
  const std::string otherStore = dir_.at("other store");
  ASSERT_TRUE(platform::createDirectories(otherStore));
  testsupport::copyTree(data_, other);
  ASSERT_FALSE(install(InstallOptions::allOn(), nullptr, otherStore, other).empty());
  ASSERT_FALSE(install(InstallOptions::allOn()).empty());
  auto off = plan(InstallOptions{}, otherStore);
  ASSERT_TRUE(off.ok) << off.message;
  EXPECT_EQ(lineAbout(off.logs, kWarp), "OFF REMOVE " + std::string(kWarp));
  EXPECT_EQ(lineAbout(off.logs, kTexture), "OWNED DELETE " + std::string(kTexture));
  EXPECT_TRUE(off.plan->EmptiedFolders.empty());
}

}  // namespace
