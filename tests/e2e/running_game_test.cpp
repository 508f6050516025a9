// The game running on a player's machine, under Wine: a copy of a small
// program of ours named D2R.exe stands in for it, found through the system's
// process list as the game would be. vorn-arrow.exe and the window refuse an
// install and a restore before they ask, and the mod and the store stay as
// they were.
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "e2e/sample_mod.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/game_target.h"
#include "support/running_game.h"
#include "support/test_support.h"

namespace e2e {
namespace {
namespace path = platform::path;
using namespace std::chrono_literals;
using testsupport::treeDiff;

constexpr int kTarget = 1001, kCheck = 1003, kInstall = 1004, kLog = 1005, kBackups = 1006, kRestore = 1008;
constexpr char kRunningKorean[] =
    "Diablo II: Resurrected(D2R.exe)가 실행 중입니다. 아무것도 바꾸지 않았습니다. 게임을 먼저 종료한 뒤 다시 하세요.";
constexpr char kRunningEnglish[] =
    "Diablo II: Resurrected (D2R.exe) is running; nothing was changed. Close the game first, then try again";

TEST(RunningGameTest, InstallAndRestoreAreRefusedBeforeTheyAskWhileTheGameRuns) {
  testsupport::TempDir temp;
  const std::string app = temp.at("app");
  layOutRelease(app);
  const SampleMod mod = makeSampleMod(temp.at("Mod"), 3);
  const std::string console = consoleProgram();
  const std::vector<std::string> places{"--json", "--store", app, "--source", path::join(app, "data")};
  auto withPlaces = [&](std::vector<std::string> args) {
    args.insert(args.end(), places.begin(), places.end());
    return args;
  };
  // An install before the game starts, for a backup to restore.
  const ConsoleRun installed = runConsole(console, withPlaces({"install", mod.modRoot, "--yes"}));
  ASSERT_EQ(installed.exitCode, 0u) << installed.out << installed.err;
  auto doc = vorn::parseJSONC(installed.out);
  ASSERT_TRUE(doc) << installed.out;
  const std::string label = path::base(std::string(vorn::strOf(vorn::member(*doc, "backup"))));
  ASSERT_FALSE(label.empty()) << installed.out;
  const testsupport::Tree modBefore = testsupport::readTree(mod.modRoot);
  const testsupport::Tree storeBefore = testsupport::readTree(app);

  testsupport::RunningGame game(temp.at("game"));
  ASSERT_TRUE(game.seen());
  // vorn-arrow.exe first: the open window would hold the family lock.
  for (const auto& args : {withPlaces({"install", mod.modRoot, "--yes"}),
                           withPlaces({"restore", label, "--target", mod.modRoot, "--yes"})}) {
    SCOPED_TRACE(args[0]);
    const ConsoleRun run = runConsole(console, args);
    EXPECT_EQ(run.exitCode, 4u) << run.out << run.err;
    auto refused = vorn::parseJSONC(run.out);
    ASSERT_TRUE(refused) << run.out << run.err;
    EXPECT_EQ(vorn::strOf(vorn::member(*refused, "result")), "busy");
    EXPECT_FALSE(vorn::member(*refused, "changed").boolValue());
    const bool korean = vorn::strOf(vorn::member(*refused, "language")) == "ko";
    EXPECT_EQ(vorn::strOf(vorn::member(*refused, "message")), korean ? kRunningKorean : kRunningEnglish);
  }

  // The window: the box that refuses comes in place of the question.
  {
    Installer installer(app);
    ASSERT_TRUE(installer.window());
    ASSERT_TRUE(installer.waitIdle());
    installer.click(kCheck);
    Box checked = installer.waitBox();
    ASSERT_TRUE(checked.hwnd);
    installer.answer(checked, IDOK);
    ASSERT_TRUE(installer.waitIdle());
    installer.setText(kTarget, mod.modRoot);
    installer.click(kInstall);
    Box install = installer.waitBox();
    EXPECT_EQ(install.text, kRunningKorean);
    installer.answer(install, IDOK);
    ASSERT_TRUE(installer.waitIdle());
    installer.select(kBackups, 0);
    installer.click(kRestore);
    Box restore = installer.waitBox();
    EXPECT_EQ(restore.text, kRunningKorean);
    installer.answer(restore, IDOK);
    ASSERT_TRUE(installer.waitIdle());
    EXPECT_EQ(installer.lines(kLog).back(), "[FAIL] " + std::string(kRunningKorean));
    EXPECT_EQ(installer.lines(kBackups).size(), 1u);
  }
  EXPECT_EQ(treeDiff(modBefore, testsupport::readTree(mod.modRoot)), "");
  EXPECT_EQ(treeDiff(storeBefore, testsupport::readTree(app)), "") << "no backup, journal or failure log";
}

}  // namespace
}  // namespace e2e
