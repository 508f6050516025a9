#include "core/transaction/install_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <regex>
#include <string>

#include "core/files/rel_path.h"
#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_scan.h"
#include "core/transaction/rollback.h"
#include "platform/disk_flush_count.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/install_fixture.h"
#include "support/link_helper.h"
#include "support/lock_holder.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::TempDir;
using testsupport::Tree;
using vorn::InstallResult;

constexpr const char* kInstalled = "Vorn 발광 화살표 MPQ 스마트 병합 설치 완료";
constexpr const char* kRolledBack = "설치 중 오류가 발생해 BeforeInstall 백업으로 자동 롤백했습니다.";
constexpr const char* kRollbackFailed = "설치 실패 + 자동 롤백 실패. 백업과 로그를 보존했습니다.";

#ifndef _WIN32
// Runs fn in a child process without the capabilities that let root write
// where the permissions say no (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER), and returns its exit status, fn's answer (-1 when it did not
// end normally).
int inChildWithoutOverride(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(90);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      caps[cap / 32].effective &= ~(1u << (cap % 32));
      caps[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(91);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class InstallTest : public testsupport::InstallFixture {
 protected:
  size_t backupFolders() const {
    auto list = platform::listDir(path::join(context.storeRoot, "backups"));
    return list ? list->size() : 0;
  }
};

TEST(LockName, ShortHashAndOneNamePerFolder) {
  EXPECT_EQ(vorn::shortHash(""), "e3b0c44298fc1c14");
  EXPECT_EQ(vorn::shortHash("abc"), "ba7816bf8f01cfea");
  TempDir tmp;
  const std::string root = tmp.at("Mod.mpq/data");
  const std::string name = vorn::targetLockName(root);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Global\\VornArrowTarget_[0-9a-f]{16})"))) << name;
  EXPECT_EQ(vorn::targetLockName(root + std::string(1, path::kSeparator)), name);
  EXPECT_EQ(vorn::targetLockName(tmp.at("Mod.mpq/x/../data")), name);
#ifdef _WIN32
  EXPECT_EQ(vorn::targetLockName(tmp.at("MOD.MPQ/DATA")), name);
#endif
  EXPECT_NE(vorn::targetLockName(tmp.at("Other.mpq/data")), name);
}

TEST_F(InstallTest, InstallsWithOneLogLineAndABackupThatUndoesIt) {
  const auto p = plan();
  const InstallResult r = install(p);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, kInstalled);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(r.logs, (std::vector<std::string>{"Backup: " + (*list)[0].Dir}));
  EXPECT_EQ(testsupport::treeDiff(expectedAfter(p), testsupport::readTree(dataRoot)), "");
  // The lock went with the install.
  EXPECT_TRUE(platform::acquireNamedMutex(vorn::targetLockName(dataRoot)));

  auto restored = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
  ASSERT_TRUE(restored.status) << restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

TEST_F(InstallTest, LockHeldByAnotherProcessRefusesWithNoBackup) {
  testsupport::LockHolder holder(vorn::targetLockName(dataRoot + std::string(1, path::kSeparator)));
  ASSERT_EQ(holder.error(), "");
  const InstallResult r = install(plan());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "another installer instance is already running for this scope");
  EXPECT_TRUE(r.logs.empty());
  EXPECT_EQ(backupFolders(), 0u);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
}

TEST_F(InstallTest, AnotherFoldersLockDoesNotStandInTheWay) {
  auto other = platform::acquireNamedMutex(vorn::targetLockName(tmp.at("Other.mpq/data")));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(install(plan()).ok);
}

