// The installer driven end to end under Wine: each scenario copies the real
// program beside the sample payload into a temporary folder, starts it, and
// works it through its window and message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "e2e/sample_mod.h"
#include "player_target.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace e2e {
namespace {
namespace path = platform::path;
using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr int kTarget = 1001, kCheck = 1003, kInstall = 1004, kLog = 1005, kBackups = 1006,
              kRefresh = 1007, kRestore = 1008, kFirstOption = 1101;
constexpr char kAppTitle[] = "Vorn 발광 화살표 MPQ 자동병합기";
constexpr char kInstalled[] = "Vorn 발광 화살표 MPQ 스마트 병합 설치 완료";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto it = whole.begin();
  for (const auto& p : part) {
    it = std::find(it, whole.end(), p);
    if (it == whole.end()) return false;
    ++it;
  }
  return true;
}

std::vector<std::string> docs(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(testsupport::docOf(testsupport::parseValue(t)));
  return out;
}

// One installer folder: the program and the sample payload as "data".
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = temp_.at("app");
    layOutRelease(app_);
  }

  Box expectBox(Installer& installer, std::string_view textStart) {
    Box box = installer.waitBox();
    EXPECT_TRUE(box.hwnd) << "no message box appeared (waiting for: " << textStart << ")";
    EXPECT_EQ(box.caption, kAppTitle);
    EXPECT_TRUE(startsWith(box.text, textStart)) << box.text;
    return box;
  }

  void check(Installer& installer) {
    installer.click(kCheck);
    installer.answer(expectBox(installer, "설치 원본 검사 완료"), IDOK);
    ASSERT_TRUE(installer.waitIdle());
    ASSERT_TRUE(installer.enabled(kInstall));
  }

  // Install with the switches as they are; answers Yes and the success box.
  void install(Installer& installer, const std::string& target) {
    installer.setText(kTarget, target);
    installer.click(kInstall);
    installer.answer(expectBox(installer, "스마트 병합 계획이 준비됐습니다."), IDYES);
    installer.answer(expectBox(installer, kInstalled), IDOK);
    ASSERT_TRUE(installer.waitIdle());
  }

  void setSwitches(Installer& installer, std::array<bool, 5> on) {
    for (int i = 0; i < 5; ++i) installer.setChecked(kFirstOption + i, on[std::size_t(i)]);
  }

  // Backups made the way an install makes them, covering a few presets each.
  void makeBackups(const SampleMod& mod, int count) {
    vorn::InstallPlan plan;
    plan.DataRoot = mod.dataRoot;
    for (std::size_t i = 0; i < 5; ++i) {
      std::string rel(vorn::sharedJSONContract[i].Path);
      auto hash = vorn::readFileHash(path::joinRel(mod.dataRoot, rel));
      ASSERT_TRUE(hash.has_value());
      plan.Before[rel] = {hash->Exists, hash->Size, hash->SHA256};
    }
    for (int i = 0; i < count; ++i) {
      auto made = vorn::MakeBackup(app_, plan, vorn::kLabelBeforeInstall);
      ASSERT_TRUE(made.has_value()) << made.error().message;
      Sleep(2);  // one folder name per stamp
    }
  }

  std::string payload(std::string_view rel) {
    return testsupport::readFile(path::joinRel(path::join(app_, "data"), rel));
  }

  TempDir temp_;
  std::string app_;
};

TEST_F(InstallerTest, StartsIdleWithEveryOptionOnAndListsTheBackups) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 1);
  makeBackups(mod, 1);
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  ASSERT_TRUE(installer.waitIdle());
  EXPECT_FALSE(installer.enabled(kInstall));
  for (int id : {kTarget, kCheck, kRefresh, kRestore}) EXPECT_TRUE(installer.enabled(id)) << id;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(installer.checked(kFirstOption + i)) << i;
  auto backups = installer.lines(kBackups);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backups[0].find("_BeforeInstall | BeforeInstall | "), std::string::npos) << backups[0];
  EXPECT_EQ(installer.lines(kLog), std::vector<std::string>{"[백업] 정상 백업 1개"});
}

