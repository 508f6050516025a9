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
#include "support/install_fixture.h"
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
class CrashSweep : public testsupport::InstallFixture {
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
    auto found = vorn::findInterruptedOperation(context.storeRoot);
    ASSERT_TRUE(found) << found.error().message;
    if (*found) {
      ++offered;
      ASSERT_TRUE(vorn::recoverInterruptedOperation(context.storeRoot, **found));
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
  const auto p = plan();
  Tree after = before;
  for (const auto& w : p.Writes) after[w.Rel] = w.Data;
  for (const auto& d : p.Deletes) after.erase(d);

  int points = 0, offered = 0;
  for (int n = 1;; n += testsupport::sweepStride(1)) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    testsupport::removeTree(dataRoot);
    testsupport::removeTree(context.storeRoot + "/backups");
    testsupport::copyTree(pristine, dataRoot);
    if (!killedAt(n, [&] { install(p); })) break;
    ++points;
    expectRecoverable(before, after, offered);
    if (HasFailure()) return;
  }
  std::printf("install crash sweep: %d stop points, rollback offered after %d\n", points, offered);
  EXPECT_GT(points, 100 / testsupport::sweepStride(1));
  EXPECT_GT(offered, 0);
}

TEST_F(CrashSweep, RestoreKilledAtEveryOperation) {
  const auto p = plan();
  ASSERT_TRUE(install(p).ok);
  const Tree installed = testsupport::readTree(dataRoot);
  const std::string pristine = tmp.at("pristine");
  testsupport::copyTree(dataRoot, pristine);
  const std::string chosen = (*vorn::ListBackups(context.storeRoot))[0].Dir;
  const std::string keptStore = tmp.at("kept-store");
  testsupport::copyTree(context.storeRoot + "/backups", keptStore);

  int points = 0, offered = 0;
  for (int n = 1;; n += testsupport::sweepStride(1)) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    testsupport::removeTree(dataRoot);
    testsupport::removeTree(context.storeRoot + "/backups");
    testsupport::copyTree(pristine, dataRoot);
    testsupport::copyTree(keptStore, context.storeRoot + "/backups");
    if (!killedAt(n, [&] { (void)vorn::RestoreBackup(context.storeRoot, chosen, dataRoot); })) break;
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
