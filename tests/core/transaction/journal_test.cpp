#include "core/transaction/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/install_fixture.h"
#include "support/link_helper.h"
#include "support/lock_holder.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::Tree;

constexpr char kRollbackFailed[] = "설치 실패 + 자동 롤백 실패. 백업과 로그를 보존했습니다.";

class JournalTest : public testsupport::InstallFixture {
 protected:
  // An install that dies halfway as far as the target can tell: after the
  // second file is written every operation fails, the rollback too, so the
  // target is left part new, part old, with its journal.
  vorn::InstallResult installLeftMixed(const std::string& root) {
    const auto p = testsupport::planFor(context.sourceDataRoot, root, vorn::InstallOptions::allOn());
    int written = 0;
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (written >= 2) return vorn::Error{"the disk went away"};
      if (op == FsOp::Rename && at.starts_with(root) && !at.ends_with(".tql_installer_old")) ++written;
      return std::nullopt;
    });
    vorn::InstallResult got;
    vorn::performInstall(p, fingerprint, context, [&](vorn::InstallResult r) { got = std::move(r); });
    return got;
  }
  vorn::JournalScan scan() { return vorn::scanJournals(context.storeRoot); }
  std::string otherTarget() {
    const std::string other = tmp.at("Other Mod.mpq/data");
    testsupport::makeGameTarget(other, 3);
    return other;
  }
};

TEST_F(JournalTest, RecordsBothEndsOfEveryAffectedFileAndRoundTrips) {
  const auto p = plan();
  const vorn::Journal j = vorn::installJournal(p, tmp.at("exe/backups/20261214_101010.123_BeforeInstall"));
  ASSERT_EQ(j.Entries.size(), p.Before.size());
  const Tree after = expectedAfter(p);
  for (const auto& e : j.Entries) {
    SCOPED_TRACE(e.Rel);
    auto was = before.find(e.Rel);
    EXPECT_EQ(e.Before.Exists, was != before.end());
    if (was != before.end()) {
      EXPECT_EQ(e.Before.SHA256, vorn::sha256Bytes(was->second));
    }
    auto will = after.find(e.Rel);
    ASSERT_EQ(e.After.Exists, will != after.end());
    if (will != after.end()) {
      EXPECT_EQ(e.After.Size, int64_t(will->second.size()));
      EXPECT_EQ(e.After.SHA256, vorn::sha256Bytes(will->second));
    }
  }
  auto decoded = vorn::decodeJournal(vorn::encodeJournal(j));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, j);
  EXPECT_EQ(path::base(vorn::journalPath(context.storeRoot, j)),
            vorn::shortHash(vorn::canonicalPath(dataRoot)) + "_20261214_101010.123_BeforeInstall.json");
}

TEST_F(JournalTest, IsNeverOverwritten) {
  vorn::Journal j = vorn::installJournal(plan(), tmp.at("exe/backups/20261214_101010.123_BeforeInstall"));
  ASSERT_TRUE(vorn::writeJournal(context.storeRoot, j));
  const std::string file = vorn::journalPath(context.storeRoot, j);
  const std::string kept = testsupport::readFile(file);
  j.Operation = "restore";
  auto again = vorn::writeJournal(context.storeRoot, j);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "operation journal already exists: " + file);
  EXPECT_EQ(testsupport::readFile(file), kept);
}

TEST_F(JournalTest, ExistsWhileTheTargetChangesAndGoesWhenTheOperationEndsWhole) {
  const auto p = plan();
  const std::string firstTarget = path::joinRel(dataRoot, p.Writes.front().Rel);
  std::vector<std::string> seen;
  bool failWrite = false;
  platform::FaultHook hook = [&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
    if (op == FsOp::Write && at == firstTarget + ".tql_installer_tmp") {
      if (seen.empty()) seen = journals();
      if (failWrite) return vorn::Error{"injected"};
    }
    return std::nullopt;
  };
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "rolled back" : "installed");
    testsupport::removeTree(dataRoot);
    testsupport::makeGameTarget(dataRoot);
    seen.clear();
    failWrite = fail;
    vorn::InstallResult r;
    {
      testsupport::FaultGuard guard(hook);
      r = install(p);
    }
    ASSERT_EQ(seen.size(), 1u) << "no journal while the target was being written";
    EXPECT_EQ(r.ok, !fail);
    EXPECT_EQ(journals(), std::vector<std::string>{});
  }
  // A restore writes only what differs from its backup: installed first, the
  // target has files to put back.
  ASSERT_TRUE(install(p).ok);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && !list->empty());
  seen.clear();
  {
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && at.starts_with(dataRoot) && seen.empty()) seen = journals();
      return std::nullopt;
    });
    auto restored = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
    ASSERT_TRUE(restored.status) << restored.status.error().message;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].ends_with(path::base(restored.beforeRestoreDir) + ".json"));
  }
  EXPECT_EQ(journals(), std::vector<std::string>{});
}