TEST_F(InstallerTest, SecondInstanceIsRefusedWithTheLockMessage) {
  Installer first(app_);
  ASSERT_TRUE(first.window());
  Installer second(app_);
  Box box = second.waitBox();
  ASSERT_TRUE(box.hwnd);
  EXPECT_EQ(box.caption, kAppTitle);
  EXPECT_EQ(box.text, "another installer instance is already running for this scope");
  second.answer(box, IDOK);
  EXPECT_TRUE(second.waitExit(10s));
  EXPECT_TRUE(first.running());
}

TEST_F(InstallerTest, ClosingIdleReleasesTheFamilyLock) {
  {
    Installer first(app_);
    ASSERT_TRUE(first.window());
    first.postClose();
    ASSERT_TRUE(first.waitExit(10s));
  }
  Installer again(app_);
  EXPECT_TRUE(again.window());
  EXPECT_FALSE(again.boxOpen());
}

TEST_F(InstallerTest, CheckSucceedsThenFailsOnADamagedSourceAndWritesTheFailureLog) {
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  EXPECT_EQ(installer.lines(kLog).front(), "[검사] EXE 옆 data 원본을 검사합니다...");
  EXPECT_EQ(installer.lines(kLog).back(), "[OK] 설치 원본 검사 완료");

  const std::string damaged = path::joinRel(path::join(app_, "data"),
                                            std::string(vorn::sharedJSONContract[0].Path));
  testsupport::writeFile(damaged, "{ \"entities\": [ ");
  installer.click(kCheck);
  Box box = expectBox(installer, "");
  const std::string logMarker = "\n\n로그: ";
  auto at = box.text.find(logMarker);
  ASSERT_NE(at, std::string::npos) << box.text;
  const std::string message = box.text.substr(0, at);
  const std::string logPath = box.text.substr(at + logMarker.size());
  installer.answer(box, IDOK);
  ASSERT_TRUE(installer.waitIdle());
  EXPECT_FALSE(installer.enabled(kInstall));

  auto lines = installer.lines(kLog);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "[FAIL] " + message);
  EXPECT_EQ(lines.back(), "[로그] " + logPath);
  EXPECT_EQ(path::dir(logPath), path::join(app_, "logs"));
  EXPECT_TRUE(startsWith(path::base(logPath), "installer_failure_"));
  EXPECT_EQ(testsupport::readFile(logPath),
            std::string(kAppTitle) + "\r\nAppVersion=1.1.1 ModVersion=1.1.1\r\n" + message +
                "\r\n\r\n");
}

// Install with every switch on, then some off, then all off: each time the
// family's entities follow the switches and everything else stays.
TEST_F(InstallerTest, InstallFollowsTheSwitchesAndKeepsOtherModsEntities) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 7);
  const std::string foreign = testsupport::readFile(path::joinRel(mod.dataRoot, kForeignRel));
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);

  struct Step {
    const char* name;
    std::array<bool, 5> on;
  };
  const Step steps[] = {
      {"all on", {true, true, true, true, true}},
      {"act 1 and 5 off", {false, true, true, true, false}},
      {"all off", {false, false, false, false, false}},
  };
  // Other mods' entities that stay in the presets may play the family's
  // arrows; then turning every switch off keeps the arrow files.
  bool othersPlayArrows = false;
  for (const auto& row : mod.nonFamily) {
    for (const auto& entity : row) {
      std::string lower = entity;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      othersPlayArrows = othersPlayArrows || lower.find("directionarrows_") != std::string::npos;
    }
  }
  std::size_t installs = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    setSwitches(installer, step.on);
    install(installer, mod.modRoot);
    ++installs;
    EXPECT_EQ(installer.lines(kBackups).size(), installs);

    vorn::InstallOptions options{step.on[0], step.on[1], step.on[2], step.on[3], step.on[4]};
    for (std::size_t i = 0; i < vorn::sharedJSONContract.size(); ++i) {
      const auto& row = vorn::sharedJSONContract[i];
      SCOPED_TRACE(std::string(row.Path));
      auto entities = entitiesOf(path::joinRel(mod.dataRoot, row.Path));
      auto others = docs(mod.nonFamily[i]);
      if (options.Enabled(row.Option)) {
        EXPECT_GT(entities.size(), others.size());
        EXPECT_TRUE(isSubsequence(others, entities)) << "other mods' entities lost or reordered";
      } else {
        EXPECT_EQ(entities, others);
      }
    }
    for (std::string_view rel : vorn::ownedArrowAssets) {
      auto st = platform::stat(path::joinRel(mod.dataRoot, rel));
      if (options.AnyEnabled() || othersPlayArrows) {
        ASSERT_TRUE(st.has_value()) << rel;
        EXPECT_EQ(testsupport::readFile(path::joinRel(mod.dataRoot, rel)), payload(rel));
      } else {
        EXPECT_FALSE(st.has_value()) << rel;
      }
    }
    EXPECT_EQ(testsupport::readFile(path::joinRel(mod.dataRoot, kForeignRel)), foreign);
  }
}

