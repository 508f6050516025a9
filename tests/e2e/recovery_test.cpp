// An install or a restore cut off halfway, found at the next start: the test
// build of the installer stops itself before its N-th file-system change, and
// the real installer started afterwards must either find the target whole
// (as before or as after) or offer the rollback that makes it whole again.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/payload/source_check.h"
#include "core/plan/plan.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
#include "core/transaction/rollback.h"
#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "e2e/sample_mod.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace e2e {
namespace {
namespace path = platform::path;
using namespace std::chrono_literals;
using testsupport::TempDir;
using Tree = std::map<std::string, std::string>;

// Control ids of the installer's window, handed to the driver's click, setText, select and lines;
// they have to match the numbers the window itself uses.
constexpr int kTarget = 1001, kCheck = 1003, kInstall = 1004, kLog = 1005, kBackups = 1006,
              kRestore = 1008;
constexpr char kAppTitle[] = "Vorn 발광 화살표 MPQ 자동병합기";
// The array width is 20 bytes with the ending zero: ".tql_installer_tmp" takes 19, so a suffix of
// more than 19 characters needs a wider array.
constexpr char kSideSuffixes[][20] = {".tql_installer_tmp", ".tql_installer_old", ".tql_copy_tmp"};

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: with a shorter s the subtraction would wrap around and substr
// would throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string> sideFiles(const Tree& tree) {
  std::vector<std::string> out;
  for (const auto& [rel, bytes] : tree) {
    for (const char* suffix : kSideSuffixes) {
      if (endsWith(rel, suffix)) out.push_back(rel);
    }
  }
  return out;
}

// Counts the file-system changes an operation makes in this process, the
// same kinds the test build of the installer counts to stop itself.
class ChangeCounter {
 public:
  // The hook keeps a pointer to this object, so it has to be taken off before the counter dies. A
  // second counter alive at the same time would put its own hook in place of this one.
  ChangeCounter() {
    platform::setFaultHook([this](platform::FsOp op, std::string_view) {
      using platform::FsOp;
      // Reads and other operations stay out of the count. The numbers swept as stop points are
      // positions in this count, so a kind added or dropped here has to change in the test build
      // of the installer too.
      if (op == FsOp::Write || op == FsOp::Flush || op == FsOp::CreateDirs ||
          op == FsOp::Rename || op == FsOp::Remove) {
        ++count_;
      }
      // An empty optional reports no fault, so the counted operation runs to its end undisturbed.
      return std::optional<vorn::Error>{};
    });
  }
  ~ChangeCounter() { platform::setFaultHook(nullptr); }
  long count() const { return count_; }

 private:
  std::atomic<long> count_{0};
};

class RecoveryTest : public ::testing::Test {
 protected:
  // The state before is kept twice: before_ in memory to compare with, and savedBefore_ on disk
  // for reset to copy back. Both are taken before any installer runs.
  void SetUp() override {
    app_ = temp_.at("app");
    layOutRelease(app_);
    mod_ = makeSampleMod(temp_.at("Mod"), 41);
    before_ = readTree(mod_.dataRoot);
    testsupport::copyTree(mod_.dataRoot, savedBefore_);
  }

  // The checks here do not end the test, and the box is returned even when it is the wrong one.
  // Captions are compared whole but texts only by their start, since what follows depends on paths
  // and counts.
  Box expectBox(Installer& installer, std::string_view textStart) {
    Box box = installer.waitBox();
    EXPECT_TRUE(box.hwnd) << "no message box appeared (waiting for: " << textStart << ")";
    EXPECT_EQ(box.caption, kAppTitle);
    EXPECT_TRUE(startsWith(box.text, textStart)) << box.text;
    return box;
  }

  // Check and Install with every switch on, answering Yes to the plan; the
  // stopping build ends somewhere after that.
  void startInstall(Installer& installer) {
    // A fatal failure in a helper returns from that helper alone; the caller runs on until its own
    // assert or a look at HasFatalFailure.
    ASSERT_TRUE(installer.window());
    installer.click(kCheck);
    installer.answer(expectBox(installer, "설치 원본 검사 완료"), IDOK);
    ASSERT_TRUE(installer.waitIdle());
    installer.setText(kTarget, mod_.modRoot);
    installer.click(kInstall);
    installer.answer(expectBox(installer, "스마트 병합 계획이 준비됐습니다."), IDYES);
  }

  void startRestore(Installer& installer) {
    ASSERT_TRUE(installer.window());
    installer.setText(kTarget, mod_.modRoot);
    // Row 0 is the install's backup: reset has just copied back a store that holds this one
    // backup.
    installer.select(kBackups, 0);
    installer.click(kRestore);
    installer.answer(expectBox(installer, "선택 백업으로 복구합니다."), IDYES);
  }