TEST_F(JournalTest, StaysWhileTheTargetIsMixed) {
  const auto r = installLeftMixed(dataRoot);
  EXPECT_EQ(r.message, kRollbackFailed);
  const Tree mixed = testsupport::readTree(dataRoot, false);
  ASSERT_NE(testsupport::treeDiff(before, mixed), "");
  ASSERT_EQ(journals().size(), 1u);

  // A restore whose fallback fails too leaves its own journal beside it.
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 1u);
  {
    // The first file goes back, then every rename into the target fails.
    int renames = 0;
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && at.starts_with(dataRoot) && ++renames > 1) {
        return vorn::Error{"the disk went away"};
      }
      return std::nullopt;
    });
    auto restored = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
    ASSERT_FALSE(restored.status);
    EXPECT_NE(restored.status.error().message.find("rollback to BeforeRestore backup failed"),
              std::string::npos);
  }
  EXPECT_EQ(journals().size(), 2u);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u) << "one offer per target: the newest first";
  EXPECT_EQ(found.offers[0].journal.Operation, "restore");
}

TEST_F(JournalTest, AnOperationOnAnotherTargetKeepsTheOffer) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string other = otherTarget();
  ASSERT_TRUE(install(testsupport::planFor(context.sourceDataRoot, other, vorn::InstallOptions::allOn())).ok);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list);
  for (const auto& b : *list) {
    if (vorn::canonicalPath(b.Manifest.DataRoot) == vorn::canonicalPath(other)) {
      ASSERT_TRUE(vorn::RestoreBackup(context.storeRoot, b.Dir, other).status);
    }
  }
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_EQ(found.offers[0].journal.DataRoot, dataRoot);
  EXPECT_EQ(found.logs, std::vector<std::string>{});
}

TEST_F(JournalTest, ACompletedOperationOnTheSameTargetRetiresOlderJournalsARolledBackOneDoesNot) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto older = journals();
  ASSERT_EQ(older.size(), 1u);

  // Rolled back: the target is again as the older journal describes it.
  const auto p = testsupport::planFor(context.sourceDataRoot, dataRoot, vorn::InstallOptions::allOn());
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Rename, path::joinRel(dataRoot, p.Writes.back().Rel),
                                                      {"write refused", false}));
    EXPECT_EQ(install(p).message, "설치 중 오류가 발생해 BeforeInstall 백업으로 자동 롤백했습니다.");
  }
  EXPECT_EQ(journals(), older);
  ASSERT_TRUE(install(p).ok);
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(scan().offers.size(), 0u);
}

TEST_F(JournalTest, AJournalLeftByAWholeTargetIsRemovedQuietly) {
  const auto p = plan();
  struct Case {
    const char* name;
    bool failWrite;
    Tree expected;
    const char* log;
  } cases[] = {
      {"finished install", false, expectedAfter(p),
       "[복구] 지난 작업은 끝까지 완료돼 있어 남은 기록만 정리했습니다: "},
      {"rolled back install", true, before,
       "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 기록만 정리했습니다: "},
  };
  const std::string last = path::joinRel(dataRoot, p.Writes.back().Rel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::removeTree(dataRoot);
    testsupport::makeGameTarget(dataRoot);
    {
      // The journal's removal is lost, as in a power cut right after it.
      testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
        if (op == FsOp::Remove && at.starts_with(vorn::journalsRoot(context.storeRoot))) {
          return vorn::Error{"removal lost"};
        }
        if (c.failWrite && op == FsOp::Rename && at == last) return vorn::Error{"write refused"};
        return std::nullopt;
      });
      EXPECT_EQ(install(p).ok, !c.failWrite);
    }
    ASSERT_EQ(journals().size(), 1u);
    testsupport::writeFile(last + ".tql_installer_tmp", "left over");
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u) << "a whole target must not be rolled back";
    ASSERT_EQ(found.logs.size(), 1u);
    EXPECT_EQ(found.logs[0], c.log + dataRoot);
    EXPECT_EQ(journals(), std::vector<std::string>{});
    EXPECT_EQ(testsupport::treeDiff(c.expected, testsupport::readTree(dataRoot)), "");
  }
}

