// vorn-arrow on a player's own machine rather than a prepared one: the first
// run, with nothing made yet, and the game still running.
#include <gtest/gtest.h>

#include <memory>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "cli/cli_fixture.h"
#include "platform/process.h"
#include "support/install_fixture.h"
#include "support/running_game.h"

namespace {
using namespace clitest;

#ifndef _WIN32
// A new player's first plan and install find no store yet, in the user's
// data folder or where --store names one: it is made, the player's own.
TEST_F(Cli, TheFirstPlanAndInstallMakeTheStore) {
  const auto xdg = platform::getEnv("XDG_DATA_HOME"), home = platform::getEnv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", tmp_.at("fresh home").c_str(), 1);
  const std::string store = defaultStore(app_);
  if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
  ASSERT_EQ(store, tmp_.at("fresh home/.local/share/vorn-arrow"));

  struct Case {
    const char* description;
    std::vector<std::string> args;
    std::string store;  // the default store, or where --store names one
  };
  const std::string named = tmp_.at("new/store");
  const Case cases[] = {
      {"plan, default store", {"plan", modRoot_}, store},
      {"install, default store", {"install", modRoot_, "--yes"}, store},
      {"plan, --store", {"plan", modRoot_, "--store", named}, named},
      {"install, --store", {"install", modRoot_, "--yes", "--store", named + "2"}, named + "2"},
  };
  for (const auto& c : cases) {
    testsupport::removeTree(tmp_.at("fresh home"));
    Console console;
    std::string out, err;
    console.out = [&](std::string_view t) { out += t; };
    console.err = [&](std::string_view t) { err += t; };
    EXPECT_EQ(runProgram(c.args, app_, console, store), kExitDone) << c.description << "\n" << out << err;
    struct stat st {};
    ASSERT_EQ(::stat(c.store.c_str(), &st), 0) << c.description;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.description;
  }
  auto made = ListBackups(named + "2");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 1u);
}

// The game running: install and restore are refused before their question,
// exit 4, with the target and the store as they were. The game shows as a
// program named D2R.exe natively, and under Wine or Proton as a loader whose
// first argument is the Windows path of D2R.exe.
TEST_F(Cli, TheRunningGameIsRefusedBeforeTheQuestion) {
  ASSERT_EQ(run({"install", modRoot_, "--yes"}).exit, kExitDone);
  const std::string label = backups().at(0).Label;
  const Tree installed = readTree(dataRoot_);
  const struct {
    const char* description;
    std::string firstArgument;  // "": a program named D2R.exe
  } cases[] = {
      {"a program named D2R.exe", ""},
      {"the game under Wine", "Z:\\Games\\Diablo II Resurrected\\d2r.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::unique_ptr<testsupport::RunningGame> game =
        c.firstArgument.empty()
            ? std::make_unique<testsupport::RunningGame>(tmp_.at("game"))
            : std::make_unique<testsupport::RunningGame>(testsupport::RunningGame::testChild(), c.firstArgument);
    ASSERT_TRUE(game->seen());
    const Ran install = run({"install", modRoot_, "--off", "act4-river"}, true);
    const Ran restore = run({"restore", label, "--target", modRoot_}, true);
    game.reset();
    const std::string message =
        "Diablo II: Resurrected (D2R.exe) is running; nothing was changed. Close the game first, then try again";
    for (const Ran& r : {install, restore}) {
      EXPECT_EQ(r.exit, kExitBusy);
      EXPECT_NE(r.err.find("[FAIL] " + message + "\n"), std::string::npos) << r.err;
      EXPECT_TRUE(r.questions.empty());
    }
    EXPECT_EQ(treeDiff(installed, readTree(dataRoot_)), "");
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(testsupport::journalFiles(app_), std::vector<std::string>{});
  }
}
#endif

}  // namespace