  // The changes of one install with every switch on, made here in the
  // driver with the program's own core: the stop points to sweep.
  long installChanges() {
    auto checked = vorn::SourceCheck(path::join(app_, "data"));
    EXPECT_TRUE(checked.has_value());
    auto built = vorn::BuildInstallPlan(path::join(app_, "data"), mod_.dataRoot,
                                        vorn::InstallOptions::allOn());
    EXPECT_TRUE(built.plan.has_value());
    // Set up after the check and the plan, so that only performInstall is counted. The install is
    // a real one: it leaves the target installed and a backup in app_, which saveInstalled keeps
    // and reset clears away.
    ChangeCounter counter;
    vorn::InstallResult result;
    vorn::performInstall(*built.plan, checked->fingerprint, {path::join(app_, "data"), app_},
                         [&](vorn::InstallResult r) { result = std::move(r); });
    EXPECT_TRUE(result.ok) << result.message;
    return counter.count();
  }

  // The operation journals beside the program.
  std::vector<std::string> journals() const {
    std::vector<std::string> out;
    // A folder that cannot be listed, as when no journal was ever written, counts as no journals.
    auto entries = platform::listDir(vorn::journalsRoot(app_));
    if (entries) {
      for (const auto& e : *entries) {
        // A journal set aside has more text after ".json", so it no longer counts.
        if (endsWith(e.name, ".json")) out.push_back(e.name);
      }
    }
    return out;
  }

  // Puts the target and the program's folder back as saved.
  void reset(const std::string& savedData, const std::string& savedBackups) {
    // Removed before copying, or files that the install added would survive beside the restored
    // ones.
    testsupport::removeTree(mod_.dataRoot);
    testsupport::copyTree(savedData, mod_.dataRoot);
    testsupport::removeTree(path::join(app_, "backups"));
    // An empty savedBackups means no store at all, the state before the first install.
    if (!savedBackups.empty()) testsupport::copyTree(savedBackups, path::join(app_, "backups"));
    testsupport::removeTree(path::join(app_, "logs"));
    // A journal left from an earlier stop would bring up its offer at the next start and be taken
    // for the result of the new stop.
    testsupport::removeTree(vorn::journalsRoot(app_));
  }

  // After installChanges: the installed target and its backup, kept aside.
  void saveInstalled() {
    after_ = readTree(mod_.dataRoot);
    testsupport::copyTree(mod_.dataRoot, savedAfter_);
    testsupport::copyTree(path::join(app_, "backups"), savedBackups_);
  }

  // Carries out a real restore on the installed target, so saveInstalled has to run first or the
  // state after the install is lost. Expects the single backup that installChanges left.
  long restoreChanges() {
    auto list = vorn::ListBackups(app_);
    EXPECT_TRUE(list.has_value() && list->size() == 1u);
    ChangeCounter counter;
    auto restored = vorn::RestoreBackup(app_, list->front().Dir, mod_.dataRoot);
    EXPECT_TRUE(restored.status.has_value()) << restored.status.error().message;
    return counter.count();
  }

  // The next start of the real installer after a stop: answers the offer
  // with Yes when there is one. Returns whether there was.
  bool restartAndRepair(std::string_view operationWord) {
    // Read before the installer starts, since answering Yes replaces this state; the BeforeRestore
    // backup is compared with it afterwards.
    const Tree found = readTree(mod_.dataRoot);
    Installer again(app_);
    Box offer = again.startUpBox();
    if (offer.hwnd) {
      EXPECT_EQ(offer.caption, kAppTitle);
      EXPECT_TRUE(startsWith(offer.text, "지난 " + std::string(operationWord) +
                                             " 작업이 끝나기 전에 중단됐습니다."))
          << offer.text;
      again.answer(offer, IDYES);
      // Both words passed in, 설치 and 복구, end in a vowel, so the particle 를 fits either.
      again.answer(expectBox(again, "중단된 " + std::string(operationWord) +
                                        "를 작업 전 상태로 되돌렸습니다"),
                   IDOK);
      expectNewestBackupHolds(found);
    }
    // On a timeout the log and the text of an open box go into the failure message, as a box
    // nobody answered is a likely cause. waitBox is called only when a box is open, so that
    // gathering this does not wait for one.
    if (!again.waitIdle(30s)) {
      std::string shown;
      for (const auto& line : again.lines(kLog)) shown += "\n  " + line;
      Box open = again.boxOpen() ? again.waitBox(1s) : Box{};
      ADD_FAILURE() << "the installer did not turn idle; log:" << shown
                    << "\nopen box: " << open.text;
    }
    return offer.hwnd != nullptr;
  }