// The lock is given back only after the result has been handed over, on
// every way the install ends: a second install into the folder cannot begin
// before the first one's outcome is out.
TEST_F(InstallTest, ResultIsHandedOverWhileTheTargetIsStillLocked) {
  const struct {
    const char* name;
    std::function<platform::FaultHook(const vorn::InstallPlan&)> fault;
    std::string message;
  } cases[] = {
      {"refused",
       [](const vorn::InstallPlan&) -> platform::FaultHook {
         return [](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
           if (op == FsOp::Flush && p.ends_with("manifest.json")) return vorn::Error{"disk full"};
           return std::nullopt;
         };
       },
       "backup failed: disk full"},
      {"rolled back",
       [&](const vorn::InstallPlan& p) {
         return testsupport::failOn(FsOp::Rename, path::joinRel(dataRoot, p.Writes.back().Rel),
                                    {"write refused", false});
       },
       kRolledBack},
      {"installed", [](const vorn::InstallPlan&) { return platform::FaultHook(); }, kInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = plan();
    std::string second = "no result";
    InstallResult got;
    {
      testsupport::FaultGuard guard(c.fault(p));
      vorn::performInstall(p, fingerprint, context, [&](InstallResult r) {
        auto lock = platform::acquireNamedMutex(vorn::targetLockName(dataRoot));
        second = lock ? "taken" : lock.error().message;
        got = std::move(r);
      });
    }
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(second, platform::kLockHeldMessage);
  }
}

TEST_F(InstallTest, ChangedSourceOrTargetIsRefusedBeforeAnyBackup) {
  const auto p = plan();
  const std::string payload = path::joinRel(context.sourceDataRoot, vorn::ownedArrowAssets[1]);
  const std::string original = testsupport::readFile(payload);
  testsupport::writeFile(payload, original + "x");
  InstallResult r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "source changed after check; run Check again: " + std::string(vorn::ownedArrowAssets[1]));
  testsupport::writeFile(payload, original);

  const std::string rel = std::string(vorn::sharedJSONContract[2].Path);
  testsupport::writeFile(path::joinRel(dataRoot, rel), "{}");
  r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "target changed during planning; retry install: " + rel);
  EXPECT_TRUE(r.logs.empty());
  EXPECT_EQ(backupFolders(), 0u);
  // Each refusal let go of the lock.
  EXPECT_TRUE(platform::acquireNamedMutex(vorn::targetLockName(dataRoot)));
}

// The plan holds bytes read before the re-check under the lock: a source file
// changed for planning and changed back afterwards passes that re-check, and
// so does a file the fingerprint has no entry for.
TEST_F(InstallTest, PlanMadeFromUncheckedSourceBytesIsRefused) {
  const std::string rel = std::string(vorn::ownedArrowAssets[2]);
  const std::string payload = path::joinRel(context.sourceDataRoot, rel);
  const std::string original = testsupport::readFile(payload);
  const vorn::SourceFingerprint checked = fingerprint;
  const struct {
    const char* name;
    std::function<vorn::InstallPlan()> prepare;
  } cases[] = {
      {"changed for planning and changed back",
       [&] {
         testsupport::writeFile(payload, "bytes nobody checked");
         auto p = plan();
         testsupport::writeFile(payload, original);
         return p;
       }},
      {"not in the fingerprint",
       [&] {
         fingerprint.erase(rel);
         return plan();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fingerprint = checked;
    const InstallResult r = install(c.prepare());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "source changed after check; run Check again: " + rel);
    EXPECT_EQ(backupFolders(), 0u);
    EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  }
}

// A junction made after the plan was confirmed, holding the very same files,
// passes the snapshot check; the writes would then land outside the target.
TEST_F(InstallTest, LinkMadeAfterPlanningIsRefusedBeforeAnyBackup) {
  const auto p = plan();
  if (auto why = linkHdElsewhere(); !why.empty()) GTEST_SKIP() << why;
  const std::string hd = path::join(dataRoot, "hd");
  const std::string elsewhere = hdElsewhere();
  const Tree outside = testsupport::readTree(elsewhere);

  const InstallResult r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "reparse/junction path is not allowed: " + hd);
  EXPECT_EQ(backupFolders(), 0u);
  EXPECT_EQ(testsupport::treeDiff(outside, testsupport::readTree(elsewhere)), "");
}

TEST_F(InstallTest, FailedBackupChangesNothing) {
  const auto p = plan();
  testsupport::FaultGuard guard([](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if (op == FsOp::Flush && p.ends_with("manifest.json")) return vorn::Error{"no space left on device"};
    return std::nullopt;
  });
  const InstallResult r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "backup failed: no space left on device");
  EXPECT_TRUE(r.logs.empty());
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "");
  EXPECT_TRUE(vorn::ListBackups(context.storeRoot)->empty());
}

TEST_F(InstallTest, FailedWriteIsRolledBack) {
  const auto p = plan();
  const std::string last = path::joinRel(dataRoot, p.Writes.back().Rel);
  testsupport::FaultGuard guard(
      testsupport::failOn(FsOp::Rename, last, {"the process cannot access the file", false}));
  const InstallResult r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kRolledBack);
  ASSERT_EQ(r.logs.size(), 3u);
  EXPECT_TRUE(r.logs[0].starts_with("Backup: "));
  EXPECT_EQ(r.logs[1], "Install write failed: the process cannot access the file");
  EXPECT_EQ(r.logs[2], "Automatic rollback completed.");
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot, false)), "");
}

