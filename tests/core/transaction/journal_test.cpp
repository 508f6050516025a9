#include "core/transaction/journal_scan.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>
#include <string>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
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
  vorn::InstallResult installLeftMixed(const std::string& root,
                                       const vorn::InstallOptions& options = vorn::InstallOptions::allOn()) {
    const auto p = testsupport::planFor(context.sourceDataRoot, root, options);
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
  // A restore of dir cut off after its first file went back: the rest of
  // its copies and its fallback fail, so its journal stays beside the others.
  void restoreLeftMixed(const std::string& dir) {
    int renames = 0;
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && at.starts_with(dataRoot) && ++renames > 1) {
        return vorn::Error{"the disk went away"};
      }
      return std::nullopt;
    });
    auto restored = vorn::RestoreBackup(context.storeRoot, dir, dataRoot);
    ASSERT_EQ(restored.failure, vorn::FailureState::Mixed);
  }
  std::string journalFile(const std::string& name) const {
    return path::join(vorn::journalsRoot(context.storeRoot), name);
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
  // The backup is named by its folder, whatever the store's path.
  vorn::Journal named = j;
  named.BackupDir = "20261214_101010.123_BeforeInstall";
  EXPECT_EQ(*decoded, named);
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
  // The restore began from the install's cut-off state and touched only
  // files the install's backup holds: one offer, the install's, whose one
  // Yes puts back the state before the install.
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u) << "one offer per target";
  EXPECT_EQ(found.offers[0].journal.Operation, "install");
  EXPECT_EQ(found.offers[0].Journals.size(), 2u);
  EXPECT_FALSE(found.offers[0].ChangedSince) << "both cuts were ours";
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored.status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(journals(), std::vector<std::string>{});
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
  // A preset another mod manager rewrote after the install had finished.
  const std::string edited = p.Writes.front().Rel;
  const std::string otherBytes = "{\"rewritten\": \"by another mod manager\"}";
  Tree editedAfter = expectedAfter(p);
  editedAfter[edited] = otherBytes;
  struct Case {
    const char* name;
    bool failWrite;
    bool editSince;
    Tree expected;
    const char* log;
  } cases[] = {
      {"finished install", false, false, expectedAfter(p),
       "[복구] 지난 작업은 끝까지 완료돼 있어 남은 임시 파일과 기록을 정리했습니다: "},
      {"rolled back install", true, false, before,
       "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 임시 파일과 기록을 정리했습니다: "},
      {"finished install, a preset rewritten since", false, true, editedAfter,
       "[복구] 지난 작업은 끝까지 완료돼 있어 남은 임시 파일과 기록을 정리했습니다: "},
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
    if (c.editSince) testsupport::writeFile(path::joinRel(dataRoot, edited), otherBytes);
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
  auto recovered = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored;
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
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, op).restored;
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, platform::kLockHeldMessage);
  }
  EXPECT_EQ(testsupport::treeDiff(mixed, testsupport::readTree(dataRoot, false)), "");

  const std::string moved = tmp.at("moved away");
  testsupport::copyTree(dataRoot, moved);
  testsupport::removeTree(dataRoot);
  auto r = vorn::recoverInterruptedOperation(context.storeRoot, op).restored;
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "target data folder no longer exists: " + dataRoot);
  EXPECT_FALSE(platform::stat(dataRoot)) << "a deleted mod folder must not be made again";
  EXPECT_EQ(vorn::ListBackups(context.storeRoot)->size(), backupsBefore);
  EXPECT_EQ(journals().size(), 1u);

  // The folder back in place, the next start offers the same repair.
  testsupport::copyTree(moved, dataRoot);
  found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored.status);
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
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored;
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

  auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored;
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
  // In the earlier form, which names the backup by its absolute path only.
  auto withBackup = [&](const std::string& dir, const std::string& root) {
    auto j = vorn::decodeJournal(good).value();
    j.BackupDir = dir;
    j.DataRoot = root;
    auto doc = vorn::parseJSONC(vorn::encodeJournal(j)).value();
    vorn::asObject(doc)->erase("backup");
    return vorn::marshalJSON(doc).value();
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

// Only evidence ends a journal: a backup whose completion marker cannot be
// looked at now (a permission or sharing error that passes) is not an
// incomplete one, and its target waits for the next start.
TEST_F(JournalTest, ABackupThatCannotBeLookedAtNowKeepsItsJournalForTheNextStart) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto cut = journals();
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Stat, path::join(backup, "BACKUP_COMPLETE.txt"),
                                                      {"Permission denied", false}));
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    EXPECT_EQ(found.logs, std::vector<std::string>{"[복구] 작업 기록의 백업을 지금 읽을 수 없어 다음 시작 때 다시 "
                                                   "봅니다: Permission denied"});
  }
  EXPECT_EQ(journals(), cut);
  EXPECT_EQ(scan().offers.size(), 1u);
}

