// Every file-system operation of an install and of a restore is made to fail
// in turn, once or from then on (a disk that goes away). Whatever fails, the
// player's target must end as it was before, or as the finished operation
// leaves it; only a failed rollback may leave it mixed, and then the backup
// the operation made must still put it back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/files/digest.h"
#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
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

// Every point natively; each run costs far more under Wine, where every few
// points still cover each phase. VORN_SWEEP_STRIDE overrides (the sanitizer
// run takes every third point).
const int kStride = testsupport::sweepStride(
#ifdef _WIN32
    23
#else
    1
#endif
);

bool sweptOp(FsOp op) {
  switch (op) {
    case FsOp::Write:
    case FsOp::Flush:
    case FsOp::Rename:
    case FsOp::Remove:
    case FsOp::CreateDirs:
    case FsOp::Read:
    case FsOp::List:
      return true;
    default:
      return false;
  }
}

// Counts the swept operations and fails the chosen one (and, when sticky,
// every one after it).
struct FaultPlan {
  int failAt = 0;  // 0: count only
  bool sticky = false;
  std::string journals;  // the journals folder, to notice a failed removal
  int seen = 0;
  bool fired = false;               // the fault at failAt was injected
  // The journal's removal failed, or the removal of a side file that comes
  // before it (a side file that cannot go keeps the journal, so that the
  // next start tidies both).
  bool journalRemovalFailed = false;

  platform::FaultHook hook() {
    return [this](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
      if (!sweptOp(op)) return std::nullopt;
      ++seen;
      if (failAt > 0 && (seen == failAt || (sticky && seen > failAt))) {
        fired = true;
        if (op == FsOp::Remove && ((!journals.empty() && at.starts_with(journals)) || testsupport::isSideFile(at))) {
          journalRemovalFailed = true;
        }
        return vorn::Error{"injected fault " + std::to_string(failAt)};
      }
      return std::nullopt;
    };
  }
};

// The points a sweep with this stride must reach: every stride-th from the
// first, and always the last, which is where an operation ends (the flush of
// the journals folder after the journal's removal).
std::vector<int> plannedPoints(int total, int stride) {
  std::vector<int> points;
  for (int n = 1; n <= total; n += stride) points.push_back(n);
  if (points.back() != total) points.push_back(total);
  return points;
}

// The journals the outcome calls for: one while the target is mixed, none
// otherwise, unless the fault itself kept the journal's removal from
// happening (then the next start must find the target whole and remove it).
void expectJournalsFor(const std::string& store, bool mixed, const FaultPlan& faults) {
  const auto left = testsupport::journalFiles(store);
  if (mixed) {
    EXPECT_EQ(left.size(), 1u) << "a mixed target needs its journal";
    return;
  }
  if (!faults.journalRemovalFailed) {
    EXPECT_EQ(left, std::vector<std::string>{}) << "a whole target keeps no journal";
    return;
  }
  auto scan = vorn::scanJournals(store);
  EXPECT_EQ(scan.offers.size(), 0u) << "a whole target must not be offered for rollback";
  EXPECT_EQ(testsupport::journalFiles(store), std::vector<std::string>{});
}

// Every usable backup must hold, for each path it names, the state of one of
// the given trees: restoring it can then only give bytes the player had.
void expectBackupsRecordOnly(const std::string& store, std::initializer_list<const Tree*> states,
                             const std::string& where) {
  auto list = vorn::ListBackups(store);
  ASSERT_TRUE(list) << where;
  for (const auto& b : *list) {
    bool matchesOne = false;
    for (const Tree* state : states) {
      bool all = true;
      for (const auto& e : b.Manifest.Entries) {
        auto it = state->find(e.Rel);
        const bool has = it != state->end();
        if (has != e.Existed || (has && (int64_t(it->second.size()) != e.Size ||
                                         vorn::sha256Bytes(it->second) != e.SHA256))) {
          all = false;
          break;
        }
      }
      matchesOne = matchesOne || all;
    }
    EXPECT_TRUE(matchesOne) << where << ": backup " << b.Label << " records a state the player never had";
  }
}