// Rule: a failure before the first change to the target is "failed, nothing
// changed", never "rollback failed": there is nothing to put back, and a
// put-back into a folder that cannot be written would fail the same way.
// The journal goes (the target is whole), and so does every temporary file
// and the backup.
TEST_F(InstallTest, AFailureBeforeTheFirstChangeSaysNothingChanged) {
  const auto p = plan();
  const struct {
    const char* name;
    std::function<platform::FaultHook()> fault;
    std::string cause;
  } cases[] = {
      {"every temporary file and rename refused",
       [&]() -> platform::FaultHook {
         return [&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
           if ((op == FsOp::Write && at.ends_with(".tql_installer_tmp")) ||
               (op == FsOp::Rename && at.starts_with(dataRoot))) {
             return vorn::Error{"permission denied"};
           }
           return std::nullopt;
         };
       },
       "permission denied"},
      {"the first rename into the target refused",
       [&]() -> platform::FaultHook {
         auto first = std::make_shared<bool>(true);
         return [&, first](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
           if (op == FsOp::Rename && at.starts_with(dataRoot) && std::exchange(*first, false)) {
             return vorn::Error{"permission denied"};
           }
           return std::nullopt;
         };
       },
       "permission denied"},
      // The first temporary file is written and its flush finds the disk
      // full; so does every write and flush in the target after it.
      {"a full disk",
       [&]() -> platform::FaultHook {
         auto full = std::make_shared<bool>(false);
         return [&, full](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
           if (!at.starts_with(dataRoot)) return std::nullopt;
           if (op == FsOp::Flush && at.ends_with(".tql_installer_tmp")) *full = true;
           if (*full && (op == FsOp::Write || op == FsOp::Flush)) {
             return vorn::Error{"no space left on device"};
           }
           return std::nullopt;
         };
       },
       "no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::removeTree(context.storeRoot + "/backups");
    InstallResult r;
    {
      testsupport::FaultGuard guard(c.fault());
      r = install(p);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, vorn::FailureState::Unchanged);
    EXPECT_EQ(r.message, "설치 실패: 대상 폴더는 바뀌지 않았습니다. " + c.cause);
    ASSERT_EQ(r.logs.size(), 3u);
    EXPECT_TRUE(r.logs[0].starts_with("Backup: "));
    EXPECT_EQ(r.logs[1], "Install write failed: " + c.cause);
    EXPECT_EQ(r.logs[2], "Nothing in the target had changed; the backup was not kept.");
    EXPECT_EQ(r.backupDir, "");
    EXPECT_TRUE(r.begun);
    EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
    EXPECT_EQ(journals(), std::vector<std::string>{});
    EXPECT_EQ(backupFolders(), 0u);
  }
}

// After a rollback that did put files back, no temporary or moved-aside file
// of the install stays beside the target either.
TEST_F(InstallTest, ARollbackLeavesNoSideFile) {
  const auto p = plan();
  ASSERT_GE(p.Writes.size(), 2u);
  const std::string second = path::joinRel(dataRoot, p.Writes[1].Rel);
  ASSERT_TRUE(before.contains(p.Writes[1].Rel)) << "the second write replaces a file";
  // The second file is moved aside; renaming the new one in fails, and so
  // does putting the original back, which stays under its .old name until
  // the rollback has copied the file back.
  int refused = 0;
  testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
    if (op == FsOp::Rename && at == second && refused < 2) {
      ++refused;
      return vorn::Error{"sharing violation"};
    }
    return std::nullopt;
  });
  const InstallResult r = install(p);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(r.message, kRolledBack);
  EXPECT_EQ(r.failure, vorn::FailureState::RolledBack);
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_EQ(journals(), std::vector<std::string>{});
}

