#include "core/transaction/rollback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/payload/source_check.h"
#include "core/transaction/backup_store.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::TempDir;
using vorn::InstallPlan;
using vorn::SnapshotEntry;

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.at("exe");
    dataRoot = tmp.at("Mod.mpq/data");
    ASSERT_TRUE(platform::createDirectories(dataRoot));
  }
  std::string at(std::string_view rel) const { return path::joinRel(dataRoot, rel); }
  // Backs up the current state of rels.
  std::string backupOf(std::initializer_list<std::string_view> rels) {
    InstallPlan plan;
    plan.DataRoot = dataRoot;
    for (auto rel : rels) {
      auto h = vorn::readFileHash(at(rel));
      EXPECT_TRUE(h);
      plan.Before[std::string(rel)] = SnapshotEntry{h->Exists, h->Size, h->SHA256};
    }
    auto dir = vorn::MakeBackup(root, plan, vorn::kLabelBeforeInstall);
    EXPECT_TRUE(dir) << (dir ? "" : dir.error().message);
    return dir ? *dir : "";
  }

  TempDir tmp;
  std::string root;
  std::string dataRoot;
};

TEST_F(RollbackTest, PutsRecordedFilesBackAndRemovesNewOnesOnly) {
  testsupport::writeFile(at("a.json"), "alpha");
  testsupport::writeFile(at("sub/b.json"), "beta");
  testsupport::writeFile(at("other.json"), "another mod");
  const std::string dir = backupOf({"a.json", "sub/b.json", "new.json", "new2.json"});
  const auto before = testsupport::readTree(dataRoot);

  testsupport::writeFile(at("a.json"), "changed");
  testsupport::removeTree(path::joinRel(dataRoot, "sub"));
  testsupport::writeFile(at("new.json"), "created by the install");
  testsupport::writeFile(at("other.json"), "another mod, changed since");

  // Letter case and a trailing separator do not make it another data root.
  std::string spelled = tmp.at("MOD.MPQ/Data") + std::string(1, path::kSeparator);
#ifndef _WIN32
  spelled = dataRoot + "/";  // POSIX names are case-sensitive
#endif
  ASSERT_TRUE(vorn::RollbackFromBackup(dir, spelled));
  auto after = testsupport::readTree(dataRoot);
  EXPECT_EQ(after.at("other.json"), "another mod, changed since") << "files outside the manifest stay";
  after["other.json"] = "another mod";
  EXPECT_EQ(testsupport::treeDiff(before, after), "");
}

TEST_F(RollbackTest, BackupOfNothingButAbsentFilesRemovesThem) {
  const std::string dir = backupOf({"x.json", "y/z.json"});
  testsupport::writeFile(at("x.json"), "new");
  ASSERT_TRUE(vorn::RollbackFromBackup(dir, dataRoot));
  EXPECT_FALSE(platform::stat(at("x.json")));
  EXPECT_FALSE(platform::stat(path::join(dir, "files")));
}

TEST_F(RollbackTest, RefusesBeforeTouchingAnything) {
  testsupport::writeFile(at("a.json"), "alpha");
  const std::string dir = backupOf({"a.json"});
  testsupport::writeFile(at("a.json"), "changed");

  const std::string elsewhere = tmp.at("Other.mpq/data");
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  auto wrongRoot = vorn::RollbackFromBackup(dir, elsewhere);
  ASSERT_FALSE(wrongRoot);
  EXPECT_EQ(wrongRoot.error().message, "rollback target does not match backup dataRoot");

  testsupport::writeFile(path::joinRel(dir, "files/a.json"), "alphX");
  auto damaged = vorn::RollbackFromBackup(dir, dataRoot);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, "backup file damaged: a.json");
  EXPECT_EQ(testsupport::readFile(at("a.json")), "changed");
}

// Without the check after each copy, a copy that lands wrong would be
// reported as a completed rollback. Bytes of the recorded length are caught
// by the digest alone.
TEST_F(RollbackTest, ACopyBackThatDoesNotMatchTheBackupIsAFailure) {
  testsupport::writeFile(at("a.json"), "alpha");
  const std::string dir = backupOf({"a.json"});
  const std::string target = at("a.json");
  for (const char* landed : {"scanner garbage", "alphX"}) {
    SCOPED_TRACE(landed);
    testsupport::writeFile(target, "changed");
    // Something rewrites the file right after the copy lands.
    testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
      if (op == FsOp::Read && p == target) testsupport::writeFile(target, landed);
      return std::nullopt;
    });
    auto rolled = vorn::RollbackFromBackup(dir, dataRoot);
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error().message, "rolled-back file does not match backup: a.json");
  }
}