#ifndef _WIN32
// The same with a backup folder this process may not look into, where the
// system says so (an administrator may look into any folder).
TEST_F(JournalTest, ABackupFolderThatCannotBeLookedIntoKeepsItsJournalForTheNextStart) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto cut = journals();
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  ASSERT_EQ(::chmod(backup.c_str(), 0), 0);
  const bool barred = !platform::stat(path::join(backup, "BACKUP_COMPLETE.txt"));
  auto found = scan();
  ASSERT_EQ(::chmod(backup.c_str(), 0755), 0);
  if (!barred) GTEST_SKIP() << "this process looks into any folder";
  EXPECT_EQ(found.offers.size(), 0u);
  EXPECT_EQ(journals(), cut);
  EXPECT_EQ(scan().offers.size(), 1u);
}
#endif

// A backup shown missing or damaged cannot put the target back, but the
// journal still tells a mixed target: it stays, named with why at each look,
// until the target is whole against it.
TEST_F(JournalTest, AJournalWhoseBackupIsGoneIsNamedWhileTheTargetIsMixed) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto cut = journals();
  ASSERT_EQ(cut.size(), 1u);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string kept = testsupport::readFile(path::join(path::join(backup, "files"),
                                                            plan().Writes.front().Rel));
  const std::string named = "[복구] 중단된 작업의 백업이 없거나 손상돼 되돌릴 수 없습니다. 대상이 섞여 있을 수 있어 "
                            "기록을 남겨 둡니다 (`vorn-arrow recover --forget JOURNAL`로 끝냅니다): " +
                            dataRoot + " (" + journalFile(cut[0]) + "): ";
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    std::string why;
  } cases[] = {
      {"damaged",
       [&] { testsupport::writeFile(path::joinRel(path::join(backup, "files"), plan().Writes.front().Rel), "x"); },
       [&] { testsupport::writeFile(path::joinRel(path::join(backup, "files"), plan().Writes.front().Rel), kept); },
       "backup file damaged: " + plan().Writes.front().Rel},
      {"missing",
       [&] { ASSERT_TRUE(platform::renameReplace(backup, backup + "_gone")); },
       [&] { ASSERT_TRUE(platform::renameReplace(backup + "_gone", backup)); },
       "backup is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    for (int look = 0; look < 2; ++look) {
      auto found = scan();
      EXPECT_EQ(found.offers.size(), 0u);
      EXPECT_EQ(found.logs, std::vector<std::string>{named + c.why});
      EXPECT_EQ(journals(), cut);
    }
    c.mend();
  }
  // Whole against it: the journal goes, whatever became of its backup.
  testsupport::removeTree(backup);
  for (const auto& [rel, bytes] : before) testsupport::writeFile(path::joinRel(dataRoot, rel), bytes);
  for (const auto& [rel, bytes] : testsupport::readTree(dataRoot)) {
    if (!before.contains(rel)) ASSERT_TRUE(platform::removeFile(path::joinRel(dataRoot, rel)));
  }
  auto found = scan();
  EXPECT_EQ(found.offers.size(), 0u);
  EXPECT_EQ(found.logs, std::vector<std::string>{std::string(vorn::kJournalUnchangedLog) + dataRoot});
  EXPECT_EQ(journals(), std::vector<std::string>{});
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
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored.status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_FALSE(platform::stat(legacy));
}