  // The recovery's BeforeRestore backup, the newest, holds the state it
  // replaced: every file it names as it was found after the stop.
  void expectNewestBackupHolds(const Tree& found) {
    auto list = vorn::ListBackups(app_);
    ASSERT_TRUE(list.has_value() && !list->empty());
    const auto& newest = list->front();
    EXPECT_EQ(newest.Manifest.BackupType, "BeforeRestore");
    for (const auto& e : newest.Manifest.Entries) {
      auto it = found.find(e.Rel);
      // Existed is false for a file that was absent when the recovery began, such as one the
      // stopped install had not yet created. The assert also guards it->second below, which needs
      // a found entry.
      ASSERT_EQ(it != found.end(), e.Existed) << e.Rel;
      if (e.Existed) {
        EXPECT_EQ(testsupport::readFile(path::joinRel(path::join(newest.Dir, "files"), e.Rel)), it->second)
            << e.Rel;
      }
    }
  }

  // One stop point of a sweep: the target is whole afterwards.
  void expectWhole(const Tree& before, const Tree& after, bool offered) {
    Tree now = readTree(mod_.dataRoot);
    EXPECT_EQ(sideFiles(now), std::vector<std::string>{});
    // After an offer answered with Yes only the state before is right; even a complete new state
    // would be a failure. Without an offer both ends are allowed: a stop before change 1 leaves
    // the old state, and a stop late enough may leave the new one.
    if (offered) {
      EXPECT_TRUE(now == before) << "the rollback did not bring back the state before";
    } else {
      EXPECT_TRUE(now == before || now == after) << "the target is half old, half new";
    }
    EXPECT_EQ(journals(), std::vector<std::string>{});
  }

  // Check and Install into modRoot with every switch on, answered as a
  // player would, ending idle.
  void installInto(Installer& installer, const std::string& modRoot) {
    installer.click(kCheck);
    installer.answer(expectBox(installer, "설치 원본 검사 완료"), IDOK);
    ASSERT_TRUE(installer.waitIdle());
    installer.setText(kTarget, modRoot);
    installer.click(kInstall);
    installer.answer(expectBox(installer, "스마트 병합 계획이 준비됐습니다."), IDYES);
    installer.answer(expectBox(installer, "Vorn 발광 화살표 MPQ 스마트 병합 설치 완료"), IDOK);
    ASSERT_TRUE(installer.waitIdle());
  }

  // Stops an install with every switch on halfway through its changes.
  void stopInstallHalfway() {
    // The division rounds down: with 41 changes the installer stops before change 20, with 19
    // made.
    const long stopAt = installChanges() / 2;
    // The counting run really installed the mod, so the target and the store go back first; the
    // stopped install's backup is then the only one, which the tests rely on.
    reset(savedBefore_, "");
    Installer stopping(app_, kStoppableProgram, stopAt);
    startInstall(stopping);
    ASSERT_TRUE(stopping.waitExit(60s)) << "the test build did not stop at change " << stopAt;
  }

  // Declared first because the initialisers below call temp_.at, and members are initialised in
  // the order of declaration.
  TempDir temp_;
  std::string savedBefore_ = temp_.at("saved-before");
  std::string savedAfter_ = temp_.at("saved-after");
  std::string savedBackups_ = temp_.at("saved-backups");
  Tree after_;
  std::string app_;
  SampleMod mod_;
  Tree before_;
};