TEST_F(InstallerTest, NoAtTheConfirmationChangesNothing) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 11);
  auto before = readTree(temp_.at("Mod"));
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  installer.setText(kTarget, mod.modRoot);
  installer.click(kInstall);
  Box box = expectBox(installer, "스마트 병합 계획이 준비됐습니다.");
  EXPECT_NE(box.text.find("\n대상:\n" + mod.dataRoot + "\n"), std::string::npos) << box.text;
  installer.answer(box, IDNO);
  ASSERT_TRUE(installer.waitIdle());
  EXPECT_TRUE(installer.enabled(kInstall));
  EXPECT_EQ(readTree(temp_.at("Mod")), before);
  EXPECT_FALSE(platform::stat(path::join(app_, "backups")).has_value());
  EXPECT_TRUE(installer.lines(kBackups).empty());
}

TEST_F(InstallerTest, RestoreOfTheInstallBackupBringsTheTargetBackByteForByte) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 13);
  auto before = readTree(mod.dataRoot);
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  install(installer, mod.modRoot);
  ASSERT_NE(readTree(mod.dataRoot), before);

  installer.select(kBackups, 0);
  installer.click(kRestore);
  installer.answer(expectBox(installer, "선택 백업으로 복구합니다."), IDYES);
  installer.answer(expectBox(installer, "백업 복구 완료"), IDOK);
  ASSERT_TRUE(installer.waitIdle());
  EXPECT_EQ(readTree(mod.dataRoot), before);

  auto backups = installer.lines(kBackups);
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_NE(backups[0].find("_BeforeRestore | BeforeRestore | "), std::string::npos) << backups[0];
  auto log = installer.lines(kLog);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "[복구] BeforeRestore 백업 후 선택 백업을 복구합니다...");
  EXPECT_TRUE(startsWith(log[1], "BeforeRestore: " + path::join(app_, "backups"))) << log[1];
  EXPECT_EQ(log[2], "[OK] 백업 복구 완료");
  EXPECT_EQ(log[3], "[백업] 목록을 검사합니다...");
}

// A mod that ships its own arrows and plays them in presets of its own (the
// Nihlathak temple ones): turning every switch off must not delete what those
// presets use, and the first install's backup still holds the mod's versions.
// Every file (with its bytes) and every folder (ending in "/") under root.
std::map<std::string, std::string> filesAndFolders(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  auto entries = platform::listDir(rel.empty() ? root : path::joinRel(root, rel));
  if (!entries) return out;
  for (const auto& e : *entries) {
    const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isDir) {
      out[child + "/"] = "";
      out.merge(filesAndFolders(root, child));
    } else {
      out[child] = testsupport::readFile(path::joinRel(root, child));
    }
  }
  return out;
}