#ifndef _WIN32
// The same for real: a target whose folders are read-only. Root writes
// anywhere, so the install runs in a child process that gives up the
// capabilities that let it (tests run as root in CI).
TEST_F(InstallTest, AnInstallIntoAReadOnlyFolderSaysNothingChanged) {
  const auto p = plan();
  std::vector<std::string> folders{dataRoot};
  for (const auto& [rel, bytes] : before) {
    for (std::string d = path::dir(path::joinRel(dataRoot, rel)); d.size() > dataRoot.size(); d = path::dir(d)) {
      folders.push_back(d);
    }
  }
  for (const auto& d : folders) ASSERT_EQ(::chmod(d.c_str(), 0555), 0) << d;
  const std::string cause = "설치 실패: 대상 폴더는 바뀌지 않았습니다. target folder cannot be written: ";
  const int status = inChildWithoutOverride([&] {
    const InstallResult r = install(p);
    if (!r.message.starts_with(cause) || !r.message.ends_with(": Permission denied)")) return 30;
    return r.ok ? 10 : 20 + int(r.failure);
  });
  for (const auto& d : folders) ::chmod(d.c_str(), 0755);
  EXPECT_EQ(status, 20 + int(vorn::FailureState::Unchanged));
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(backupFolders(), 0u) << "found before the backup";
}
#endif

#ifdef _WIN32
// A file the player marked read-only (the Windows attribute, often set to
// keep other mod tools off it) is replaced, rolled back and restored like any
// other, and keeps the mark: it is the player's setting for that file, which
// no install, rollback or restore takes away. A file the install removes
// comes back without it (a backup records bytes, not attributes).
TEST_F(InstallTest, AReadOnlyFileKeepsItsMarkThroughInstallRollbackAndRestore) {
  const auto p = plan();
  const auto replacedAt = std::find_if(p.Writes.begin(), p.Writes.end(),
                                       [&](const vorn::PlannedWrite& w) { return before.contains(w.Rel); });
  ASSERT_NE(replacedAt, p.Writes.end());
  ASSERT_FALSE(p.Deletes.empty());
  const std::string replaced = path::joinRel(dataRoot, replacedAt->Rel);
  const std::string removed = path::joinRel(dataRoot, p.Deletes.front());
  testsupport::makeReadOnly(replaced);
  testsupport::makeReadOnly(removed);
  auto readOnly = [](const std::string& file) {
    auto attrs = platform::fileAttributes(file);
    return attrs && (*attrs & FILE_ATTRIBUTE_READONLY) != 0;
  };
  {
    // The last write fails once the marked file was replaced: rolled back.
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Rename, path::joinRel(dataRoot, p.Writes.back().Rel),
                                                      {"write refused", false}));
    const InstallResult r = install(p);
    EXPECT_EQ(r.message, kRolledBack);
  }
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_TRUE(readOnly(replaced)) << "after the rollback";
  EXPECT_TRUE(readOnly(removed)) << "after the rollback";

  const InstallResult r = install(p);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(testsupport::treeDiff(expectedAfter(p), testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_TRUE(readOnly(replaced)) << "after the install";

  auto restored = vorn::RestoreBackup(context.storeRoot, r.backupDir, dataRoot);
  ASSERT_TRUE(restored.status) << restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_TRUE(readOnly(replaced)) << "after the restore";
  EXPECT_FALSE(readOnly(removed)) << "after the restore";
  EXPECT_EQ(journals(), std::vector<std::string>{});
}
#endif

#ifdef _WIN32
// A folder the user may not write, for real (Program Files without the
// administrator's rights): the install and the restore are refused before
// their backup, naming the folder, the system's cause and what the player
// can do, and leave nothing. Root's Wine writes anywhere, so there this
// skips; ctest runs it again in a Wine without root's override
// (cmake/wine-run-unprivileged.sh), where it must not.
TEST_F(InstallTest, AFolderTheUserMayNotWriteIsRefusedBeforeTheBackup) {
  const auto p = plan();
  // A backup of the target as it is, for the restore to try.
  auto kept = vorn::MakeBackup(context.storeRoot, p, vorn::kLabelBeforeInstall);
  ASSERT_TRUE(kept) << kept.error().message;
  std::vector<std::string> folders{dataRoot};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto entries = platform::listDir(folders[i]);
    ASSERT_TRUE(entries) << entries.error().message;
    for (const auto& e : *entries) {
      if (e.isDir) folders.push_back(path::join(folders[i], e.name));
    }
  }
  struct Denied {
    const std::vector<std::string>& folders;
    ~Denied() {
      for (const auto& f : folders) testsupport::allowWritingIn(f);
    }
  } denied{folders};
  for (const auto& f : folders) testsupport::denyWritingIn(f);
  if (platform::probeWritable(dataRoot)) {
    ASSERT_FALSE(platform::getEnv("VORN_WINE_WITHOUT_OVERRIDE")) << "the permissions were to bind this Wine";
    GTEST_SKIP() << "this user writes where the folder's permissions say no";
  }

  const InstallResult installed = install(p);
  const vorn::RestoreResult restored = vorn::RestoreBackup(context.storeRoot, *kept, dataRoot);
  const std::string cause = "target folder cannot be written: ";
  const std::string advice = "; run the installer as administrator, or move the game folder out of Program Files";
  EXPECT_FALSE(installed.ok);
  EXPECT_TRUE(installed.message.starts_with(std::string(vorn::kUnchangedMessage) + cause + dataRoot))
      << installed.message;
  EXPECT_TRUE(installed.message.ends_with(advice)) << installed.message;
  EXPECT_EQ(installed.failure, vorn::FailureState::Unchanged);
  ASSERT_FALSE(restored.status);
  EXPECT_TRUE(restored.status.error().message.starts_with(cause + dataRoot)) << restored.status.error().message;
  EXPECT_TRUE(restored.status.error().message.ends_with(advice)) << restored.status.error().message;
  EXPECT_EQ(restored.failure, vorn::FailureState::Unchanged);
  EXPECT_EQ(restored.beforeRestoreDir, "");
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(backupFolders(), 1u) << "only the one made for the restore";
}
#endif

