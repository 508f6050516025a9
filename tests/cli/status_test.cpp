// vorn-arrow status and install --same on real folders: what a mod holds of
// the arrows before an install, after one, after an update of the base mod
// put back its own presets, and with another payload's entities.
#include "cli/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "cli/cli_fixture.h"
#include "support/install_fixture.h"

namespace clitest {
namespace {
namespace fs = std::filesystem;

// Every file and folder under root with its modification time: a status that
// wrote anything, even the same bytes back, changes one of them.
std::map<std::string, fs::file_time_type> times(std::string_view root) {
  std::map<std::string, fs::file_time_type> out;
  const fs::path base(std::u8string(root.begin(), root.end()));
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    const std::u8string rel = fs::relative(e.path(), base).generic_u8string();
    out[std::string(rel.begin(), rel.end())] = e.last_write_time();
  }
  out["."] = fs::last_write_time(base);
  return out;
}

class Status : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    // The mod before any install of the arrows: what an install with every
    // area off leaves, without the older arrow art it keeps for the mod's
    // own arrows.
    const InstallPlan plan = testsupport::planFor(path::join(app_, "data"), dataRoot_, InstallOptions{});
    for (const auto& w : plan.Writes) testsupport::writeFile(path::joinRel(dataRoot_, w.Rel), testsupport::bytesOf(w.Data));
    for (const auto& d : plan.Deletes) ASSERT_TRUE(platform::removeFile(path::joinRel(dataRoot_, d)));
    (void)platform::removeFile(path::joinRel(dataRoot_, ownedArrowAssets[0]));
    fresh_ = readTree(dataRoot_);
  }
  std::string file(std::string_view rel) const { return path::joinRel(dataRoot_, rel); }

  // status in JSON, checked to have changed nothing in the target or the
  // store; the states of the five areas in order.
  Parsed status(std::vector<std::string>& areas) {
    const Tree target = readTree(dataRoot_), store = readTree(app_);
    const auto targetTimes = times(modRoot_), storeTimes = times(app_);
    Parsed p = json({"status", modRoot_});
    EXPECT_EQ(treeDiff(target, readTree(dataRoot_)), "");
    EXPECT_EQ(treeDiff(store, readTree(app_)), "");
    EXPECT_TRUE(times(modRoot_) == targetTimes) << "status touched the target";
    EXPECT_TRUE(times(app_) == storeTimes) << "status touched the store";
    areas.clear();
    for (const Value& a : p.list("areas")) areas.emplace_back(strOf(member(a, "state")));
    return p;
  }
  static std::vector<std::string> texts(const Array& list) {
    std::vector<std::string> out;
    for (const Value& v : list) out.emplace_back(strOf(v));
    return out;
  }

  Tree fresh_;
};

TEST_F(Status, AreasBeforeAndAfterAnInstallAnUpdateOfTheBaseModAndAnotherPayload) {
  const auto& cateway = sharedJSONContract[0];    // act1-catacombs
  const auto& mephewarp = sharedJSONContract[4];  // act3-durance
  const auto& baaleway = sharedJSONContract[15];  // act5-worldstone
  const std::vector<std::string> switchesFound{"act1-catacombs", "act3-durance", "act5-worldstone"};
  Tree installed;
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> areas;  // act1, act3, act4, halls, worldstone
    int exit;
    std::vector<std::string> switches, changes;
  };
  const std::vector<Case> cases = {
      {"a fresh mod", [] {}, {"off", "off", "off", "off", "off"}, kExitDone, {}, {}},
      {"installed with two areas off",
       [&] {
         Parsed p = json({"install", modRoot_, "--off", "act4-river", "--off", "act5-halls", "--yes"});
         ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
         installed = readTree(dataRoot_);
       },
       {"on", "on", "off", "off", "on"}, kExitDone, switchesFound, {}},
      {"the base mod's update put back two of its presets",
       [&] {
         testsupport::writeFile(file(cateway.Path), fresh_.at(std::string(cateway.Path)));
         testsupport::writeFile(file(mephewarp.Path), fresh_.at(std::string(mephewarp.Path)));
       },
       {"partial", "partial", "off", "off", "on"}, kExitWouldChange, switchesFound,
       {std::string(cateway.Path), std::string(mephewarp.Path)}},
      {"another payload's entities",
       [&] {
         testsupport::writeFile(file(baaleway.Path),
                                testsupport::withFamilyEntitiesEdited(installed.at(std::string(baaleway.Path)), baaleway));
       },
       {"on", "on", "off", "off", "stale"}, kExitWouldChange, switchesFound, {std::string(baaleway.Path)}},
  };
  std::vector<std::string> areas;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    Parsed p = status(areas);
    EXPECT_EQ(exitOf(p), c.exit) << p.text("message");
    EXPECT_EQ(areas, c.areas);
    EXPECT_EQ(texts(p.list("switches")), c.switches);
    EXPECT_EQ(texts(p.list("changes")), c.changes);
    EXPECT_EQ(p.text("dataRoot"), dataRoot_);
    EXPECT_EQ(p.list("owned").size(), ownedArrowAssets.size() + ownedBridgeFiles.size());
    EXPECT_EQ(p.text("launch"), "-mod \"My Mod\" -txt");
    if (c.exit == kExitWouldChange) {
      // --same puts back exactly what the earlier install wrote.
      Parsed same = json({"install", modRoot_, "--same", "--yes"});
      ASSERT_EQ(exitOf(same), kExitDone) << same.text("message");
      EXPECT_EQ(texts(same.list("same")), c.switches);
      EXPECT_EQ(treeDiff(installed, readTree(dataRoot_)), "");
      EXPECT_EQ(exitOf(status(areas)), kExitDone);
    }
  }
}