// A mod with arrow art of its own that its own preset plays, and presets of
// its own for one area: every area on, then two off, then every area off
// gives the data folder back as it was, every file and folder; restoring
// the first backup then changes nothing.
TEST_F(InstallerTest, EveryAreaOffGivesTheModBackAsItWas) {
  const std::string modRoot = temp_.at("Mod"), dataRoot = temp_.at("Mod/Mod.mpq/data");
  for (std::string_view rel : vorn::ownedArrowAssets) {
    testsupport::writeFile(path::joinRel(dataRoot, rel), "the mod's own " + std::string(rel));
  }
  const std::string nihl = "hd/env/preset/expansion/wildtemple/nihl_temple1.json";
  testsupport::writeFile(path::joinRel(dataRoot, nihl), R"({"entities": [
    {"type": "Entity", "name": "mod_arrow", "id": 3, "components": [
      {"type": "VfxDefinitionComponent", "name": "entity_vfx_filename1",
       "filename": "data/hd/directionarrows/particles/directionarrows_0045.particles"}]}]})");
  for (std::size_t i = 4; i < 8; ++i) {  // act3-durance, as the mod's author laid it out
    testsupport::writeFile(path::joinRel(dataRoot, vorn::sharedJSONContract[i].Path),
                           "// the mod's own\r\n{\"type\": \"Preset\", \"name\": \"preset\", \"entities\": [\r\n"
                           "  {\"type\": \"Entity\", \"name\": \"torch\", \"id\": 42, \"components\": []},\r\n]}\r\n");
  }
  testsupport::writeFile(path::joinRel(dataRoot, kForeignRel), "{\"Item\": \"그 모드의 이름\"}\n");
  const auto before = filesAndFolders(dataRoot);
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  setSwitches(installer, {true, true, true, true, true});
  install(installer, modRoot);
  setSwitches(installer, {false, true, false, true, true});
  install(installer, modRoot);
  EXPECT_NE(filesAndFolders(dataRoot), before);
  setSwitches(installer, {false, false, false, false, false});
  install(installer, modRoot);
  EXPECT_TRUE(filesAndFolders(dataRoot) == before);

  // The first install's backup is the oldest of three, the last listed.
  const auto log = installer.lines(kLog);
  const auto backups = installer.lines(kBackups);
  ASSERT_EQ(backups.size(), 3u);
  const std::string first = backups.back().substr(0, backups.back().find(" | "));
  for (std::string_view rel : vorn::ownedArrowAssets) {
    const std::string line = "OWNED RESTORE " + std::string(rel) + " (the mod's own, from " + first + ")";
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
  installer.select(kBackups, 2);
  installer.click(kRestore);
  installer.answer(expectBox(installer, "선택 백업으로 복구합니다."), IDYES);
  installer.answer(expectBox(installer, "백업 복구 완료"), IDOK);
  ASSERT_TRUE(installer.waitIdle());
  auto files = before;
  std::erase_if(files, [](const auto& entry) { return entry.first.ends_with("/"); });
  EXPECT_EQ(readTree(dataRoot), files);
}

TEST_F(InstallerTest, RestoreRefusesABackupOfAnotherTarget) {
  SampleMod first = makeSampleMod(temp_.at("First"), 17);
  SampleMod second = makeSampleMod(temp_.at("Second"), 19);
  auto secondBefore = readTree(second.dataRoot);
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  install(installer, first.modRoot);

  installer.setText(kTarget, second.modRoot);
  installer.select(kBackups, 0);
  installer.click(kRestore);
  Box box = expectBox(installer, "");
  EXPECT_EQ(box.text, "선택한 백업은 현재 대상 dataRoot와 다릅니다.");
  installer.answer(box, IDOK);
  EXPECT_EQ(readTree(second.dataRoot), secondBefore);
  EXPECT_EQ(installer.lines(kBackups).size(), 1u);
}