TEST_F(RecoveryTest, NoKeepsTheOfferThroughAnotherInstallAndYesPutsTheTargetBack) {
  stopInstallHalfway();
  if (HasFatalFailure()) return;
  // The stop must have left a journal and a changed target, or the rest of the test would have
  // nothing to repair.
  ASSERT_EQ(journals().size(), 1u);
  ASSERT_NE(readTree(mod_.dataRoot), before_);

  std::string offerText;
  SampleMod other = makeSampleMod(temp_.at("Other Mod"), 42);
  {
    // The block ends this driver before the next start, which has to find the declined offer on
    // disk.
    Installer declined(app_);
    Box offer = declined.startUpBox();
    ASSERT_TRUE(offer.hwnd) << "no offer at the start after the stop";
    offerText = offer.text;
    // The line feeds on both sides pin the path as a whole line, not as part of a longer one.
    EXPECT_NE(offer.text.find("\n대상:\n" + mod_.dataRoot + "\n"), std::string::npos) << offer.text;
    auto list = vorn::ListBackups(app_);
    ASSERT_TRUE(list.has_value() && list->size() == 1u);
    EXPECT_NE(offer.text.find("\n백업:\n" + list->front().Label + "\n"), std::string::npos)
        << offer.text;
    // Files left half done by the stop itself must not be reported as changed by someone else.
    EXPECT_EQ(offer.text.find("바꾼 파일이 있습니다"), std::string::npos) << offer.text;
    declined.answer(offer, IDNO);
    ASSERT_TRUE(declined.waitIdle());
    EXPECT_EQ(declined.lines(kLog),
              (std::vector<std::string>{"[복구] 되돌리기를 미뤘습니다. 다음 시작 때 다시 묻습니다.",
                                        "[백업] 정상 백업 1개"}));
    // Another install, into another mod, must not forget this target.
    installInto(declined, other.modRoot);
    if (HasFatalFailure()) return;
  }
  // The finished install into the other mod leaves no journal of its own, so the one left is that
  // of the stopped install.
  EXPECT_EQ(journals().size(), 1u);

  Installer accepted(app_);
  Box offer = accepted.startUpBox();
  ASSERT_TRUE(offer.hwnd) << "No and another install lost the offer";
  EXPECT_EQ(offer.text, offerText);
  accepted.answer(offer, IDYES);
  accepted.answer(expectBox(accepted, "중단된 설치를 작업 전 상태로 되돌렸습니다"), IDOK);
  ASSERT_TRUE(accepted.waitIdle());
  EXPECT_EQ(readTree(mod_.dataRoot), before_);
  EXPECT_EQ(journals(), std::vector<std::string>{});
  auto log = accepted.lines(kLog);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "[복구] 중단된 작업을 백업으로 되돌립니다...");
  EXPECT_TRUE(startsWith(log[1], "백업: " + path::join(app_, "backups"))) << log[1];
  EXPECT_TRUE(startsWith(log[2], "BeforeRestore: " + path::join(app_, "backups"))) << log[2];
  EXPECT_EQ(log[3], "[OK] 중단된 설치를 작업 전 상태로 되돌렸습니다");
  // The three backups are the stopped install's, the other mod's, and the BeforeRestore one made
  // by this recovery.
  EXPECT_EQ(log[4], "[백업] 정상 백업 3개");
}

TEST_F(RecoveryTest, YesAfterAnotherProgramChangedAFileKeepsThatChangeInTheBeforeRestoreBackup) {
  stopInstallHalfway();
  if (HasFatalFailure()) return;
  // Another mod manager writes one of the affected files after the stop.
  const std::string edited = "edited by another program\n";
  auto list = vorn::ListBackups(app_);
  ASSERT_TRUE(list.has_value() && list->size() == 1u);
  std::string affected;
  // Picks a file that was there before the install, the last such entry, so the rollback has old
  // bytes to put over the edit.
  for (const auto& e : list->front().Manifest.Entries) {
    if (e.Existed) affected = e.Rel;
  }
  ASSERT_FALSE(affected.empty());
  testsupport::writeFile(path::joinRel(mod_.dataRoot, affected), edited);

  Installer accepted(app_);
  Box offer = accepted.startUpBox();
  ASSERT_TRUE(offer.hwnd);
  EXPECT_NE(offer.text.find("중단 뒤에 다른 프로그램이나 사용자가 바꾼 파일이 있습니다."), std::string::npos)
      << offer.text;
  accepted.answer(offer, IDYES);
  accepted.answer(expectBox(accepted, "중단된 설치를 작업 전 상태로 되돌렸습니다"), IDOK);
  ASSERT_TRUE(accepted.waitIdle());
  // The edit is gone from the target, which is wholly back as before; it lives on only in the
  // BeforeRestore backup read below.
  EXPECT_EQ(readTree(mod_.dataRoot), before_);

  const auto log = accepted.lines(kLog);
  ASSERT_GE(log.size(), 3u);
  const std::string prefix = "BeforeRestore: ";
  ASSERT_TRUE(startsWith(log[2], prefix)) << log[2];
  const std::string kept = log[2].substr(prefix.size());
  auto info = vorn::LoadAndVerifyBackup(kept);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->Manifest.BackupType, "BeforeRestore");
  EXPECT_EQ(testsupport::readFile(path::joinRel(path::join(kept, "files"), affected)), edited);
}

