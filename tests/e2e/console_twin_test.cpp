// The window and its console twin, vorn-arrow.exe, side by side under Wine:
// two identical release folders and two identical mods, the same installs
// through each, and the mods and the backups must come out the same byte for
// byte. Only when and where a backup was made may differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/json/json.h"
#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "e2e/sample_mod.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/game_target.h"
#include "support/test_support.h"

namespace e2e {
namespace {
namespace path = platform::path;
using namespace std::chrono_literals;
using testsupport::Tree;
using testsupport::treeDiff;

constexpr int kTarget = 1001, kCheck = 1003, kInstall = 1004, kBackups = 1006, kFirstOption = 1101;

// The window's boxes 1101..1105 and the console's --off names, in one order.
struct Round {
  const char* name;
  std::array<bool, 5> on;
  std::vector<std::string> off;
};
const Round kRounds[] = {
    {"every switch on", {true, true, true, true, true}, {}},
    {"act 4 river and act 5 halls off", {true, true, false, false, true},
     {"act4-river", "act5-halls"}},
};

void answer(Installer& installer, std::string_view textStart, int button) {
  Box box = installer.waitBox();
  ASSERT_TRUE(box.hwnd) << "no message box appeared (waiting for: " << textStart << ")";
  EXPECT_TRUE(box.text.starts_with(textStart)) << box.text;
  installer.answer(box, button);
}

vorn::Value jsonOf(const ConsoleRun& run) {
  EXPECT_TRUE(run.started && run.finished);
  auto doc = vorn::parseJSONC(run.out);
  EXPECT_TRUE(doc.has_value()) << "stdout: " << run.out << "\nstderr: " << run.err;
  return doc ? std::move(*doc) : vorn::Value{};
}

// The manifest's text with the values of createdAt and dataRoot emptied:
// the only two facts twin backups may differ in.
std::string withoutWhenAndWhere(std::string manifest) {
  auto doc = vorn::parseJSONC(manifest);
  EXPECT_TRUE(doc.has_value()) << manifest;
  if (!doc) return manifest;
  for (std::string_view key : {"createdAt", "dataRoot"}) {
    const std::string name = vorn::quoteJSON(key) + ": ";
    const std::string member = name + vorn::quoteJSON(vorn::strOf(vorn::member(*doc, key)));
    auto at = manifest.find(member);
    EXPECT_NE(at, std::string::npos) << key << " in " << manifest;
    if (at != std::string::npos) manifest.replace(at, member.size(), name + "\"\"");
  }
  return manifest;
}

// A store's backups in the order they were made (their folder names start
// with the stamp): each one's copies and its manifest as above.
std::vector<Tree> backupsIn(const std::string& store) {
  const std::string root = path::join(store, "backups");
  auto entries = platform::listDir(root);
  EXPECT_TRUE(entries.has_value()) << root;
  std::vector<std::string> names;
  for (const auto& e : entries ? *entries : std::vector<platform::DirEntry>{}) {
    if (e.isDir) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  std::vector<Tree> out;
  for (const auto& name : names) {
    const std::string dir = path::join(root, name);
    Tree t = testsupport::readTree(path::join(dir, "files"));
    t["(manifest)"] =
        withoutWhenAndWhere(testsupport::readFile(path::join(dir, "manifest.json")));
    out.push_back(std::move(t));
  }
  return out;
}

TEST(ConsoleTwinTest, InstallsIntoATwinModExactlyAsTheWindowDoes) {
  testsupport::TempDir temp;
  const std::string appA = temp.at("appA"), appB = temp.at("appB");
  layOutRelease(appA);
  layOutRelease(appB);
  const SampleMod modA = makeSampleMod(temp.at("a/Mod"), 5);
  const SampleMod modB = makeSampleMod(temp.at("b/Mod"), 5);
  ASSERT_EQ(treeDiff(testsupport::readTree(modA.modRoot), testsupport::readTree(modB.modRoot)),
            "");

  // Before the installs, then after each: every install changes the mod.
  std::vector<Tree> windowTrees{testsupport::readTree(modA.modRoot)};
  std::size_t windowListed = 0;
  // The window first, every round: while it is open it holds the
  // machine-wide family lock, and the console program would be refused.
  {
    Installer installer(appA);
    ASSERT_TRUE(installer.window());
    ASSERT_TRUE(installer.waitIdle());
    installer.click(kCheck);
    ASSERT_NO_FATAL_FAILURE(answer(installer, "설치 원본 검사 완료", IDOK));
    ASSERT_TRUE(installer.waitIdle());
    installer.setText(kTarget, modA.modRoot);
    for (const Round& round : kRounds) {
      SCOPED_TRACE(round.name);
      for (int i = 0; i < 5; ++i) installer.setChecked(kFirstOption + i, round.on[std::size_t(i)]);
      installer.click(kInstall);
      ASSERT_NO_FATAL_FAILURE(answer(installer, "스마트 병합 계획이 준비됐습니다.", IDYES));
      ASSERT_NO_FATAL_FAILURE(
          answer(installer, "Vorn 발광 화살표 MPQ 스마트 병합 설치 완료", IDOK));
      ASSERT_TRUE(installer.waitIdle());
      windowTrees.push_back(testsupport::readTree(modA.modRoot));
      EXPECT_NE(treeDiff(windowTrees[windowTrees.size() - 2], windowTrees.back()), "");
    }
    windowListed = installer.lines(kBackups).size();
    installer.postClose();
    ASSERT_TRUE(installer.waitExit(10s));
  }
  EXPECT_EQ(windowListed, std::size(kRounds));

  const std::string console = consoleProgram();
  ASSERT_TRUE(platform::stat(console)) << console;
  for (std::size_t r = 0; r < std::size(kRounds); ++r) {
    SCOPED_TRACE(kRounds[r].name);
    std::vector<std::string> args{"install", modB.modRoot, "--yes",  "--json", "--store",
                                  appB,      "--source",   path::join(appB, "data")};
    for (const auto& off : kRounds[r].off) args.insert(args.end(), {"--off", off});
    ConsoleRun run = runConsole(console, args);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    vorn::Value doc = jsonOf(run);
    EXPECT_EQ(vorn::strOf(vorn::member(doc, "result")), "done") << run.out;
    EXPECT_EQ(vorn::int64Of(vorn::member(doc, "exitCode")), 0);
    EXPECT_EQ(treeDiff(windowTrees[r + 1], testsupport::readTree(modB.modRoot)), "");
  }

  ConsoleRun listed = runConsole(console, {"backups", "--json", "--store", appB});
  EXPECT_EQ(listed.exitCode, 0u) << listed.out << listed.err;
  const vorn::Value listing = jsonOf(listed);
  const vorn::Array* backups = vorn::asArray(vorn::member(listing, "backups"));
  ASSERT_TRUE(backups) << listed.out;
  EXPECT_EQ(backups->size(), windowListed);

  const std::vector<Tree> windowBackups = backupsIn(appA), consoleBackups = backupsIn(appB);
  ASSERT_EQ(windowBackups.size(), std::size(kRounds));
  ASSERT_EQ(consoleBackups.size(), windowBackups.size());
  for (std::size_t i = 0; i < windowBackups.size(); ++i) {
    EXPECT_EQ(treeDiff(windowBackups[i], consoleBackups[i]), "") << "backup " << i;
    EXPECT_EQ(windowBackups[i].at("(manifest)"), consoleBackups[i].at("(manifest)"));
  }
}

}  // namespace
}  // namespace e2e