TEST_F(Status, SameIsRefusedWhenNothingOfTheArrowsIsInstalled) {
  Parsed p = json({"install", modRoot_, "--same", "--yes"});
  EXPECT_EQ(exitOf(p), kExitRefused);
  EXPECT_EQ(p.text("message"), "--same found nothing of the arrows installed in " + dataRoot_ +
                                   "; name the areas with install and --off instead");
  EXPECT_EQ(treeDiff(fresh_, readTree(dataRoot_)), "");
  EXPECT_TRUE(backups().empty());
}

// The text a player reads, and the newest backup with its type once there is one.
// One way back after a cut: while an install's journal waits, status advises
// recover alone, and install --same refuses with the same pointer (it would
// install only the areas it finds, and the journal would undo that too).
TEST_F(Status, AfterACutOffInstallOnlyRecoverIsAdvisedAndSameIsRefused) {
  installLeftMixed();
  const Tree mixed = readTree(dataRoot_, false);
  std::vector<std::string> areas;
  Parsed looked = status(areas);
  EXPECT_EQ(looked.list("cutOff").size(), 1u);
  EXPECT_EQ(looked.text("message").find("--same"), std::string::npos) << looked.text("message");
  if (exitOf(looked) == kExitWouldChange) {
    EXPECT_NE(looked.text("message").find("`vorn-arrow recover` puts it back first"), std::string::npos)
        << looked.text("message");
  }
  Parsed same = json({"install", modRoot_, "--same", "--yes"});
  EXPECT_EQ(exitOf(same), kExitRefused);
  EXPECT_EQ(same.text("message"),
            "install --same does not go over a cut-off operation: `vorn-arrow recover` puts the target back "
            "first (see above)");
  EXPECT_EQ(same.list("cutOff").size(), 1u);
  EXPECT_EQ(treeDiff(mixed, readTree(dataRoot_, false)), "");
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(testsupport::journalFiles(app_).size(), 1u);
}

// install --same on a target status calls whole changes nothing: no backup,
// no journal, no file written again.
TEST_F(Status, SameOnAWholeTargetSaysSoAndChangesNothing) {
  ASSERT_EQ(exitOf(json({"install", modRoot_, "--yes"})), kExitDone);
  const std::size_t made = backups().size();
  const auto targetTimes = times(modRoot_);
  Parsed same = json({"install", modRoot_, "--same", "--yes"});
  EXPECT_EQ(exitOf(same), kExitDone);
  EXPECT_EQ(same.text("message"),
            "install --same: the arrows are whole in every area installed; nothing to install again, nothing "
            "was changed");
  EXPECT_EQ(backups().size(), made);
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());
  EXPECT_TRUE(times(modRoot_) == targetTimes) << "install --same wrote into the target";
}