// A completed restore of a backup that holds fewer files than a cut-off
// install changed leaves some of the install's files mixed: its journal stays
// and is offered. One that wrote every file the journal lists retires it.
TEST_F(JournalTest, ACompletedOperationRetiresOnlyTheJournalsWhoseEveryFileItWrote) {
  vorn::InstallOptions one;
  one.Act3Durance = true;
  const auto narrow = plan(one);
  ASSERT_TRUE(install(narrow).ok);
  const std::string narrowBackup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const Tree narrowed = testsupport::readTree(dataRoot);
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto cut = journals();
  ASSERT_EQ(cut.size(), 1u);
  const std::string wideBackup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  ASSERT_LT(vorn::LoadAndVerifyBackup(narrowBackup)->Manifest.Entries.size(),
            vorn::LoadAndVerifyBackup(wideBackup)->Manifest.Entries.size());

  ASSERT_TRUE(vorn::RestoreBackup(context.storeRoot, narrowBackup, dataRoot).status);
  EXPECT_EQ(journals(), cut) << "the restore covered fewer files than the cut-off install";
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_EQ(found.offers[0].JournalPath, journalFile(cut[0]));

  {
    // The journal held by another program: what it lists is unknown, so it
    // stays.
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Read, journalFile(cut[0]), {"held", false}));
    ASSERT_TRUE(vorn::RestoreBackup(context.storeRoot, wideBackup, dataRoot).status);
  }
  EXPECT_EQ(journals(), cut);
  ASSERT_TRUE(vorn::RestoreBackup(context.storeRoot, wideBackup, dataRoot).status);
  EXPECT_EQ(journals(), std::vector<std::string>{});
  // The wide backup's files as it recorded them (with the retired journal's
  // side files gone), the rest as the narrow restore left them.
  Tree expected = narrowed;
  const auto wide = vorn::LoadAndVerifyBackup(wideBackup)->Manifest;
  const auto narrowManifest = vorn::LoadAndVerifyBackup(narrowBackup)->Manifest;
  for (const auto& e : narrowManifest.Entries) {
    const bool inWide = std::ranges::any_of(wide.Entries, [&](const auto& w) { return w.Rel == e.Rel; });
    if (!inWide && e.Existed) {
      expected[e.Rel] = testsupport::readFile(path::joinRel(path::join(narrowBackup, "files"), e.Rel));
    }
  }
  EXPECT_EQ(testsupport::treeDiff(expected, testsupport::readTree(dataRoot)), "");
}

// The newest journal's backup held by another program at start-up: the
// older journal of the same target must not be offered (nor anything
// retired) in its place.
TEST_F(JournalTest, AJournalThatCannotBeReadNowHoldsBackEveryJournalOfItsTarget) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string installBackup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  restoreLeftMixed(installBackup);
  const auto both = journals();
  ASSERT_EQ(both.size(), 2u);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 2u);
  const std::string beforeRestore = (*list)[0].Dir;
  ASSERT_TRUE(beforeRestore.ends_with("_BeforeRestore"));
  const std::string restoreJournal = journalFile(both[0].ends_with("_BeforeRestore.json") ? both[0] : both[1]);
  const Tree mixed = testsupport::readTree(dataRoot, false);

  for (const std::string& held : {path::join(beforeRestore, "manifest.json"), restoreJournal}) {
    SCOPED_TRACE(held);
    testsupport::FaultGuard guard(testsupport::failOn(
        FsOp::Read, held,
        {"The process cannot access the file because it is being used by another process.", false}));
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    ASSERT_EQ(found.logs.size(), 1u);
    EXPECT_NE(found.logs[0].find("다음 시작 때 다시 봅니다"), std::string::npos) << found.logs[0];
    EXPECT_EQ(journals(), both);
    EXPECT_EQ(testsupport::treeDiff(mixed, testsupport::readTree(dataRoot, false)), "");
  }
  // Once it can be read, one Yes ends where the install began.
  const std::string installJournal = journalFile(both[0] == path::base(restoreJournal) ? both[1] : both[0]);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_EQ(found.offers[0].JournalPath, installJournal);
  auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
  ASSERT_TRUE(r.restored.status) << r.restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(journals(), std::vector<std::string>{});
}

