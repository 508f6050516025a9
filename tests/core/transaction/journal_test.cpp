#include "core/transaction/journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::TempDir;
using testsupport::Tree;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = tmp.at("exe/data");
    store = tmp.at("exe");
    testsupport::copyTree(testsupport::repoPath("data"), source);
    fingerprint = testsupport::checkedFingerprint(source);
    dataRoot = tmp.at("Mod.mpq/data");
    testsupport::makeGameTarget(dataRoot);
    before = testsupport::readTree(dataRoot);
  }
  vorn::InstallResult install(const vorn::InstallPlan& plan) {
    vorn::InstallResult got;
    vorn::performInstall(plan, fingerprint, {source, store}, [&](vorn::InstallResult r) { got = std::move(r); });
    return got;
  }
  bool journalExists() const { return bool(platform::stat(vorn::journalPath(store))); }

  TempDir tmp;
  std::string source, store, dataRoot;
  vorn::SourceFingerprint fingerprint;
  Tree before;
};

TEST_F(JournalTest, NamesTheBackupWhileTheTargetChangesAndGoesWhenTheInstallEnds) {
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  const std::string firstTarget = path::joinRel(dataRoot, plan.Writes.front().Rel);
  std::optional<vorn::InterruptedOperation> seen;
  bool failWrite = false;
  platform::FaultHook hook = [&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if (op == FsOp::Write && p == firstTarget + ".tql_installer_tmp") {
      if (!seen) {
        auto found = vorn::findInterruptedOperation(store);
        EXPECT_TRUE(found) << found.error().message;
        if (found && *found) seen = **found;
      }
      if (failWrite) return vorn::Error{"injected"};
    }
    return std::nullopt;
  };
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "rolled back" : "installed");
    testsupport::removeTree(dataRoot);
    testsupport::makeGameTarget(dataRoot);
    seen.reset();
    failWrite = fail;
    vorn::InstallResult r;
    {
      testsupport::FaultGuard guard(hook);
      r = install(plan);
    }
    ASSERT_TRUE(seen) << "no journal while the target was being written";
    EXPECT_EQ(seen->journal.Operation, "install");
    EXPECT_EQ(seen->journal.DataRoot, dataRoot);
    EXPECT_EQ(r.logs[0], "Backup: " + seen->journal.BackupDir);
    EXPECT_EQ(r.ok, !fail);
    EXPECT_FALSE(journalExists());
  }
}

TEST_F(JournalTest, RestoreKeepsOneToo) {
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  ASSERT_TRUE(install(plan).ok);
  auto list = vorn::ListBackups(store);
  ASSERT_TRUE(list && list->size() == 1u);
  std::optional<vorn::Journal> seen;
  {
    testsupport::FaultGuard guard([&](FsOp op, std::string_view) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && !seen) {
        if (auto found = vorn::findInterruptedOperation(store); found && *found) seen = (*found)->journal;
      }
      return std::nullopt;
    });
    auto restored = vorn::RestoreBackup(store, (*list)[0].Dir, dataRoot);
    ASSERT_TRUE(restored.status) << restored.status.error().message;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Operation, "restore");
    EXPECT_EQ(seen->BackupDir, restored.beforeRestoreDir);
  }
  EXPECT_FALSE(journalExists());
}

TEST_F(JournalTest, InstallDoesNotBeginWithoutItsJournal) {
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  testsupport::FaultGuard guard(
      testsupport::failOn(FsOp::Write, vorn::journalPath(store) + ".tmp", {"disk full", false}));
  const auto r = install(plan);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "backup failed: disk full");
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