TEST_F(Status, TextNamesEachAreaTheChangesAndTheNewestBackup) {
  ASSERT_EQ(json({"install", modRoot_, "--yes"}).text("result"), "done");
  testsupport::writeFile(file(sharedJSONContract[12].Path), fresh_.at(std::string(sharedJSONContract[12].Path)));
  Ran text = run({"status", modRoot_});
  EXPECT_EQ(text.exit, kExitWouldChange);
  const auto newest = backups().front();
  for (const std::string& line :
       {"target: " + dataRoot_, std::string("area   on      act1-catacombs"),
        std::string("area   partial act5-halls"), "owned  equal     " + std::string(ownedBridgeFiles[0]),
        std::string("install --same would install: act1-catacombs act3-durance act4-river act5-halls "
                    "act5-worldstone"),
        "change " + std::string(sharedJSONContract[12].Path),
        "newest backup: " + newest.Label + " (BeforeInstall)",
        std::string("game launch options for this mod: -mod \"My Mod\" -txt"),
        std::string("[CHANGED] installing the same areas again would change 1 file(s); "
                    "`vorn-arrow install TARGET --same` puts them back")}) {
    EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line << "\n" << text.out;
  }
  Parsed p = json({"status", modRoot_});
  EXPECT_EQ(p.text("result"), "would-change");
  EXPECT_EQ(p.text("backup"), newest.Dir);
  const Value& b = member(p.doc, "newestBackup");
  EXPECT_EQ(strOf(member(b, "label")), newest.Label);
  EXPECT_EQ(strOf(member(b, "type")), "BeforeInstall");
  // Every member it prints is named in its help.
  const std::string help = verbHelpText(Language::English, "status");
  for (const auto& m : asObject(p.doc)->members) {
    EXPECT_NE(help.find(m.key), std::string::npos) << m.key;
  }
}

// The name the game knows the mod by: modinfo.json's, else the folder's; an
// install and a restore say it once done, and nothing of it otherwise.
TEST_F(Status, LaunchOptionsNameTheModAfterAnInstallAndARestore) {
  EXPECT_EQ(launchOptions(dataRoot_), "-mod \"My Mod\" -txt");
  testsupport::writeFile(path::join(path::dir(dataRoot_), "modinfo.json"), R"({"name": "RodoMod", "savepath": "RodoMod/"})");
  EXPECT_EQ(launchOptions(dataRoot_), "-mod RodoMod -txt");

  Parsed installed = json({"install", modRoot_, "--yes"});
  ASSERT_EQ(exitOf(installed), kExitDone);
  EXPECT_EQ(installed.text("launch"), "-mod RodoMod -txt");
  EXPECT_EQ(installed.text("message").find("-mod"), std::string::npos);
  Parsed restored = json({"restore", path::base(installed.text("backup")), "--target", modRoot_, "--yes"});
  ASSERT_EQ(exitOf(restored), kExitDone) << restored.text("message");
  EXPECT_EQ(restored.text("launch"), "-mod RodoMod -txt");
  Ran text = run({"install", modRoot_, "--yes"});
  EXPECT_NE(text.out.find("game launch options for this mod: -mod RodoMod -txt\n[OK] "), std::string::npos) << text.out;
  Ran refused = run({"install", modRoot_});
  EXPECT_EQ(refused.exit, kExitRefused);
  EXPECT_EQ((refused.out + refused.err).find("-mod"), std::string::npos);
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// The mod's own arrow art, replaced by an install and given back when every
// area is turned off: status names the backup that holds it meanwhile, and
// says whether turning everything off gives the mod back whole.
TEST_F(Status, OwnedFilesTheModHadAreReplacedUntilEveryAreaIsOff) {
  const std::string art(ownedArrowAssets[1]);
  testsupport::writeFile(file(art), "the mod's own arrow art");
  auto ownedState = [](const Parsed& p, const std::string& rel) {
    for (const Value& o : p.list("owned")) {
      if (strOf(member(o, "path")) == rel) {
        return std::string(strOf(member(o, "state"))) + " " + std::string(strOf(member(o, "backup")));
      }
    }
    return std::string("(not listed)");
  };
  std::vector<std::string> areas;
  Parsed before = status(areas);
  EXPECT_EQ(ownedState(before, art), "different ");
  EXPECT_EQ(member(before.doc, "offGivesBack").kind(), Kind::Null);

  ASSERT_EQ(json({"install", modRoot_, "--yes"}).text("result"), "done");
  const std::string first = backups().front().Label;
  Parsed installed = status(areas);
  EXPECT_EQ(ownedState(installed, art), "replaced " + first);
  // The arrow art the mod did not have stays for its own arrows, which play
  // it: only part of the mod comes back as it was.
  EXPECT_FALSE(member(installed.doc, "offGivesBack").boolValue());
  Ran text = run({"status", modRoot_});
  const std::string line = "owned  replaced  " + art + " (the mod's own is in backup " + first + ")\n";
  EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("turning every area off gives back only part of the mod as it was before the arrows\n"),
            std::string::npos)
      << text.out;

  std::vector<std::string> off{"install", modRoot_, "--yes"};
  for (const Area& a : kAreas) off.insert(off.end(), {"--off", std::string(a.name)});
  ASSERT_EQ(json(off).text("result"), "done");
  EXPECT_EQ(testsupport::readFile(file(art)), "the mod's own arrow art");
  Parsed afterOff = status(areas);
  EXPECT_EQ(ownedState(afterOff, art), "different ");
}

}  // namespace
}  // namespace clitest