// The older of a target's two journals held by another program: the newer
// one must not be offered alone (its Yes would reach the install's half-done
// state), and neither goes.
TEST_F(JournalTest, AnOlderJournalThatCannotBeReadNowHoldsBackTheNewerOne) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto installed = journals();
  restoreLeftMixed((*vorn::ListBackups(context.storeRoot))[0].Dir);
  const auto both = journals();
  ASSERT_EQ(both.size(), 2u);
  testsupport::FaultGuard guard(testsupport::failOn(FsOp::Read, journalFile(installed[0]), {"held", false}));
  auto found = scan();
  EXPECT_EQ(found.offers.size(), 0u);
  EXPECT_EQ(found.logs.size(), 1u);
  EXPECT_EQ(journals(), both);
}

// A restore that completes while the oldest of two older journals is held:
// what that one lists is unknown, so no older journal goes.
TEST_F(JournalTest, ARestoreCompletedWhileAnOlderJournalIsHeldRetiresNone) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto first = journals();
  const std::string firstBackup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto both = journals();
  ASSERT_EQ(both.size(), 2u);
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Read, journalFile(first[0]), {"held", false}));
    ASSERT_TRUE(vorn::RestoreBackup(context.storeRoot, firstBackup, dataRoot).status);
  }
  EXPECT_EQ(journals(), both);
}

// What the box says about outside changes: a file our own cut left between
// two renames, or between a copy's removal and rename, is ours; a journal of
// the earlier format cannot tell, so it never claims one.
TEST_F(JournalTest, OurOwnCutIsNeverCountedAsAnotherProgramsChange) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const auto p = plan();
  const std::string written = path::joinRel(dataRoot, p.Writes[0].Rel);  // in its after state
  const std::string pending = path::joinRel(dataRoot, p.Writes[2].Rel);  // still before
  ASSERT_NE(testsupport::readFile(pending), p.Writes[2].Data);
  const std::string mixed = tmp.at("mixed");
  const std::string kept = tmp.at("kept-journals");
  testsupport::copyTree(dataRoot, mixed);
  testsupport::copyTree(vorn::journalsRoot(context.storeRoot), kept);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string legacy = path::join(context.storeRoot, vorn::kLegacyJournalName);

  struct Case {
    const char* name;
    std::function<void()> change;
    bool changedSince;
  } cases[] = {
      {"as the cut left it", [] {}, false},
      {"a file between the writer's two renames",
       [&] {
         ASSERT_TRUE(platform::renameReplace(pending, pending + ".tql_installer_old"));
         testsupport::writeFile(pending + ".tql_installer_tmp", testsupport::bytesOf(p.Writes[2].Data));
       },
       false},
      {"a restore's copy between the removal and the rename",
       [&] {
         testsupport::writeFile(written + ".tql_copy_tmp", before.at(p.Writes[0].Rel));
         testsupport::removeTree(written);
       },
       false},
      {"a file another program rewrote, a side file of ours beside it",
       [&] {
         testsupport::writeFile(pending, "{\"edited\": \"by the player\"}");
         testsupport::writeFile(pending + ".tql_copy_tmp", "left over");
       },
       true},
      {"a journal of the earlier format",
       [&] {
         testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
         testsupport::writeFile(legacy, "{\"operation\": \"install\", \"backupDir\": " +
                                            vorn::quoteJSON(backup) + ", \"dataRoot\": " +
                                            vorn::quoteJSON(dataRoot) + "}");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::removeTree(dataRoot);
    testsupport::copyTree(mixed, dataRoot);
    testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
    testsupport::copyTree(kept, vorn::journalsRoot(context.storeRoot));
    testsupport::removeTree(legacy);
    c.change();
    auto found = scan();
    ASSERT_EQ(found.offers.size(), 1u);
    EXPECT_EQ(found.offers[0].ChangedSince, c.changedSince);
    EXPECT_EQ(found.logs, std::vector<std::string>{});
  }
}

// The store reached through a link, or moved with the program: its journals
// still find their backups, in both forms.
TEST_F(JournalTest, AStoreReachedByAnotherSpellingOrMovedKeepsItsJournals) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string journal = journalFile(journals()[0]);
  const std::string current = testsupport::readFile(journal);
  auto older = vorn::parseJSONC(current).value();
  vorn::asObject(older)->erase("backup");
  const std::string olderForm = vorn::marshalJSON(older).value();
  const std::string linked = tmp.at("link to exe");
  if (auto why = testsupport::makeSymlink(context.storeRoot, linked); !why.empty()) GTEST_SKIP() << why;
  const std::string moved = tmp.at("moved/exe");
  testsupport::copyTree(context.storeRoot, moved);
  const std::string movedJournal = path::join(vorn::journalsRoot(moved), journals()[0]);

  struct Case {
    const char* name;
    std::string store;
    std::string text;
  } cases[] = {
      {"through a link", linked, current},
      {"through a link, earlier form", linked, olderForm},
      {"moved", moved, current},
      {"moved, earlier form", moved, olderForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(c.store == moved ? movedJournal : journal, c.text);
    auto found = vorn::scanJournals(c.store);
    EXPECT_EQ(found.logs, std::vector<std::string>{});
    ASSERT_EQ(found.offers.size(), 1u);
    EXPECT_EQ(found.offers[0].backup.Dir,
              path::join(path::join(c.store, "backups"), path::base(found.offers[0].backup.Dir)));
  }
  auto found = vorn::scanJournals(moved);
  ASSERT_EQ(found.offers.size(), 1u);
  ASSERT_TRUE(vorn::recoverInterruptedOperation(moved, found.offers[0]).restored.status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(testsupport::journalFiles(moved), std::vector<std::string>{});
}

// Yes to an install's offer, and the recovery cut off in turn: the next
// start offers the install again, not the recovery's own restore, and one
// Yes puts back the state before the install.
TEST_F(JournalTest, ACutOffRecoveryIsOfferedAsTheOperationItRepairs) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string original = journalFile(journals()[0]);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  {
    int renames = 0;
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (op == FsOp::Rename && at.starts_with(dataRoot) && ++renames > 1) {
        return vorn::Error{"the disk went away"};
      }
      return std::nullopt;
    });
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
    ASSERT_EQ(r.restored.failure, vorn::FailureState::Mixed);
  }
  ASSERT_EQ(journals().size(), 2u);
  found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_EQ(found.offers[0].JournalPath, original);
  EXPECT_EQ(found.offers[0].journal.Operation, "install");
  EXPECT_FALSE(found.offers[0].ChangedSince);
  EXPECT_EQ(found.logs, std::vector<std::string>{});
  ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]).restored.status);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(journals(), std::vector<std::string>{});
  found = scan();
  EXPECT_EQ(found.offers.size(), 0u);
  EXPECT_EQ(found.logs, std::vector<std::string>{});
}