TEST_F(RecoveryTest, AnUnusableJournalIsSetAsideWithOneLogLine) {
  struct Case {
    const char* name;
    std::string journal;
    std::string reason;
  };
  const std::string foreignBackup = temp_.at("elsewhere/backups/20260101_000000.000_BeforeInstall");
  const Case cases[] = {
      {"damaged", "{ \"operation\": \"install\", ", "operation journal unreadable: "},
      {"foreign",
       "{\"operation\": \"install\", \"backupDir\": " + vorn::quoteJSON(foreignBackup) +
           ", \"dataRoot\": " + vorn::quoteJSON(mod_.dataRoot) + ", \"entries\": []}",
       "operation journal names a backup outside this program's store: " + foreignBackup},
  };
  const std::string journal = path::join(vorn::journalsRoot(app_), "0000000000000000_x_BeforeInstall.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same path, which is free again because the first journal was moved aside.
    testsupport::writeFile(journal, c.journal);
    Installer installer(app_);
    Box box = installer.startUpBox();
    EXPECT_FALSE(box.hwnd) << box.text;
    ASSERT_TRUE(installer.waitIdle());
    auto log = installer.lines(kLog);
    ASSERT_EQ(log.size(), 2u);
    const std::string prefix = "[복구] 중단 작업 기록을 쓸 수 없어 옆으로 옮겼습니다: ";
    EXPECT_TRUE(startsWith(log[0], prefix + c.reason)) << log[0];
    // The last arrow is sought because the reason may hold any text before it. The length is taken
    // from the string in bytes: the arrow is three bytes in UTF-8, so five are skipped with its
    // spaces.
    const std::string aside = log[0].substr(log[0].rfind(" → ") + std::string(" → ").size());
    EXPECT_TRUE(startsWith(aside, journal + ".unusable_")) << aside;
    EXPECT_EQ(testsupport::readFile(aside), c.journal);
    EXPECT_EQ(journals(), std::vector<std::string>{});
    EXPECT_EQ(log[1], "[백업] 정상 백업 0개");
    EXPECT_TRUE(installer.enabled(kCheck));
    EXPECT_EQ(readTree(mod_.dataRoot), before_);
  }
}

// Stops an install, then a restore, at a spread of their file-system changes
// (the first and the last among them) and starts the installer again after
// each stop.
TEST_F(RecoveryTest, CrashSweepLeavesTheTargetWholeOrOffersTheRollback) {
  // The order matters: the counting install leaves the target installed, saveInstalled copies that
  // state, and the counting restore then needs it and undoes it.
  const long installTotal = installChanges();
  saveInstalled();
  const long restoreTotal = restoreChanges();

  struct Sweep {
    const char* name;
    const char* word;
    long total;
    const Tree& start;  // the target before the operation
    const Tree& end;    // and after it
    std::string savedData, savedBackups;
  };
  // The restore runs the install backwards, so start and end change places. An empty savedBackups
  // also tells the loop below that the sweep is the install.
  const Sweep sweeps[] = {
      {"install", "설치", installTotal, before_, after_, savedBefore_, ""},
      {"restore", "복구", restoreTotal, after_, before_, savedAfter_, savedBackups_},
  };
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.name);
    std::vector<long> points;
    // With 100 changes the stride is 7: the stops are 1, 8 and so on to 99, then 100, sixteen in
    // all. Below 28 changes the stride is 1 and every change is a stop.
    const long stride = std::max(1L, sweep.total / 14);
    // The total is left out here and added once after the loop, so the last change is always tried
    // and never twice.
    for (long n = 1; n < sweep.total; n += stride) points.push_back(n);
    points.push_back(sweep.total);
    int offered = 0;
    for (long n : points) {
      SCOPED_TRACE("stop before change " + std::to_string(n) + " of " +
                   std::to_string(sweep.total));
      // The round before has repaired or finished the target, so each stop starts from the saved
      // state again.
      reset(sweep.savedData, sweep.savedBackups);
      {
        Installer stopping(app_, kStoppableProgram, n);
        if (sweep.savedBackups.empty()) {
          startInstall(stopping);
        } else {
          startRestore(stopping);
        }
        ASSERT_TRUE(stopping.waitExit(60s)) << "the test build did not stop";
      }
      bool offer = restartAndRepair(sweep.word);
      offered += offer;
      expectWhole(sweep.start, sweep.end, offer);
      // Plain failures let the sweep go on to the next stop; a fatal one in a helper ends it here.
      if (HasFatalFailure()) return;
    }
    std::printf("crash sweep: %zu stop points across the %ld changes of %s, %d offered the rollback\n",
                points.size(), sweep.total, sweep.name, offered);
    // A sweep in which no stop led to an offer would not have tested the rollback at all.
    EXPECT_GT(offered, 0);
  }
}

}  // namespace
}  // namespace e2e