// What a player's machine throws at an install before its first change: a
// folder it may not write (a read-only disk, where even removing a file that
// is not there fails), a file another program holds (it can be neither moved
// aside nor read), a backup that fails halfway. Each attempt says what failed
// and leaves nothing: no journal, no backup, no side file, no probe.
TEST_F(InstallTest, AnAttemptThatChangedNothingLeavesNothing) {
  const auto p = plan();
  const std::string first = path::joinRel(dataRoot, p.Writes.front().Rel);
  const std::string backups = path::join(context.storeRoot, "backups");
  const vorn::Error readOnly{"Read-only file system"};
  const struct {
    const char* name;
    platform::FaultHook fault;
    std::string message;  // its start
    bool begun;
  } cases[] = {
      {"a read-only folder",
       [&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
         const bool changes = op == FsOp::Write || op == FsOp::Rename || op == FsOp::Remove || op == FsOp::CreateDirs;
         if (changes && at.starts_with(dataRoot)) return readOnly;
         return std::nullopt;
       },
       "설치 실패: 대상 폴더는 바뀌지 않았습니다. target folder cannot be written: ", true},
      // Taken by the program after the snapshot was checked.
      {"a file held by another program",
       [&, held = std::make_shared<bool>(false)](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
         if (op == FsOp::Rename && at == first + ".tql_installer_old") *held = true;
         if (*held && (op == FsOp::Rename || op == FsOp::Read) && at.starts_with(first)) {
           return vorn::Error{"sharing violation"};
         }
         return std::nullopt;
       },
       "설치 실패: 대상 폴더는 바뀌지 않았습니다. sharing violation", true},
      {"a backup that fails halfway",
       [&, copies = std::make_shared<int>(0)](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
         if (op == FsOp::Write && at.starts_with(backups) && at.ends_with(".tql_copy_tmp") && ++*copies == 2) {
           return vorn::Error{"no space left on device"};
         }
         return std::nullopt;
       },
       "backup failed: no space left on device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallResult r;
    {
      testsupport::FaultGuard guard(c.fault);
      r = install(p);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
    EXPECT_EQ(r.failure, vorn::FailureState::Unchanged);
    EXPECT_EQ(r.begun, c.begun);
    EXPECT_EQ(r.backupDir, "");
    EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot)), "") << "side files included";
    EXPECT_EQ(journals(), std::vector<std::string>{});
    EXPECT_EQ(backupFolders(), 0u);
  }
}

// A moved-aside original that cannot be removed once the new file is in
// place: the install succeeded and says which file stays; the journal stays
// with it, and the next start removes both with one log line.
TEST_F(InstallTest, ASideFileThatCannotGoKeepsTheJournalUntilTheNextStart) {
  const auto p = plan();
  const std::string old = path::joinRel(dataRoot, p.Writes.front().Rel) + ".tql_installer_old";
  InstallResult r;
  {
    testsupport::FaultGuard guard(testsupport::failOn(FsOp::Remove, old, {"access denied"}));
    r = install(p);
  }
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.sideFilesLeft, std::vector<std::string>{old});
  EXPECT_EQ(journals().size(), 1u);
  EXPECT_EQ(testsupport::readFile(old), before.at(p.Writes.front().Rel));

  const vorn::JournalScan scan = vorn::scanJournals(context.storeRoot);
  EXPECT_TRUE(scan.offers.empty());
  EXPECT_EQ(scan.logs, std::vector<std::string>{std::string(vorn::kJournalFinishedSideFilesLog) + dataRoot});
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::treeDiff(expectedAfter(p), testsupport::readTree(dataRoot)), "") << "side files included";
}