// Yes after the journal or the target changed behind the box: nothing is
// written, and the caller is told to look again.
TEST_F(JournalTest, YesWritesNothingWhenTheJournalOrTheTargetChangedSinceTheOffer) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string journal = journalFile(journals()[0]);
  const std::string text = testsupport::readFile(journal);
  const std::string pending = path::joinRel(dataRoot, plan().Writes[2].Rel);
  const std::string pendingBytes = testsupport::readFile(pending);
  const size_t backups = vorn::ListBackups(context.storeRoot)->size();

  struct Case {
    const char* name;
    std::function<void()> change, undo;
  } cases[] = {
      {"journal rewritten", [&] { testsupport::writeFile(journal, text + "\n"); },
       [&] { testsupport::writeFile(journal, text); }},
      {"journal gone", [&] { testsupport::removeTree(journal); },
       [&] { testsupport::writeFile(journal, text); }},
      {"a file rewritten", [&] { testsupport::writeFile(pending, "{\"edited\": \"meanwhile\"}"); },
       [&] { testsupport::writeFile(pending, pendingBytes); }},
      {"a side file appeared", [&] { testsupport::writeFile(pending + ".tql_installer_tmp", "x"); },
       [&] { testsupport::removeTree(pending + ".tql_installer_tmp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = scan();
    ASSERT_EQ(found.offers.size(), 1u);
    c.change();
    const Tree changed = testsupport::readTree(dataRoot, false);
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
    EXPECT_TRUE(r.outdated);
    ASSERT_FALSE(r.restored.status);
    EXPECT_EQ(r.restored.status.error().message, vorn::kOfferOutdatedMessage);
    EXPECT_EQ(r.restored.beforeRestoreDir, "");
    EXPECT_EQ(vorn::ListBackups(context.storeRoot)->size(), backups);
    EXPECT_EQ(testsupport::treeDiff(changed, testsupport::readTree(dataRoot, false)), "");
    c.undo();
  }
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
  EXPECT_FALSE(r.outdated);
  ASSERT_TRUE(r.restored.status) << r.restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

// A target folder that is gone may come back (a drive plugged in again), so
// its journal stays and is named at every start, until it is forgotten by
// hand; its backup stays usable.
TEST_F(JournalTest, AJournalWhoseTargetFolderIsGoneIsNamedAtEachStartUntilForgotten) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  ASSERT_EQ(journals().size(), 1u);
  const std::string journal = path::join(vorn::journalsRoot(context.storeRoot), journals()[0]);
  testsupport::removeTree(tmp.at("My Mod.mpq"));
  for (int start = 0; start < 2; ++start) {
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    EXPECT_EQ(found.logs, std::vector<std::string>{"[복구] 중단된 작업의 대상 폴더가 없어 기록을 남겨 둡니다: " +
                                                   dataRoot + " (" + journal + ")"});
  }
  ASSERT_TRUE(vorn::forgetJournal(context.storeRoot, journal));
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(scan().logs, std::vector<std::string>{});
  EXPECT_EQ(vorn::ListBackups(context.storeRoot)->size(), 1u);
}

// Forgetting deletes the file it is given: only a journal of this store.
TEST_F(JournalTest, ForgettingRefusesAnythingButAJournalFileOfThisStore) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string folder = vorn::journalsRoot(context.storeRoot);
  const std::string journal = path::join(folder, journals()[0]);
  const std::string backup = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string otherStore = path::join(tmp.at("other store/journals"), journals()[0]);
  testsupport::writeFile(otherStore, testsupport::readFile(journal));
  const std::string notes = path::join(folder, "notes.json");
  testsupport::writeFile(notes, "{}");
  const std::string asFolder = path::join(folder, "0123456789abcdef_x_BeforeInstall.json");
  ASSERT_TRUE(platform::createDirectories(asFolder));
  const std::string aside = journal + ".unusable_20261214_101010.123";
  testsupport::writeFile(aside, "{}");
  const std::string upper = path::join(folder, "0123456789ABCDEF_z_BeforeInstall.json");
  testsupport::writeFile(upper, "{}");
  const std::string gone = path::join(folder, "0123456789abcdef_y_BeforeInstall.json");
  auto refusal = [](const std::string& file) { return "not an operation journal of this store: " + file; };

  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"a backup's manifest", path::join(backup, "manifest.json"), refusal(path::join(backup, "manifest.json"))},
      {"a preset of the target", path::joinRel(dataRoot, plan().Writes.front().Rel),
       refusal(path::joinRel(dataRoot, plan().Writes.front().Rel))},
      {"another store's journal", otherStore, refusal(otherStore)},
      {"a file not named as a journal", notes, refusal(notes)},
      {"a journal set aside", aside, refusal(aside)},
      {"a name in capitals", upper, refusal(upper)},
      {"a folder named as a journal", asFolder, refusal(asFolder)},
      {"a journal that is not there", gone, "no such operation journal: " + gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool existed = platform::stat(c.file).has_value();
    auto forgot = vorn::forgetJournal(context.storeRoot, c.file);
    ASSERT_FALSE(forgot);
    EXPECT_EQ(forgot.error().message, c.error);
    EXPECT_EQ(platform::stat(c.file).has_value(), existed);
  }
  EXPECT_TRUE(platform::stat(journal));
}