TEST_F(JournalTest, YesBacksUpTheCurrentStateFirstAndSaysWhenFilesChangedSince) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string changedRel = plan().Writes.back().Rel;
  testsupport::writeFile(path::joinRel(dataRoot, changedRel), "{\"edited\": \"by the player\"}");
  testsupport::writeFile(path::joinRel(dataRoot, changedRel) + ".tql_copy_tmp", "side");

  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_TRUE(found.offers[0].ChangedSince);
  auto recovered = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
  ASSERT_TRUE(recovered.status) << recovered.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(journals(), std::vector<std::string>{});

  auto kept = vorn::LoadAndVerifyBackup(recovered.beforeRestoreDir);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->Manifest.BackupType, "BeforeRestore");
  EXPECT_EQ(testsupport::readFile(path::joinRel(path::join(recovered.beforeRestoreDir, "files"), changedRel)),
            "{\"edited\": \"by the player\"}");
}

TEST_F(JournalTest, RecoveryChecksTheTargetUnderTheLockAndKeepsTheJournalWhenRefused) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  const auto& op = found.offers[0];
  const Tree mixed = testsupport::readTree(dataRoot, false);
  const size_t backupsBefore = vorn::ListBackups(context.storeRoot)->size();

  {
    testsupport::LockHolder holder(vorn::targetLockName(dataRoot));
    ASSERT_EQ(holder.error(), "");
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, op);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, platform::kLockHeldMessage);
  }
  EXPECT_EQ(testsupport::treeDiff(mixed, testsupport::readTree(dataRoot, false)), "");

  const std::string moved = tmp.at("moved away");
  testsupport::copyTree(dataRoot, moved);
  testsupport::removeTree(dataRoot);
  auto r = vorn::recoverInterruptedOperation(context.storeRoot, op);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "target data folder no longer exists: " + dataRoot);
  EXPECT_FALSE(platform::stat(dataRoot)) << "a deleted mod folder must not be made again";
  EXPECT_EQ(vorn::ListBackups(context.storeRoot)->size(), backupsBefore);
  EXPECT_EQ(journals().size(), 1u);

  // The folder back in place, the next start offers the same repair.
  testsupport::copyTree(moved, dataRoot);
  found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

TEST_F(JournalTest, ASideFileHeldOpenKeepsTheJournalUntilTheNextStartRemovesBoth) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string side = path::joinRel(dataRoot, plan().Writes.front().Rel) + ".tql_installer_tmp";
  testsupport::writeFile(side, "left over");
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Remove, side, {"sharing violation", false}));
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
    ASSERT_TRUE(r.status) << r.status.error().message;
  }
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot, false)), "");
  EXPECT_EQ(journals().size(), 1u);
  auto next = scan();
  EXPECT_EQ(next.offers.size(), 0u);
  EXPECT_EQ(next.logs.size(), 1u);
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

// A junction made since the cut, holding the very same files, would redirect
// the copies back outside the target.
TEST_F(JournalTest, RecoveryRefusesALinkMadeSinceTheCut) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  if (auto why = linkHdElsewhere(); !why.empty()) GTEST_SKIP() << why;
  const std::string hd = path::join(dataRoot, "hd");
  const std::string elsewhere = hdElsewhere();
  const Tree outside = testsupport::readTree(elsewhere);

  auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "reparse/junction path is not allowed: " + hd);
  EXPECT_EQ(r.beforeRestoreDir, "");
  EXPECT_EQ(testsupport::treeDiff(outside, testsupport::readTree(elsewhere)), "");
  EXPECT_EQ(journals().size(), 1u);
}