// A restore whose files another program holds (readable, but they can be
// neither removed nor replaced) fails having changed nothing: not "rollback
// to BeforeRestore backup failed", and no BeforeRestore backup stays.
TEST_F(InstallTest, ARestoreOverHeldFilesSaysNothingChangedAndKeepsNoBackup) {
  ASSERT_TRUE(install(plan()).ok);
  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 1u);
  const Tree installed = testsupport::readTree(dataRoot);
  vorn::RestoreResult r;
  {
    testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      const bool held = at.starts_with(dataRoot) && at.find(".tql_") == std::string_view::npos;
      if ((op == FsOp::Remove || op == FsOp::Rename) && held) return vorn::Error{"sharing violation"};
      return std::nullopt;
    });
    r = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
  }
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "sharing violation");
  EXPECT_EQ(r.failure, vorn::FailureState::Unchanged);
  EXPECT_TRUE(r.begun);
  EXPECT_EQ(r.beforeRestoreDir, "");
  EXPECT_EQ(testsupport::treeDiff(installed, testsupport::readTree(dataRoot)), "") << "side files included";
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_EQ(backupFolders(), 1u) << "the install's own";
}

TEST_F(InstallTest, FailedRollbackSaysSoAndTheBackupStillRestores) {
  const auto p = plan();
  const std::string first = path::joinRel(dataRoot, p.Writes.front().Rel);
  const std::string last = path::joinRel(dataRoot, p.Writes.back().Rel);
  // The last write fails, and after it the copy back of the first file.
  bool writing = true;
  testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
    if (op == FsOp::Rename && at == last && writing) {
      writing = false;
      return vorn::Error{"write refused"};
    }
    if (op == FsOp::Rename && at == first && !writing) return vorn::Error{"copy back refused"};
    return std::nullopt;
  });
  const InstallResult r = install(p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kRollbackFailed);
  ASSERT_EQ(r.logs.size(), 3u);
  EXPECT_EQ(r.logs[1], "Install write failed: write refused");
  EXPECT_EQ(r.logs[2], "ROLLBACK FAILED: copy back refused");
  // Only the rollback failed, removing the journal would have worked: the
  // target is mixed, and the journal that offers the repair must stay.
  EXPECT_EQ(journals().size(), 1u);
  platform::setFaultHook({});

  auto list = vorn::ListBackups(context.storeRoot);
  ASSERT_TRUE(list && list->size() == 1u);
  auto restored = vorn::RestoreBackup(context.storeRoot, (*list)[0].Dir, dataRoot);
  ASSERT_TRUE(restored.status) << restored.status.error().message;
  EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot, false)), "");
}

}  // namespace

namespace {

// Korean folder names and paths past 260 characters through the whole round
// trip: install, a failed install rolled back, and a restore.
TEST(InstallPaths, KoreanAndLongTargetsRoundTrip) {
  TempDir tmp;
  const std::string source = tmp.at("exe/data");
  testsupport::copyTree(testsupport::repoPath("data"), source);
  const auto fingerprint = testsupport::checkedFingerprint(source);
  std::string deep = "긴 경로";
  while (deep.size() < 320) deep += "/a-rather-long-folder-name-" + std::to_string(deep.size());
  for (const std::string& target : {tmp.at("디아블로 모드/한글 모드.mpq/data"), tmp.at(deep + "/Mod.mpq/data")}) {
    SCOPED_TRACE(target);
    testsupport::makeGameTarget(target);
    const Tree before = testsupport::readTree(target);
    const std::string store = path::join(path::dir(path::dir(target)), "설치기");
    const auto plan = testsupport::planFor(source, target, vorn::InstallOptions::allOn());
    auto install = [&] {
      InstallResult got;
      vorn::performInstall(plan, fingerprint, {source, store}, [&](InstallResult r) { got = std::move(r); });
      return got;
    };
    {
      testsupport::FaultGuard guard(testsupport::failOn(
          FsOp::Rename, path::joinRel(target, plan.Writes.back().Rel), {"injected", false}));
      const InstallResult failed = install();
      EXPECT_EQ(failed.message, kRolledBack);
      ASSERT_EQ(failed.logs.size(), 3u);
      EXPECT_EQ(failed.logs[2], "Automatic rollback completed.");
    }
    EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(target, false)), "");