// After a failed rollback: the next start offers the repair, whose Yes
// brings back the state before, or finds the target whole after all (the
// failures hit before anything changed) and removes the journal.
void expectNextStartRepairs(const std::string& store, const std::string& dataRoot, const Tree& start,
                            const Tree& end) {
  auto scan = vorn::scanJournals(store);
  if (scan.offers.empty()) {
    const Tree now = testsupport::readTree(dataRoot);
    EXPECT_TRUE(testsupport::treeDiff(start, now).empty() || testsupport::treeDiff(end, now).empty())
        << testsupport::treeDiff(start, now);
  } else {
    ASSERT_EQ(scan.offers.size(), 1u);
    auto recovered = vorn::recoverInterruptedOperation(store, scan.offers[0]).restored;
    ASSERT_TRUE(recovered.status) << recovered.status.error().message;
    EXPECT_EQ(testsupport::treeDiff(start, testsupport::readTree(dataRoot)), "");
  }
  EXPECT_EQ(testsupport::journalFiles(store), std::vector<std::string>{});
}

class FaultSweep : public ::testing::Test {
 protected:
  // Thousands of installs would otherwise wait on the disk for each flush.
  static void SetUpTestSuite() { platform::setSkipDiskFlush(true); }
  static void TearDownTestSuite() { platform::setSkipDiskFlush(false); }

  void SetUp() override {
    source = tmp.at("exe/data");
    testsupport::copyTree(testsupport::repoPath("data"), source);
    fingerprint = testsupport::checkedFingerprint(source);
    template_ = tmp.at("template/data");
    testsupport::makeGameTarget(template_, 7);
  }
  // A fresh target and store for one run.
  void freshRun() {
    testsupport::removeTree(tmp.at("run"));
    dataRoot = tmp.at("run/Mod.mpq/data");
    store = tmp.at("run/exe");
    testsupport::copyTree(template_, dataRoot);
  }
  vorn::InstallResult install(const vorn::InstallPlan& plan) {
    vorn::InstallResult got;
    vorn::performInstall(plan, fingerprint, {source, store}, [&](vorn::InstallResult r) { got = std::move(r); });
    return got;
  }

  TempDir tmp;
  std::string source, template_, dataRoot, store;
  vorn::SourceFingerprint fingerprint;
};