TEST_F(InstallerTest, InstallsIntoAFolderWithAKoreanName) {
  SampleMod mod = makeSampleMod(temp_.at("내 모드 폴더"), 23);
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  install(installer, mod.modRoot);
  for (std::string_view rel : vorn::ownedArrowAssets) {
    EXPECT_EQ(testsupport::readFile(path::joinRel(mod.dataRoot, rel)), payload(rel));
  }
  auto backups = installer.lines(kBackups);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backups[0].find(vorn::canonicalPath(mod.dataRoot)), std::string::npos) << backups[0];
}

TEST_F(InstallerTest, ClosingDuringACheckIsAllowed) {
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  installer.click(kCheck);
  installer.postClose();
  EXPECT_TRUE(installer.waitExit(10s));
}

// While an install or a restore changes the target, ending the Windows
// session is held back as a close is; before and after, the window lets it
// go. The test build holds every file-system change of the program until
// the answer is read, so the operation is surely in progress.
TEST_F(InstallerTest, EndingTheSessionIsHeldBackWhileTheTargetChanges) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 37);
  makeBackups(mod, 1);
  struct Case {
    const char* description;
    std::function<void(Installer&)> start;
    std::string startLine;
    std::string doneBox;
  };
  const Case cases[] = {
      {"install",
       [&](Installer& installer) {
         check(installer);
         installer.setText(kTarget, mod.modRoot);
         installer.click(kInstall);
         installer.answer(expectBox(installer, "스마트 병합 계획이 준비됐습니다."), IDYES);
       },
       "[설치] snapshot 재검증 → 백업 → atomic write를 수행합니다...", kInstalled},
      {"restore",
       [&](Installer& installer) {
         installer.setText(kTarget, mod.modRoot);
         installer.select(kBackups, 0);
         installer.click(kRestore);
         installer.answer(expectBox(installer, "선택 백업으로 복구합니다."), IDYES);
       },
       "[복구] BeforeRestore 백업 후 선택 백업을 복구합니다...", "백업 복구 완료"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Installer installer(app_, kStoppableProgram);
    ASSERT_TRUE(installer.window());
    EXPECT_EQ(installer.endSessionAllowed(), std::optional(true)) << "idle";

    installer.holdChanges();
    c.start(installer);
    ASSERT_TRUE(waitFor(
        [&] {
          auto log = installer.lines(kLog);
          return std::find(log.begin(), log.end(), c.startLine) != log.end();
        },
        60s));
    EXPECT_EQ(installer.endSessionAllowed(), std::optional(false)) << "changing the target";
    installer.releaseChanges();

    installer.answer(expectBox(installer, c.doneBox), IDOK);
    ASSERT_TRUE(installer.waitIdle());
    EXPECT_EQ(installer.endSessionAllowed(), std::optional(true)) << "done";
  }
}

// The goal is an answer within 100 ms, printed with every run; a test does
// not fail on a figure a busy machine can move. It fails when the window
// stops answering altogether (a probe waits 5 s), which no load explains.
const char* verdict(double longestMs) { return longestMs < 100.0 ? "under 100 ms" : "OVER 100 ms"; }
void expectNeverHung(double longestMs) {
  EXPECT_LT(longestMs, 2000.0) << "the window stopped answering while a worker ran";
}

// The bytes of a target's shared presets, in MB.
double presetMegabytes(const std::string& dataRoot) {
  std::size_t bytes = 0;
  for (const auto& row : vorn::sharedJSONContract) {
    if (auto st = platform::stat(path::joinRel(dataRoot, row.Path))) bytes += std::size_t(st->size);
  }
  return double(bytes) / (1024.0 * 1024.0);
}

