#include "core/transaction/rollback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/files/digest.h"
#include "core/transaction/backup_store.h"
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

// What a rollback changed decides whether an install reports "rolled back"
// or "nothing changed": a file it removed counts as much as one it wrote.
TEST_F(RollbackTest, CountsTheNewFilesItRemoves) {
  const std::string dir = backupOf({"x.json", "y/z.json", "w.json"});
  testsupport::writeFile(at("x.json"), "new");
  testsupport::writeFile(at("y/z.json"), "new");
  auto changed = vorn::RollbackFromBackup(dir, dataRoot);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 2);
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

// The same, with the clock fixed: the restore and its undo make their
// BeforeRestore backups in the same millisecond (the cause of the test above
// failing now and then), and each keeps a folder of its own.
TEST_F(RollbackTest, RestoreAndItsUndoInOneMillisecondKeepEveryBackup) {
  testsupport::writeFile(at("a.json"), "alpha");
  platform::setClockOverride([] { return platform::LocalTime{2026, 12, 14, 9, 16, 1, 123, 0}; });
  struct Unfix {
    ~Unfix() { platform::setClockOverride({}); }
  } unfix;
  const std::string dir = backupOf({"a.json"});
  testsupport::writeFile(at("a.json"), "installed");

  auto restored = vorn::RestoreBackup(root, dir, dataRoot);
  ASSERT_TRUE(restored.status) << restored.status.error().message;
  auto undone = vorn::RestoreBackup(root, restored.beforeRestoreDir, dataRoot);
  ASSERT_TRUE(undone.status) << undone.status.error().message;
  EXPECT_NE(undone.beforeRestoreDir, restored.beforeRestoreDir);
  EXPECT_EQ(testsupport::readFile(at("a.json")), "installed");
  EXPECT_EQ(vorn::ListBackups(root)->size(), 3u);
  // The first BeforeRestore backup still holds what it held.
  auto first = vorn::LoadAndVerifyBackup(restored.beforeRestoreDir);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->Manifest.Entries.size(), 1u);
  EXPECT_EQ(first->Manifest.Entries[0].SHA256, vorn::sha256Bytes("installed"));
}

// Rule: a rollback writes back only what changed. A file still as the backup
// records it (or absent as recorded) is left alone, even where it could not
// be written, and counts as put back.
TEST_F(RollbackTest, OnlyFilesThatDifferFromTheBackupAreWrittenBack) {
  testsupport::writeFile(at("a.json"), "alpha");
  testsupport::writeFile(at("locked/b.json"), "beta");
  const std::string dir = backupOf({"a.json", "locked/b.json", "locked/new.json"});
  std::vector<std::string> touched;
  testsupport::RecorderGuard recorder([&](FsOp op, std::string_view p, std::string_view) {
    if ((op == FsOp::Write || op == FsOp::Rename || op == FsOp::Remove) && p.starts_with(dataRoot)) {
      touched.emplace_back(p);
    }
  });
  // Nothing in the folder "locked" can be written or removed.
  testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if ((op == FsOp::Write || op == FsOp::Rename || op == FsOp::Remove) && p.starts_with(at("locked"))) {
      return vorn::Error{"permission denied"};
    }
    return std::nullopt;
  });

  auto untouched = vorn::RollbackFromBackup(dir, dataRoot);
  ASSERT_TRUE(untouched) << untouched.error().message;
  EXPECT_EQ(*untouched, 0);
  EXPECT_EQ(touched, std::vector<std::string>{});

  testsupport::writeFile(at("a.json"), "changed");
  auto one = vorn::RollbackFromBackup(dir, dataRoot);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, 1);
  EXPECT_EQ(testsupport::readFile(at("a.json")), "alpha");
  for (const auto& p : touched) EXPECT_FALSE(p.starts_with(at("locked"))) << p;

  // Same size, other bytes: the digest tells them apart.
  testsupport::writeFile(at("a.json"), "alphX");
  auto again = vorn::RollbackFromBackup(dir, dataRoot);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(testsupport::readFile(at("a.json")), "alpha");
  EXPECT_EQ(testsupport::treeDiff({{"a.json", "alpha"}, {"locked/b.json", "beta"}},
                                  testsupport::readTree(dataRoot)),
            "");
}

// A restore that fails before its first change (a folder it may not write, a
// full disk): its fallback finds nothing to put back, the failure says the
// target is unchanged, and neither the journal nor a temporary file stays.
TEST_F(RollbackTest, RestoreThatFailsBeforeItsFirstChangeLeavesEverythingAsItWas) {
  testsupport::writeFile(at("a.json"), "alpha");
  testsupport::writeFile(at("b.json"), "beta");
  const std::string dir = backupOf({"a.json", "b.json"});
  testsupport::writeFile(at("a.json"), "alpha 2");
  testsupport::writeFile(at("b.json"), "beta 2");
  const auto current = testsupport::readTree(dataRoot);
  const struct {
    const char* name;
    platform::FaultHook fault;
  } cases[] = {
      {"a folder it may not write",
       [&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
         if ((op == FsOp::Write || op == FsOp::Rename) && p.starts_with(dataRoot)) {
           return vorn::Error{"permission denied"};
         }
         return std::nullopt;
       }},
      // The copy is written, its flush finds the disk full, and so does
      // every write after it.
      {"a full disk",
       [&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
         if ((op == FsOp::Flush || (op == FsOp::Write && !p.ends_with(".tql_copy_tmp"))) &&
             p.starts_with(dataRoot)) {
           return vorn::Error{"no space left on device"};
         }
         return std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorn::RestoreResult r;
    {
      testsupport::FaultGuard guard(c.fault);
      r = vorn::RestoreBackup(root, dir, dataRoot);
    }
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.failure, vorn::FailureState::Unchanged);
    EXPECT_TRUE(r.begun);
    // Nothing changed, so nothing of the attempt stays.
    EXPECT_EQ(r.beforeRestoreDir, "");
    EXPECT_EQ(platform::listDir(path::join(root, "backups"))->size(), 1u) << "the chosen backup alone";
    EXPECT_EQ(testsupport::treeDiff(current, testsupport::readTree(dataRoot)), "") << "side files included";
    EXPECT_EQ(testsupport::journalFiles(root), std::vector<std::string>{});
  }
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

// The copy back of b fails at its rename, after a is already restored: the
// BeforeRestore backup puts everything back, and the copy's temporary file
// goes too, also where b was absent and the put-back had nothing to write.
TEST_F(RollbackTest, RestoreWhoseCopyFailsFallsBackToTheBeforeRestoreBackup) {
  for (const bool bThere : {true, false}) {
    SCOPED_TRACE(bThere ? "b there before the restore" : "b absent before the restore");
    testsupport::removeTree(root);
    testsupport::removeTree(dataRoot);
    testsupport::writeFile(at("a.json"), "alpha");
    testsupport::writeFile(at("b.json"), "beta");
    const std::string dir = backupOf({"a.json", "b.json"});
    testsupport::writeFile(at("a.json"), "alpha 2");
    if (bThere) {
      testsupport::writeFile(at("b.json"), "beta 2");
    } else {
      ASSERT_TRUE(platform::removeFile(at("b.json")));
    }
    const auto current = testsupport::readTree(dataRoot);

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
    EXPECT_EQ(restored.failure, vorn::FailureState::RolledBack);
    EXPECT_NE(restored.beforeRestoreDir, "");
    EXPECT_EQ(testsupport::treeDiff(current, testsupport::readTree(dataRoot)), "") << "side files included";
    EXPECT_EQ(testsupport::journalFiles(root), std::vector<std::string>{});
  }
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