TEST_F(FaultSweep, EveryFailingOperationOfAnInstall) {
  freshRun();
  const Tree before = testsupport::readTree(dataRoot);
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  Tree after = before;
  for (const auto& w : plan.Writes) after[w.Rel] = testsupport::bytesOf(w.Data);
  for (const auto& d : plan.Deletes) after.erase(d);

  FaultPlan counting;
  {
    testsupport::FaultGuard guard(counting.hook());
    ASSERT_TRUE(install(plan).ok);
  }
  const int total = counting.seen;
  ASSERT_GT(total, 100);

  const std::vector<int> points = plannedPoints(total, kStride);
  std::vector<int> covered;
  int runs = 0, rolledBack = 0, unchanged = 0, rollbackFailed = 0, refused = 0, installed = 0;
  for (bool sticky : {false, true}) {
    for (int n : points) {
      const std::string where = std::string(sticky ? "sticky" : "single") + " fault at " + std::to_string(n);
      SCOPED_TRACE(where);
      freshRun();
      FaultPlan faults{n, sticky, vorn::journalsRoot(store)};
      vorn::InstallResult r;
      {
        testsupport::FaultGuard guard(faults.hook());
        r = install(plan);
      }
      ++runs;
      if (faults.fired && !sticky) covered.push_back(n);
      const Tree now = testsupport::readTree(dataRoot, false);
      const Tree withSideFiles = testsupport::readTree(dataRoot);
      expectBackupsRecordOnly(store, {&before}, where);
      const bool mixed = r.message == "설치 실패 + 자동 롤백 실패. 백업과 로그를 보존했습니다.";
      expectJournalsFor(store, mixed, faults);
      if (r.ok) {
        ++installed;  // the fault hit a step whose failure does not matter
        EXPECT_EQ(testsupport::treeDiff(after, now), "");
      } else if (mixed) {
        ++rollbackFailed;
        EXPECT_EQ(r.failure, vorn::FailureState::Mixed);
        expectNextStartRepairs(store, dataRoot, before, after);
      } else {
        if (r.logs.empty()) {
          ++refused;
        } else {
          (r.failure == vorn::FailureState::Unchanged ? unchanged : rolledBack) += 1;
        }
        EXPECT_EQ(testsupport::treeDiff(before, now), "") << r.message;
        // Every temporary file went, unless removing one was what failed.
        if (!faults.journalRemovalFailed) {
          EXPECT_EQ(testsupport::treeDiff(before, withSideFiles), "") << r.message;
        }
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(covered, points) << "the sweep must reach every planned point";
  ASSERT_FALSE(covered.empty());
  EXPECT_EQ(covered.back(), total) << "the last operation (the end of the journal) was not swept";
  std::printf("sweep: install faults: %d operations, %d runs (refused %d, failed unchanged %d, rolled back %d, "
              "rollback failed %d, installed %d)\n",
              total, runs, refused, unchanged, rolledBack, rollbackFailed, installed);
  EXPECT_GT(rolledBack, 0);
  EXPECT_GT(rollbackFailed, 0);
}

TEST_F(FaultSweep, EveryFailingOperationOfARestore) {
  freshRun();
  const Tree before = testsupport::readTree(dataRoot);
  const auto plan = testsupport::planFor(source, dataRoot, vorn::InstallOptions::allOn());
  ASSERT_TRUE(install(plan).ok);
  const Tree installed = testsupport::readTree(dataRoot);

  auto chosenDir = [&] {
    auto list = vorn::ListBackups(store);
    EXPECT_TRUE(list && list->size() == 1u);
    return list && !list->empty() ? (*list)[0].Dir : std::string();
  };
  FaultPlan counting;
  {
    const std::string dir = chosenDir();
    testsupport::FaultGuard guard(counting.hook());
    ASSERT_TRUE(vorn::RestoreBackup(store, dir, dataRoot).status);
  }
  const int total = counting.seen;
  ASSERT_GT(total, 100);

  const std::vector<int> points = plannedPoints(total, kStride);
  std::vector<int> covered;
  int runs = 0, restoredCount = 0, refused = 0, unchanged = 0, fellBack = 0, fallbackFailed = 0;
  for (bool sticky : {false, true}) {
    for (int n : points) {
      const std::string where = std::string(sticky ? "sticky" : "single") + " fault at " + std::to_string(n);
      SCOPED_TRACE(where);
      freshRun();
      ASSERT_TRUE(install(plan).ok);
      const std::string dir = chosenDir();
      FaultPlan faults{n, sticky, vorn::journalsRoot(store)};
      vorn::RestoreResult r;
      {
        testsupport::FaultGuard guard(faults.hook());
        r = vorn::RestoreBackup(store, dir, dataRoot);
      }
      ++runs;
      if (faults.fired && !sticky) covered.push_back(n);
      const Tree now = testsupport::readTree(dataRoot, false);
      const Tree withSideFiles = testsupport::readTree(dataRoot);
      expectBackupsRecordOnly(store, {&before, &installed}, where);
      const bool mixed = !r.status && r.status.error().message.find("rollback to BeforeRestore backup failed") !=
                                          std::string::npos;
      expectJournalsFor(store, mixed, faults);
      if (r.status) {
        ++restoredCount;
        EXPECT_EQ(testsupport::treeDiff(before, now), "");
      } else if (mixed) {
        ++fallbackFailed;
        EXPECT_EQ(r.failure, vorn::FailureState::Mixed);
        expectNextStartRepairs(store, dataRoot, installed, before);
      } else {
        if (r.beforeRestoreDir.empty()) {
          ++refused;
        } else {
          (r.failure == vorn::FailureState::Unchanged ? unchanged : fellBack) += 1;
        }
        EXPECT_EQ(testsupport::treeDiff(installed, now), "") << r.status.error().message;
        // Every temporary file went, unless removing one was what failed.
        if (!faults.journalRemovalFailed) {
          EXPECT_EQ(testsupport::treeDiff(installed, withSideFiles), "") << r.status.error().message;
        }
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(covered, points) << "the sweep must reach every planned point";
  ASSERT_FALSE(covered.empty());
  EXPECT_EQ(covered.back(), total) << "the last operation (the end of the journal) was not swept";
  std::printf("sweep: restore faults: %d operations, %d runs (refused %d, failed unchanged %d, fell back %d, "
              "fallback failed %d, restored %d)\n",
              total, runs, refused, unchanged, fellBack, fallbackFailed, restoredCount);
  EXPECT_GT(fellBack, 0);
  EXPECT_GT(fallbackFailed, 0);
}

}  // namespace
