// The process is killed at each file-system operation of an install and of
// a restore in turn (POSIX: a forked child dies at its n-th operation). The
// journal it leaves must lead back to the state before.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/game_target.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

namespace {
using platform::FsOp;
using testsupport::TempDir;
using testsupport::Tree;

// The process is killed at each file-system operation of an install and of a
// restore in turn. After every kill the target is as it was before or after
// the operation, or a journal names the backup whose rollback puts it back as
// before, with no side files left.
class CrashSweep : public ::testing::Test {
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

  TempDir tmp;
  std::string source, store, dataRoot;
  vorn::SourceFingerprint fingerprint;
  Tree before;
};

TEST_F(CrashSweep, InstallKilledAtEveryOperation) {
  const std::string pristine = tmp.at("pristine");
  testsupport::copyTree(dataRoot, pristine);
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  Tree after = before;
  for (const auto& w : plan.Writes) after[w.Rel] = w.Data;
  for (const auto& d : plan.Deletes) after.erase(d);

  int points = 0, offered = 0;
  for (int n = 1;; n += testsupport::sweepStride(1)) {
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
  EXPECT_GT(points, 100 / testsupport::sweepStride(1));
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
  for (int n = 1;; n += testsupport::sweepStride(1)) {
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
  EXPECT_GT(points, 100 / testsupport::sweepStride(1));
  EXPECT_GT(offered, 0);
}

}  // namespace
#endif