TEST_F(RollbackTest, RestoreBacksUpFirstAndCanBeUndone) {
  testsupport::makeGameTarget(dataRoot);
  const std::string rel0 = std::string(vorn::sharedJSONContract[0].Path);
  const std::string dir = backupOf({rel0, "hd/env/preset/new_by_install.json"});
  const auto original = testsupport::readTree(dataRoot);

  testsupport::writeFile(at(rel0), "{\"entities\": []}");
  testsupport::writeFile(at("hd/env/preset/new_by_install.json"), "{}");
  const auto installed = testsupport::readTree(dataRoot);

  auto restored = vorn::RestoreBackup(root, dir, dataRoot);
  ASSERT_TRUE(restored.status) << restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(original, testsupport::readTree(dataRoot)), "");

  auto info = vorn::LoadAndVerifyBackup(restored.beforeRestoreDir);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Manifest.BackupType, "BeforeRestore");
  // It records the state just before the restore, of the same paths.
  std::map<std::string, bool> existed;
  for (const auto& e : info->Manifest.Entries) existed[e.Rel] = e.Existed;
  EXPECT_EQ(existed, (std::map<std::string, bool>{{rel0, true}, {"hd/env/preset/new_by_install.json", true}}));
  EXPECT_EQ(vorn::ListBackups(root)->size(), 2u);

  // Restoring the BeforeRestore backup undoes the restore.
  auto undone = vorn::RestoreBackup(root, restored.beforeRestoreDir, dataRoot);
  ASSERT_TRUE(undone.status) << undone.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(installed, testsupport::readTree(dataRoot)), "");
  EXPECT_EQ(vorn::ListBackups(root)->size(), 3u);
}

TEST_F(RollbackTest, RestoreRefusalsMakeNoBackup) {
  testsupport::writeFile(at("a.json"), "alpha");
  const std::string dir = backupOf({"a.json"});
  const std::string elsewhere = tmp.at("Other.mpq/data");
  ASSERT_TRUE(platform::createDirectories(elsewhere));

  auto foreign = vorn::RestoreBackup(root, dir, elsewhere);
  EXPECT_EQ(foreign.beforeRestoreDir, "");
  ASSERT_FALSE(foreign.status);
  EXPECT_EQ(foreign.status.error().message, "selected backup belongs to a different dataRoot");

  ASSERT_TRUE(platform::removeFile(at("a.json")));
  ASSERT_TRUE(platform::createDirectories(at("a.json")));
  auto unreadable = vorn::RestoreBackup(root, dir, dataRoot);
  EXPECT_EQ(unreadable.beforeRestoreDir, "");
  ASSERT_FALSE(unreadable.status);
  EXPECT_EQ(unreadable.status.error().message, "not a regular file: " + at("a.json"));

  testsupport::writeFile(path::joinRel(dir, "files/a.json"), "alphX");
  auto damaged = vorn::RestoreBackup(root, dir, dataRoot);
  ASSERT_FALSE(damaged.status);
  EXPECT_EQ(damaged.status.error().message, "backup file damaged: a.json");
  EXPECT_EQ(vorn::ListBackups(root)->size(), 0u);
}

TEST_F(RollbackTest, RestoreWhoseCopyFailsFallsBackToTheBeforeRestoreBackup) {
  testsupport::writeFile(at("a.json"), "alpha");
  testsupport::writeFile(at("b.json"), "beta");
  const std::string dir = backupOf({"a.json", "b.json"});
  testsupport::writeFile(at("a.json"), "alpha 2");
  testsupport::writeFile(at("b.json"), "beta 2");
  const auto current = testsupport::readTree(dataRoot);

  // The copy back of b fails once: a is already restored by then.
  bool failed = false;
  testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if (op == FsOp::Rename && p == at("b.json") && !failed) {
      failed = true;
      return vorn::Error{"sharing violation"};
    }
    return std::nullopt;
  });
  auto restored = vorn::RestoreBackup(root, dir, dataRoot);
  ASSERT_FALSE(restored.status);
  EXPECT_EQ(restored.status.error().message, "sharing violation");
  EXPECT_NE(restored.beforeRestoreDir, "");
  EXPECT_EQ(testsupport::treeDiff(current, testsupport::readTree(dataRoot, false)), "");
}

TEST_F(RollbackTest, RestoreSaysWhenItsFallbackFailsToo) {
  testsupport::writeFile(at("a.json"), "alpha");
  const std::string dir = backupOf({"a.json"});
  testsupport::writeFile(at("a.json"), "alpha 2");
  testsupport::FaultGuard guard(
      testsupport::failOn(FsOp::Rename, at("a.json"), {"the disk went away", false}));
  auto restored = vorn::RestoreBackup(root, dir, dataRoot);
  ASSERT_FALSE(restored.status);
  EXPECT_EQ(restored.status.error().message,
            "the disk went away; rollback to BeforeRestore backup failed: the disk went away");
}

}  // namespace