TEST_F(JournalTest, OnlyAJournalNamingAUsableBackupOfThisStoreCounts) {
  auto none = vorn::findInterruptedOperation(store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  ASSERT_TRUE(install(plan).ok);
  const std::string backup = (*vorn::ListBackups(store))[0].Dir;
  const std::string otherStore = tmp.at("elsewhere");
  const std::string foreignBackup = path::join(path::join(otherStore, "backups"), "x_BeforeInstall");
  testsupport::copyTree(backup, foreignBackup);
  const std::string damaged = path::join(path::join(store, "backups"), "damaged_BeforeInstall");
  testsupport::copyTree(backup, damaged);
  testsupport::writeFile(path::joinRel(damaged, "files/" + plan.Writes.front().Rel), "changed");

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not JSON", "{\"operation\": ", "operation journal unreadable: unexpected EOF"},
      {"no backup", R"({"operation": "install", "dataRoot": "x"})", "operation journal has no \"backupDir\" text"},
      {"unknown operation",
       R"({"operation": "upgrade", "backupDir": "b", "dataRoot": "x"})",
       "operation journal names an unknown operation: upgrade"},
      {"backup of another store",
       "{\"operation\": \"install\", \"backupDir\": " + vorn::quoteJSON(foreignBackup) +
           ", \"dataRoot\": " + vorn::quoteJSON(dataRoot) + "}",
       "operation journal names a backup outside this program's store: " + foreignBackup},
      {"damaged backup",
       "{\"operation\": \"install\", \"backupDir\": " + vorn::quoteJSON(damaged) +
           ", \"dataRoot\": " + vorn::quoteJSON(dataRoot) + "}",
       "operation journal names an unusable backup: backup file damaged: " + plan.Writes.front().Rel},
      {"other data folder",
       "{\"operation\": \"restore\", \"backupDir\": " + vorn::quoteJSON(backup) +
           ", \"dataRoot\": " + vorn::quoteJSON(tmp.at("Other.mpq/data")) + "}",
       "operation journal and its backup name different data folders: " + tmp.at("Other.mpq/data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(vorn::journalPath(store), c.text);
    auto found = vorn::findInterruptedOperation(store);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.error);
    auto aside = vorn::setJournalAside(store);
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(testsupport::readFile(*aside), c.text) << "set aside, not deleted";
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(vorn::findInterruptedOperation(store).value() == std::nullopt);
    testsupport::removeTree(*aside);
  }
}

#ifndef _WIN32
// The process is killed at each file-system operation of an install and of a
// restore in turn. After every kill the target is as it was before or after
// the operation, or a journal names the backup whose rollback puts it back as
// before, with no side files left.
class CrashSweep : public JournalTest {
 protected:
  static void SetUpTestSuite() { platform::setSkipDiskFlush(true); }
  static void TearDownTestSuite() { platform::setSkipDiskFlush(false); }

  // Runs op in a child process that dies at its n-th file-system operation;
  // true when the child got that far (was killed).
  static bool killedAt(int n, const std::function<void()>& op) {
    pid_t pid = fork();
    if (pid == 0) {
      int seen = 0;
      platform::setFaultHook([&](FsOp, std::string_view) -> std::optional<vorn::Error> {
        if (++seen == n) _exit(42);
        return std::nullopt;
      });
      op();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
  }

  // The target after a kill: recovered through the journal when one is left.
  void expectRecoverable(const Tree& start, const Tree& end, int& offered) {
    auto found = vorn::findInterruptedOperation(store);
    ASSERT_TRUE(found) << found.error().message;
    if (*found) {
      ++offered;
      ASSERT_TRUE(vorn::recoverInterruptedOperation(store, **found));
      EXPECT_EQ(testsupport::treeDiff(start, testsupport::readTree(dataRoot)), "");
      EXPECT_FALSE(journalExists());
      return;
    }
    const Tree now = testsupport::readTree(dataRoot, false);
    EXPECT_TRUE(testsupport::treeDiff(start, now).empty() || testsupport::treeDiff(end, now).empty())
        << testsupport::treeDiff(start, now);
  }
};

TEST_F(CrashSweep, InstallKilledAtEveryOperation) {
  const std::string pristine = tmp.at("pristine");
  testsupport::copyTree(dataRoot, pristine);
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  Tree after = before;
  for (const auto& w : plan.Writes) after[w.Rel] = w.Data;
  for (const auto& d : plan.Deletes) after.erase(d);

  int points = 0, offered = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    testsupport::removeTree(dataRoot);
    testsupport::removeTree(store + "/backups");
    testsupport::copyTree(pristine, dataRoot);
    if (!killedAt(n, [&] { install(plan); })) break;
    ++points;
    expectRecoverable(before, after, offered);
    if (HasFailure()) return;
  }
  std::printf("install crash sweep: %d stop points, rollback offered after %d\n", points, offered);
  EXPECT_GT(points, 100);
  EXPECT_GT(offered, 0);
}

TEST_F(CrashSweep, RestoreKilledAtEveryOperation) {
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  ASSERT_TRUE(install(plan).ok);
  const Tree installed = testsupport::readTree(dataRoot);
  const std::string pristine = tmp.at("pristine");
  testsupport::copyTree(dataRoot, pristine);
  const std::string chosen = (*vorn::ListBackups(store))[0].Dir;
  const std::string keptStore = tmp.at("kept-store");
  testsupport::copyTree(store + "/backups", keptStore);

  int points = 0, offered = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    testsupport::removeTree(dataRoot);
    testsupport::removeTree(store + "/backups");
    testsupport::copyTree(pristine, dataRoot);
    testsupport::copyTree(keptStore, store + "/backups");
    if (!killedAt(n, [&] { (void)vorn::RestoreBackup(store, chosen, dataRoot); })) break;
    ++points;
    expectRecoverable(installed, before, offered);
    if (HasFailure()) return;
  }
  std::printf("restore crash sweep: %d stop points, rollback offered after %d\n", points, offered);
  EXPECT_GT(points, 100);
  EXPECT_GT(offered, 0);
}
#endif

}  // namespace