// A journal's temporary file is left only by an operation stopped before its
// first change; the next start removes it and says nothing.
TEST_F(JournalTest, AStaleJournalTemporaryFileGoesAtTheNextStart) {
  ASSERT_EQ(installLeftMixed(dataRoot).message, kRollbackFailed);
  const std::string folder = vorn::journalsRoot(context.storeRoot);
  const std::string journal = path::join(folder, journals()[0]);
  const std::string stale = path::join(folder, "0123456789abcdef_20261214_101010.123_BeforeInstall.json.tmp");
  testsupport::writeFile(stale, "{\"operation\": ");
  const std::string other = path::join(folder, "notes.tmp");
  testsupport::writeFile(other, "not ours");
  auto found = scan();
  EXPECT_EQ(found.logs, std::vector<std::string>{});
  EXPECT_EQ(found.offers.size(), 1u);
  EXPECT_FALSE(platform::stat(stale));
  EXPECT_TRUE(platform::stat(journal));
  EXPECT_TRUE(platform::stat(other));
}

// A finished install whose journal's removal was lost, then edited by hand:
// what the start-up scan makes of the target file by file.
class StartUpScanTest : public JournalTest {
 protected:
  // Installs p with every removal in the journals folder lost, as in a power
  // cut right after the install: the target is whole and the journal stays.
  void installLeavingItsJournal(const vorn::InstallPlan& p) {
    const size_t had = journals().size();
    {
      testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
        if (op == FsOp::Remove && at.starts_with(vorn::journalsRoot(context.storeRoot))) {
          return vorn::Error{"removal lost"};
        }
        return std::nullopt;
      });
      ASSERT_TRUE(install(p).ok);
    }
    ASSERT_EQ(journals().size(), had + 1);
  }
  // Two affected files that exist before and after the install with other
  // sizes: a size alone would tell their states apart.
  std::vector<std::string> resizedFiles(const vorn::InstallPlan& p) const {
    const vorn::Journal j = vorn::installJournal(p, tmp.at("exe/backups/x_BeforeInstall"));
    std::vector<std::string> rels;
    for (const auto& e : j.Entries) {
      if (e.Before.Exists && e.After.Exists && e.Before.Size != e.After.Size) rels.push_back(e.Rel);
    }
    EXPECT_GE(rels.size(), 2u);
    rels.resize(2);
    return rels;
  }
  std::string at(const std::string& rel) const { return path::joinRel(dataRoot, rel); }
};