    const InstallResult ok = install();
    ASSERT_TRUE(ok.ok) << ok.message;
    ASSERT_EQ(ok.logs.size(), 1u);
    const std::string backupDir = ok.logs[0].substr(std::string("Backup: ").size());
    auto info = vorn::LoadAndVerifyBackup(backupDir);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->Manifest.DataRoot, vorn::canonicalPath(target));
    auto restored = vorn::RestoreBackup(store, backupDir, target);
    ASSERT_TRUE(restored.status) << restored.status.error().message;
    EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(target, false)), "");
    EXPECT_EQ(vorn::ListBackups(store)->size(), 3u);
  }
}

}  // namespace

namespace {

// A power cut right after a rename must not leave an empty or torn file under
// a final name: every file a rename makes final, and the manifest before the
// marker that makes a backup count, are flushed to the disk first.
TEST_F(InstallTest, EveryFileIsFlushedBeforeTheStepThatMakesItFinal) {
  struct Op {
    FsOp op;
    std::string path, from;
  };
  std::vector<Op> ops;
  {
    testsupport::RecorderGuard guard([&](FsOp op, std::string_view p, std::string_view from) {
      ops.push_back({op, std::string(p), std::string(from)});
    });
    ASSERT_TRUE(install(plan()).ok);
  }
  auto flushedBefore = [&](size_t until, const std::string& file) {
    for (size_t i = 0; i < until; ++i) {
      if (ops[i].op == FsOp::Flush && ops[i].path == file) return true;
    }
    return false;
  };
  int renames = 0, markers = 0, journals = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string& p = ops[i].path;
    // Moving an existing target file aside carries no new bytes; every other
    // rename makes a temporary file final.
    if (ops[i].op == FsOp::Rename && !p.ends_with(".tql_installer_old")) {
      EXPECT_TRUE(flushedBefore(i, ops[i].from)) << "renamed unflushed: " << ops[i].from;
      ++renames;
    }
    if (ops[i].op == FsOp::Write && p.ends_with("BACKUP_COMPLETE.txt")) {
      EXPECT_TRUE(flushedBefore(i, path::join(path::dir(p), "manifest.json")));
      ++markers;
    }
    // The journal relies on its backup being listed after a power cut.
    if (ops[i].op == FsOp::Write && p.starts_with(vorn::journalsRoot(context.storeRoot))) {
      auto backups = vorn::ListBackups(context.storeRoot);
      ASSERT_TRUE(backups && backups->size() == 1u);
      EXPECT_TRUE(flushedBefore(i, path::join((*backups)[0].Dir, "BACKUP_COMPLETE.txt")))
          << "journal written before the completion marker was flushed";
      ++journals;
    }
  }
  EXPECT_GT(renames, 40);
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(journals, 1);
}

#ifndef _WIN32
// Names survive a power cut only once their folder is flushed (POSIX). Every
// name an operation makes, renames or removes must be on the disk before the
// step that relies on it: the backup whole before its journal is written,
// the journal before the first change to the target, every change to the
// target before the journal goes, and the journal's removal before the
// operation reports its end. Windows writes its renames through and has no
// folder flush at the seam.
class NameOrder {
 public:
  explicit NameOrder(std::string store, std::string dataRoot)
      : store_(std::move(store)), dataRoot_(std::move(dataRoot)),
        journals_(vorn::journalsRoot(store_)), backups_(path::join(store_, "backups")) {}

  // Watches the platform's operations for the length of the guard it returns.
  testsupport::RecorderGuard watch() {
    return testsupport::RecorderGuard([this](FsOp op, std::string_view p, std::string_view from) {
      see(op, std::string(p), std::string(from));
    });
  }
  // Called once the operation has ended.
  void expectAllOnTheDisk(const char* what) {
    EXPECT_EQ(pendingList(), "") << what << ": names never flushed";
    EXPECT_GT(folderFlushes_, 0) << what;
  }
  int folderFlushes() const { return folderFlushes_; }