TEST_F(JournalTest, APassingReadErrorKeepsTheJournalForTheNextStart) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 1u);
  const std::string journal = path::join(vorn::journalsRoot(context.storeRoot), journals()[0]);
  const std::string copy = path::joinRel(path::join((*list)[0].Dir, "files"), plan().Writes.front().Rel);
  for (const std::string& held : {journal, copy}) {
    SCOPED_TRACE(held);
    {
      testsupport::FaultGuard guard(testsupport::failOn(
          FsOp::Read, held, {"The process cannot access the file because it is being used by another process.",
                             false}));
      auto found = scan();
      EXPECT_EQ(found.offers.size(), 0u);
      ASSERT_EQ(found.logs.size(), 1u);
      EXPECT_NE(found.logs[0].find("다음 시작 때 다시 봅니다"), std::string::npos) << found.logs[0];
    }
    EXPECT_EQ(journals().size(), 1u);
    EXPECT_EQ(scan().offers.size(), 1u);
  }
}

TEST_F(JournalTest, OnlyAJournalThatCanNeverBeUsedIsSetAside) {
  EXPECT_EQ(scan().offers.size(), 0u);
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string journal = path::join(vorn::journalsRoot(context.storeRoot), journals()[0]);
  const std::string good = testsupport::readFile(journal);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string foreignBackup = path::join(tmp.at("elsewhere/backups"), "x_BeforeInstall");
  testsupport::copyTree(backup, foreignBackup);
  const std::string damaged = path::join(path::join(context.storeRoot, "backups"), "damaged_BeforeInstall");
  testsupport::copyTree(backup, damaged);
  testsupport::writeFile(path::joinRel(damaged, "files/" + plan().Writes.front().Rel), "changed");
  auto withBackup = [&](const std::string& dir, const std::string& root) {
    auto j = vorn::decodeJournal(good).value();
    j.BackupDir = dir;
    j.DataRoot = root;
    return vorn::encodeJournal(j);
  };

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not JSON", "{\"operation\": ", "operation journal unreadable: unexpected EOF"},
      {"no backup", R"({"operation": "install", "dataRoot": "x", "entries": []})",
       "operation journal has no \"backupDir\" text"},
      {"no states", R"({"operation": "install", "backupDir": "b", "dataRoot": "x"})",
       "operation journal has no \"entries\" list"},
      {"unknown operation", R"({"operation": "upgrade", "backupDir": "b", "dataRoot": "x", "entries": []})",
       "operation journal names an unknown operation: upgrade"},
      {"backup of another store", withBackup(foreignBackup, dataRoot),
       "operation journal names a backup outside this program's store: " + foreignBackup},
      {"damaged backup", withBackup(damaged, dataRoot),
       "operation journal names an unusable backup: backup file damaged: " + plan().Writes.front().Rel},
      {"missing backup", withBackup(damaged + "_gone", dataRoot),
       "operation journal names an unusable backup: backup is incomplete"},
      {"other data folder", withBackup(backup, tmp.at("Other.mpq/data")),
       "operation journal and its backup name different data folders: " + tmp.at("Other.mpq/data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(journal, c.text);
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    ASSERT_EQ(found.logs.size(), 1u);
    const std::string prefix = "[복구] 중단 작업 기록을 쓸 수 없어 옆으로 옮겼습니다: " + c.error + " → ";
    ASSERT_TRUE(found.logs[0].starts_with(prefix)) << found.logs[0];
    const std::string aside = found.logs[0].substr(prefix.size());
    EXPECT_EQ(testsupport::readFile(aside), c.text) << "set aside, not deleted";
    EXPECT_EQ(journals(), std::vector<std::string>{});
    EXPECT_EQ(scan().logs, std::vector<std::string>{}) << "reported once";
    testsupport::removeTree(aside);
  }
}

TEST_F(JournalTest, TheEarlierVersionsSingleJournalIsStillOffered) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
  const std::string legacy = path::join(context.storeRoot, vorn::kLegacyJournalName);
  testsupport::writeFile(legacy, "{\n  \"operation\": \"install\",\n  \"backupDir\": " + vorn::quoteJSON(backup) +
                                     ",\n  \"dataRoot\": " + vorn::quoteJSON(dataRoot) + "\n}\n");
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_FALSE(platform::stat(legacy));
}

}  // namespace