// Bytes of the same length as bytes that are not those bytes.
std::string sameSizeOtherBytes(std::string bytes) {
  char& middle = bytes[bytes.size() / 2];
  middle = middle == 'x' ? 'y' : 'x';
  return bytes;
}

// Another program's edit can keep a file's size: only the digest shows that
// the file is in neither of its states, and the box must say so.
TEST_F(StartUpScanTest, AFileOfEitherStatesSizeWithOtherBytesCountsAsChangedSince) {
  const auto p = plan();
  const auto rels = resizedFiles(p);
  ASSERT_EQ(rels.size(), 2u);
  installLeavingItsJournal(p);
  const Tree after = expectedAfter(p);
  // One file back as before: the install looks cut off.
  testsupport::writeFile(at(rels[1]), before.at(rels[1]));
  const std::string edited = rels[0];
  struct Case {
    const char* name;
    std::string bytes;
    bool changedSince;
  } cases[] = {
      {"in its after state", after.at(edited), false},
      {"the size of its after state", sameSizeOtherBytes(after.at(edited)), true},
      {"the size of its before state", sameSizeOtherBytes(before.at(edited)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(at(edited), c.bytes);
    auto found = scan();
    ASSERT_EQ(found.offers.size(), 1u);
    EXPECT_EQ(found.offers[0].ChangedSince, c.changedSince);
    EXPECT_EQ(journals().size(), 1u);
  }
}

// An install that finished (its journal's removal lost), then a restore of
// its backup cut off: the restore began over a whole target, so it is
// offered alone, and Yes ends installed.
TEST_F(StartUpScanTest, ARestoreCutOffOverAFinishedInstallIsOfferedAlone) {
  const auto p = plan();
  installLeavingItsJournal(p);
  const auto installed = journals();
  restoreLeftMixed((*vorn::ListBackups(context.storeRoot))[0].Dir);
  ASSERT_EQ(journals().size(), 2u);
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_NE(found.offers[0].JournalPath, journalFile(installed[0]));
  auto r = vorn::recoverInterruptedOperation(context.storeRoot, found.offers[0]);
  ASSERT_TRUE(r.restored.status) << r.restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(expectedAfter(p), testsupport::readTree(dataRoot)), "");
}

// A finished install found at the start retires only the older journals
// whose every file it wrote: an act3 install left mixed is still offered
// after an act1 install finished over it.
TEST_F(StartUpScanTest, AFinishedInstallRetiresOnlyTheJournalsWhoseEveryFileItWrote) {
  (void)install(plan(vorn::InstallOptions{}));
  vorn::InstallOptions act3, act1;
  act3.Act3Durance = true;
  act1.Act1CatacombsWaypoint = true;
  ASSERT_EQ(installLeftMixed(dataRoot, act3).message, kRollbackFailed);
  const auto cut = journals();
  ASSERT_EQ(cut.size(), 1u);
  installLeavingItsJournal(plan(act1));
  auto found = scan();
  ASSERT_EQ(found.offers.size(), 1u);
  EXPECT_EQ(found.offers[0].JournalPath, journalFile(cut[0]));
  EXPECT_EQ(journals(), cut);
}

// A reinstall of the same files cut off as it removed its last old copy:
// every file is in its one recorded state, a side file beside one. The tidy
// says it found the operation finished and removed the side file.
TEST_F(StartUpScanTest, TheTidySaysItFoundAReinstallFinishedWithItsSideFiles) {
  const auto p = plan();
  ASSERT_TRUE(install(p).ok);
  const auto again = plan();
  for (const auto& e : vorn::installJournal(again, "x").Entries) {
    ASSERT_EQ(e.Before, e.After) << e.Rel << " is the same file again";
  }
  installLeavingItsJournal(again);
  const std::string last = at(again.Writes.back().Rel) + ".tql_installer_old";
  testsupport::writeFile(last, testsupport::readFile(at(again.Writes.back().Rel)));
  auto found = scan();
  EXPECT_EQ(found.offers.size(), 0u);
  EXPECT_EQ(found.logs, std::vector<std::string>{
                            "[복구] 지난 작업은 끝까지 완료돼 있어 남은 임시 파일과 기록을 정리했습니다: " + dataRoot});
  EXPECT_FALSE(platform::stat(last));
  EXPECT_EQ(journals(), std::vector<std::string>{});
}

// A file held by another program may be the one file that is not yet in its
// after state: the target must not be taken as whole and its journal tidied.
TEST_F(StartUpScanTest, ATargetFileThatCannotBeReadKeepsTheJournalForTheNextStart) {
  const auto p = plan();
  const auto rels = resizedFiles(p);
  ASSERT_EQ(rels.size(), 2u);
  installLeavingItsJournal(p);
  testsupport::writeFile(at(rels[0]), before.at(rels[0]));
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Read, at(rels[0]), {"sharing violation", false}));
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    ASSERT_EQ(found.logs.size(), 1u);
    EXPECT_NE(found.logs[0].find("다음 시작 때 다시 봅니다"), std::string::npos) << found.logs[0];
    EXPECT_TRUE(found.logs[0].ends_with("sharing violation")) << found.logs[0];
  }
  EXPECT_EQ(journals().size(), 1u);
  EXPECT_EQ(scan().offers.size(), 1u) << "the file read again, the install is offered";
}

// Another installer at work on the target owns its journals and side files:
// a finished target is tidied only under the per-target lock.
TEST_F(StartUpScanTest, AFinishedTargetIsTidiedOnlyUnderItsLock) {
  const auto p = plan();
  installLeavingItsJournal(p);
  {
    testsupport::LockHolder holder(vorn::targetLockName(dataRoot));
    ASSERT_EQ(holder.error(), "");
    auto found = scan();
    EXPECT_EQ(found.offers.size(), 0u);
    EXPECT_EQ(found.logs, std::vector<std::string>{"[복구] 대상이 사용 중이라 작업 기록을 남겨 둡니다: " + dataRoot});
    EXPECT_EQ(journals().size(), 1u);
  }
  auto found = scan();
  EXPECT_EQ(found.logs, std::vector<std::string>{"[복구] 지난 작업은 끝까지 완료돼 있어 남은 기록만 정리했습니다: " +
                                                 dataRoot});
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::treeDiff(expectedAfter(p), testsupport::readTree(dataRoot)), "");
}

}  // namespace