 private:
  static bool under(const std::string& p, const std::string& root) {
    return p == root || p.starts_with(root + "/");
  }
  std::string pendingList(std::function<bool(const std::string&)> which = {}) const {
    std::string out;
    for (const auto& f : pending_) {
      if (!which || which(f)) out += f + "; ";
    }
    return out;
  }
  void changed(const std::string& p) { pending_.insert(path::dir(p)); }

  void see(FsOp op, const std::string& p, const std::string& from) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The step that relies on what came before it.
    if (op == FsOp::Write && under(p, journals_) && !sawJournal_) {
      sawJournal_ = true;
      EXPECT_EQ(pendingList([&](const std::string& f) { return under(f, backups_) || f == store_; }), "")
          << "journal written before its backup's names were on the disk";
    }
    if ((op == FsOp::Write || op == FsOp::Rename || op == FsOp::Remove || op == FsOp::CreateDirs) &&
        under(p, dataRoot_) && !sawTarget_) {
      sawTarget_ = true;
      EXPECT_EQ(pendingList([&](const std::string& f) { return under(f, journals_) || f == store_; }), "")
          << "target changed before the journal's name was on the disk";
    }
    if (op == FsOp::Remove && under(p, journals_) && p.ends_with(".json")) {
      EXPECT_EQ(pendingList([&](const std::string& f) { return under(f, dataRoot_); }), "")
          << "journal removed before the target's names were on the disk";
    }
    // What changes names, and what puts them on the disk.
    switch (op) {
      case FsOp::Write:
        if (!fs::exists(p, ec)) changed(p);
        break;
      case FsOp::Rename:
        changed(p);
        changed(from);
        break;
      case FsOp::Remove:
        if (fs::exists(p, ec)) changed(p);
        break;
      case FsOp::CreateDirs:
        for (std::string d = p; !fs::exists(d, ec) && d != path::dir(d); d = path::dir(d)) changed(d);
        break;
      case FsOp::Flush:
        if (fs::is_directory(p, ec)) {
          ++folderFlushes_;
          pending_.erase(p);
        }
        break;
      default:
        break;
    }
  }

  std::string store_, dataRoot_, journals_, backups_;
  std::set<std::string> pending_;  // folders holding names not yet flushed
  bool sawJournal_ = false, sawTarget_ = false;
  int folderFlushes_ = 0;
};

TEST_F(InstallTest, EveryNameIsOnTheDiskBeforeTheStepThatReliesOnIt) {
  const auto p = plan();
  {
    // Rolled back after the last write failed.
    NameOrder order(context.storeRoot, dataRoot);
    auto guard = order.watch();
    testsupport::FaultGuard fault(testsupport::failOn(FsOp::Rename, path::joinRel(dataRoot, p.Writes.back().Rel),
                                                      {"write refused", false}));
    EXPECT_EQ(install(p).message, kRolledBack);
    order.expectAllOnTheDisk("rolled back install");
  }
  {
    NameOrder order(context.storeRoot, dataRoot);
    auto guard = order.watch();
    ASSERT_TRUE(install(p).ok);
    order.expectAllOnTheDisk("install");
    // Each folder once per step: the backup's, the journal's (made and
    // removed), the target's.
    EXPECT_GT(order.folderFlushes(), 10);
  }
  {
    auto list = vorn::ListBackups(context.storeRoot);
    ASSERT_TRUE(list && !list->empty());
    NameOrder order(context.storeRoot, dataRoot);
    auto guard = order.watch();
    auto restored = vorn::RestoreBackup(context.storeRoot, list->back().Dir, dataRoot);
    ASSERT_TRUE(restored.status) << restored.status.error().message;
    order.expectAllOnTheDisk("restore");
  }
}
#endif

// The seam above sees each flush asked for; only the system call puts the
// bytes on the disk. Counted at the call itself, a flush that the file layer
// asks for and then never makes shows up.
TEST_F(InstallTest, EveryFlushAskedForReachesTheSystem) {
  size_t asked = 0;
  const uint64_t flushedBefore = platform::diskFlushCount();
  {
    testsupport::FaultGuard guard([&](FsOp op, std::string_view) -> std::optional<vorn::Error> {
      if (op == FsOp::Flush) ++asked;
      return std::nullopt;
    });
    ASSERT_TRUE(install(plan()).ok);
  }
  EXPECT_GT(asked, 40u);
  EXPECT_EQ(platform::diskFlushCount() - flushedBefore, asked);
}

}  // namespace