// Targets of about 20 MB of presets keep an install busy long enough to try
// closing the window, and to measure how the window answers meanwhile. It is
// measured the whole way a player goes, from the click to the idle window:
// the plan, the boxes, the install and the listing after it.
TEST_F(InstallerTest, LargeInstallStaysResponsiveAndRefusesToClose) {
  const struct {
    const char* description;
    const char* key;  // of the recorded figure
    std::function<std::string(const std::string& modRoot)> make;  // gives the data folder
  } targets[] = {
      {"the sample mod, 19 presets of about 1 MB", "install",
       [](const std::string& modRoot) {
         return makeSampleMod(modRoot, 29, 20u * 1024 * 1024 / 19).dataRoot;
       }},
      {"a player's folder, presets of 0.2 to 4 MB on one line each", "player_install",
       [](const std::string& modRoot) {
         const std::string dataRoot = path::join(path::join(modRoot, "Player.mpq"), "data");
         EXPECT_TRUE(writePlayerTarget(dataRoot, 11).has_value());
         return dataRoot;
       }},
  };
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  check(installer);
  for (const auto& target : targets) {
    SCOPED_TRACE(target.description);
    const std::string modRoot = temp_.at(target.key);
    const double megabytes = presetMegabytes(target.make(modRoot));
    installer.setText(kTarget, modRoot);

    auto start = std::chrono::steady_clock::now();
    ResponsivenessProbe probe(installer.window(), "planning");
    installer.click(kInstall);
    Box confirmation = expectBox(installer, "스마트 병합 계획이 준비됐습니다.");
    probe.mark("the confirmation box");
    installer.answer(confirmation, IDYES);
    probe.mark("installing");
    installer.postClose();
    Box refusal = expectBox(installer, "설치 또는 복구가 진행 중입니다.");
    probe.mark("the box refusing to close");
    installer.answer(refusal, IDOK);
    probe.mark("installing");
    Box done = expectBox(installer, kInstalled);
    probe.mark("the success box");
    installer.answer(done, IDOK);
    probe.mark("the listing after it");
    ASSERT_TRUE(installer.waitIdle());
    const double longest = probe.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(installer.running());
    std::printf("responsiveness: install into %s (%.1f MB of presets) took %.1f s, boxes "
                "included; longest answer %.1f ms (during %s) over %d probes (%s)\n",
                target.description, megabytes, seconds, longest, probe.longestDuring(),
                probe.samples(), verdict(longest));
    RecordProperty(std::string(target.key) + "_longest_answer_ms", std::to_string(longest));
    expectNeverHung(longest);
  }

  std::string shot = screenshotPath("installer-after-install.bmp");
  ASSERT_TRUE(installer.screenshot(shot));
  std::printf("screenshot: %s\n", shot.c_str());
}

TEST_F(InstallerTest, ListingTwoHundredBackupsStaysResponsive) {
  SampleMod mod = makeSampleMod(temp_.at("Mod"), 31);
  makeBackups(mod, 200);
  Installer installer(app_);
  // Verifying 200 backups takes a while; until their list arrives no command
  // may start, since its result would share the one hand-off slot.
  HWND shown = installer.shownWindow(300s);
  ASSERT_TRUE(shown);
  for (int id : {kTarget, kCheck, kRefresh, kRestore, kFirstOption}) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(shown, id))) << id;
  }
  ASSERT_TRUE(installer.window());
  ASSERT_TRUE(installer.waitIdle());
  ASSERT_EQ(installer.lines(kBackups).size(), 200u);

  ResponsivenessProbe probe(installer.window());
  auto start = std::chrono::steady_clock::now();
  installer.click(kRefresh);
  ASSERT_TRUE(waitFor([&] { return installer.lines(kLog).back() == "[백업] 정상 백업 200개"; }, 120s));
  ASSERT_TRUE(installer.waitIdle());
  double longest = probe.stop();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("responsiveness: listing 200 backups took %.1f s; longest answer %.1f ms over %d "
              "probes (%s)\n",
              seconds, longest, probe.samples(), verdict(longest));
  RecordProperty("listing_longest_answer_ms", std::to_string(longest));
  expectNeverHung(longest);
  EXPECT_EQ(installer.lines(kBackups).size(), 200u);
}

}  // namespace
}  // namespace e2e
