// Every file-system operation of an install and of a restore is made to fail
// in turn, once or from then on (a disk that goes away). Whatever fails, the
// player's target must end as it was before, or as the finished operation
// leaves it; only a failed rollback may leave it mixed, and then the backup
// the operation made must still put it back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::TempDir;
using testsupport::Tree;

#ifdef _WIN32
// Each run costs far more under Wine; every few points still cover each phase.
constexpr int kStride = 11;
#else
constexpr int kStride = 1;
#endif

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
  int seen = 0;

  platform::FaultHook hook() {
    return [this](FsOp op, std::string_view) -> std::optional<vorn::Error> {
      if (!sweptOp(op)) return std::nullopt;
      ++seen;
      if (failAt > 0 && (seen == failAt || (sticky && seen > failAt))) {
        return vorn::Error{"injected fault " + std::to_string(failAt)};
      }
      return std::nullopt;
    };
  }
};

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
  for (const auto& w : plan.Writes) after[w.Rel] = w.Data;
  for (const auto& d : plan.Deletes) after.erase(d);

  FaultPlan counting;
  {
    testsupport::FaultGuard guard(counting.hook());
    ASSERT_TRUE(install(plan).ok);
  }
  const int total = counting.seen;
  ASSERT_GT(total, 100);

  int runs = 0, rolledBack = 0, rollbackFailed = 0, refused = 0, installed = 0;
  for (bool sticky : {false, true}) {
    for (int n = 1; n <= total; n += kStride) {
      const std::string where = std::string(sticky ? "sticky" : "single") + " fault at " + std::to_string(n);
      SCOPED_TRACE(where);
      freshRun();
      FaultPlan faults{n, sticky};
      vorn::InstallResult r;
      {
        testsupport::FaultGuard guard(faults.hook());
        r = install(plan);
      }
      ++runs;
      const Tree now = testsupport::readTree(dataRoot, false);
      expectBackupsRecordOnly(store, {&before}, where);
      if (r.ok) {
        ++installed;  // the fault hit a step whose failure does not matter
        EXPECT_EQ(testsupport::treeDiff(after, now), "");
      } else if (r.message == "설치 실패 + 자동 롤백 실패. 백업과 로그를 보존했습니다.") {
        ++rollbackFailed;
        auto list = vorn::ListBackups(store);
        ASSERT_TRUE(list && list->size() == 1u);
        auto restored = vorn::RestoreBackup(store, (*list)[0].Dir, dataRoot);
        ASSERT_TRUE(restored.status) << restored.status.error().message;
        EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(dataRoot, false)), "");
      } else {
        (r.logs.empty() ? refused : rolledBack) += 1;
        EXPECT_EQ(testsupport::treeDiff(before, now), "") << r.message;
      }
      if (HasFailure()) return;
    }
  }
  std::printf("install fault sweep: %d operations, %d runs (refused %d, rolled back %d, rollback failed %d, "
              "installed %d)\n",
              total, runs, refused, rolledBack, rollbackFailed, installed);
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

  int runs = 0, restoredCount = 0, refused = 0, fellBack = 0, fallbackFailed = 0;
  for (bool sticky : {false, true}) {
    for (int n = 1; n <= total; n += kStride) {
      const std::string where = std::string(sticky ? "sticky" : "single") + " fault at " + std::to_string(n);
      SCOPED_TRACE(where);
      freshRun();
      ASSERT_TRUE(install(plan).ok);
      const std::string dir = chosenDir();
      FaultPlan faults{n, sticky};
      vorn::RestoreResult r;
      {
        testsupport::FaultGuard guard(faults.hook());
        r = vorn::RestoreBackup(store, dir, dataRoot);
      }
      ++runs;
      const Tree now = testsupport::readTree(dataRoot, false);
      expectBackupsRecordOnly(store, {&before, &installed}, where);
      if (r.status) {
        ++restoredCount;
        EXPECT_EQ(testsupport::treeDiff(before, now), "");
      } else if (r.status.error().message.find("rollback to BeforeRestore backup failed") != std::string::npos) {
        ++fallbackFailed;
        auto back = vorn::RestoreBackup(store, r.beforeRestoreDir, dataRoot);
        ASSERT_TRUE(back.status) << back.status.error().message;
        EXPECT_EQ(testsupport::treeDiff(installed, testsupport::readTree(dataRoot, false)), "");
      } else {
        (r.beforeRestoreDir.empty() ? refused : fellBack) += 1;
        EXPECT_EQ(testsupport::treeDiff(installed, now), "") << r.status.error().message;
      }
      if (HasFailure()) return;
    }
  }
  std::printf("restore fault sweep: %d operations, %d runs (refused %d, fell back %d, fallback failed %d, "
              "restored %d)\n",
              total, runs, refused, fellBack, fallbackFailed, restoredCount);
  EXPECT_GT(fellBack, 0);
  EXPECT_GT(fallbackFailed, 0);
}

}  // namespace
