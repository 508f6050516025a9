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
#include "support/install_fixture.h"
#include "support/test_support.h"


namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::TempDir;
using testsupport::Tree;

using JournalTest = testsupport::InstallFixture;

TEST_F(JournalTest, NamesTheBackupWhileTheTargetChangesAndGoesWhenTheInstallEnds) {
  const auto p = plan();
  const std::string firstTarget = path::joinRel(dataRoot, p.Writes.front().Rel);
  std::optional<vorn::InterruptedOperation> seen;
  bool failWrite = false;
  platform::FaultHook hook = [&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if (op == FsOp::Write && p == firstTarget + ".tql_installer_tmp") {
      if (!seen) {
        auto found = vorn::findInterruptedOperation(context.storeRoot);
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
      r = install(p);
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
  const auto p = plan();
  ASSERT_TRUE(install(p).ok);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 1u);
  std::optional<vorn::Journal> seen;
  {
    testsupport::FaultGuard guard([&](FsOp op, std::string_view) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && !seen) {
        if (auto found = vorn::findInterruptedOperation(context.storeRoot); found && *found) seen = (*found)->journal;
      }
      return std::nullopt;
    });
    auto restored = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
    ASSERT_TRUE(restored.status) << restored.status.error().message;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Operation, "restore");
    EXPECT_EQ(seen->BackupDir, restored.beforeRestoreDir);
  }
  EXPECT_FALSE(journalExists());
}

TEST_F(JournalTest, InstallDoesNotBeginWithoutItsJournal) {
  const auto p = plan();
  testsupport::FaultGuard guard(
      testsupport::failOn(FsOp::Write, vorn::journalPath(context.storeRoot) + ".tmp", {"disk full", false}));
  const auto r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "backup failed: disk full");
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

TEST_F(JournalTest, OnlyAJournalNamingAUsableBackupOfThisStoreCounts) {
  auto none = vorn::findInterruptedOperation(context.storeRoot);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const auto p = plan();
  ASSERT_TRUE(install(p).ok);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string otherStore = tmp.at("elsewhere");
  const std::string foreignBackup = path::join(path::join(otherStore, "backups"), "x_BeforeInstall");
  testsupport::copyTree(backup, foreignBackup);
  const std::string damaged = path::join(path::join(context.storeRoot, "backups"), "damaged_BeforeInstall");
  testsupport::copyTree(backup, damaged);
  testsupport::writeFile(path::joinRel(damaged, "files/" + p.Writes.front().Rel), "changed");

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
       "operation journal names an unusable backup: backup file damaged: " + p.Writes.front().Rel},
      {"other data folder",
       "{\"operation\": \"restore\", \"backupDir\": " + vorn::quoteJSON(backup) +
           ", \"dataRoot\": " + vorn::quoteJSON(tmp.at("Other.mpq/data")) + "}",
       "operation journal and its backup name different data folders: " + tmp.at("Other.mpq/data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(vorn::journalPath(context.storeRoot), c.text);
    auto found = vorn::findInterruptedOperation(context.storeRoot);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.error);
    auto aside = vorn::setJournalAside(context.storeRoot);
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(testsupport::readFile(*aside), c.text) << "set aside, not deleted";
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(vorn::findInterruptedOperation(context.storeRoot).value() == std::nullopt);
    testsupport::removeTree(*aside);
  }
}


}  // namespace
