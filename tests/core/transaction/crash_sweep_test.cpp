// An install, a restore and a recovery cut off at each of their file-system
// operations in turn: by a kill (the process dies, the disk keeps what it was
// given) and by a power cut (the disk also loses what was written since the
// last flush).
// The next start must find the target whole and say at most one line, or
// offer the rollback whose Yes puts back the state before, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/payload/source_check.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/install_fixture.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace path = platform::path;
using platform::FsOp;
using testsupport::Tree;

bool changesDisk(FsOp op) {
  return op == FsOp::Write || op == FsOp::Flush || op == FsOp::CreateDirs || op == FsOp::Rename ||
         op == FsOp::Remove;
}

struct LoggedOp {
  FsOp op;
  std::string path, from;
};

// What a power cut does to the files written since their last flush.
enum class Loss { None, Empty, Half, Mixed };
constexpr const char* kLossNames[] = {"kept", "all empty", "all cut in half", "mixed"};

class CutSweep : public testsupport::InstallFixture {
 protected:
  static void SetUpTestSuite() { platform::setSkipDiskFlush(true); }
  static void TearDownTestSuite() { platform::setSkipDiskFlush(false); }

  // Runs op in a child process that dies before its n-th operation (of the
  // kinds counted), recording every operation it starts. Returns the
  // operations that completed; finished tells whether op ended before the
  // n-th (a cut right after the end, which a power cut can still reach).
  struct Cut {
    std::vector<LoggedOp> ops;
    bool finished = false;
  };
  Cut cutAt(int n, bool onlyChanges, const std::function<void()>& op) {
    const std::string log = tmp.at("ops.log");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
      int seen = 0;
      // Plain write(2): the recorder must not go through the layer it watches.
      platform::setFsRecorder([fd](FsOp o, std::string_view p, std::string_view from) {
        const std::string line =
            std::to_string(int(o)) + "\t" + std::string(p) + "\t" + std::string(from) + "\n";
        if (::write(fd, line.data(), line.size()) < 0) _exit(43);
      });
      platform::setFaultHook([&](FsOp o, std::string_view) -> std::optional<vorn::Error> {
        if ((!onlyChanges || changesDisk(o)) && ++seen == n) _exit(42);
        return std::nullopt;
      });
      op();
      _exit(0);
    }
    ::close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 42 || WEXITSTATUS(status) == 0));
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<LoggedOp> ops;
    std::istringstream in(testsupport::readFile(log));
    for (std::string line; std::getline(in, line);) {
      const auto a = line.find('\t'), b = line.find('\t', a + 1);
      ops.push_back({FsOp(std::stoi(line.substr(0, a))), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    if (!finished && !ops.empty()) ops.pop_back();  // the operation it died before
    return {std::move(ops), finished};
  }

  // The files whose last write has not been flushed, under the names they
  // have now: renames carry the state along, flushes and removals end it.
  static std::set<std::string> unflushed(const std::vector<LoggedOp>& ops) {
    std::set<std::string> out;
    for (const auto& o : ops) {
      switch (o.op) {
        case FsOp::Write: out.insert(o.path); break;
        case FsOp::Flush:
        case FsOp::Remove: out.erase(o.path); break;
        case FsOp::Rename:
          if (out.erase(o.from)) {
            out.insert(o.path);
          } else {
            out.erase(o.path);
          }
          break;
        default: break;
      }
    }
    return out;
  }

  static void lose(const std::set<std::string>& files, Loss loss, std::mt19937& random) {
    for (const auto& f : files) {
      auto st = platform::stat(f);
      if (!st || !st->isRegular) continue;
      Loss l = loss == Loss::Mixed ? Loss(random() % 3) : loss;
      if (l == Loss::None) continue;
      const std::string bytes = testsupport::readFile(f);
      testsupport::writeFile(f, l == Loss::Empty ? "" : bytes.substr(0, bytes.size() / 2));
    }
  }

  // Whether a manifest records, for each of its files, the state in tree.
  static bool records(const vorn::BackupManifest& m, const Tree& tree) {
    for (const auto& e : m.Entries) {
      auto it = tree.find(e.Rel);
      const bool has = it != tree.end();
      if (has != e.Existed ||
          (has && (int64_t(it->second.size()) != e.Size || vorn::sha256Bytes(it->second) != e.SHA256))) {
        return false;
      }
    }
    return true;
  }

  // Every usable backup records a state the player had: restoring it can
  // never give other bytes.
  void expectBackupsRecordOnly(std::initializer_list<const Tree*> states) {
    auto list = vorn::ListBackups(context.storeRoot);
    ASSERT_TRUE(list);
    for (const auto& b : *list) {
      bool one = false;
      for (const Tree* state : states) one = one || records(b.Manifest, *state);
      EXPECT_TRUE(one) << "backup " << b.Label << " records a state the player never had";
    }
  }

  // The next start after a cut. Returns whether it offered the rollback.
  // middle: a state the player had between start and the operation swept.
  bool nextStart(const Tree& start, const Tree& end, const Tree& middle) {
    const Tree found = testsupport::readTree(dataRoot, false);
    expectBackupsRecordOnly({&start, &end, &found, middle.empty() ? &start : &middle});
    auto scan = vorn::scanJournals(context.storeRoot);
    if (scan.offers.empty()) {
      EXPECT_LE(scan.logs.size(), 1u);
      const Tree now = testsupport::readTree(dataRoot);
      EXPECT_TRUE(testsupport::treeDiff(start, now).empty() || testsupport::treeDiff(end, now).empty())
          << testsupport::treeDiff(start, now);
      EXPECT_EQ(journals(), std::vector<std::string>{});
      return false;
    }
    EXPECT_EQ(scan.offers.size(), 1u);
    auto r = vorn::recoverInterruptedOperation(context.storeRoot, scan.offers[0]).restored;
    EXPECT_TRUE(r.status) << r.status.error().message;
    EXPECT_EQ(testsupport::treeDiff(start, testsupport::readTree(dataRoot)), "");
    EXPECT_EQ(journals(), std::vector<std::string>{});
    // The state the recovery replaced is kept, as a restore keeps it.
    auto kept = vorn::LoadAndVerifyBackup(r.beforeRestoreDir);
    EXPECT_TRUE(kept) << (kept ? "" : kept.error().message);
    if (kept) {
      EXPECT_TRUE(records(kept->Manifest, found)) << "the BeforeRestore backup lost the state it replaced";
    }
    return true;
  }

  struct Operation {
    const char* name;
    std::function<void()> run;
    Tree start, end;
    std::function<void()> reset;  // target and store as before the operation
    Tree middle = {};             // see nextStart
  };

  Operation installOperation() {
    const std::string pristine = tmp.at("pristine");
    testsupport::copyTree(dataRoot, pristine);
    auto p = std::make_shared<vorn::InstallPlan>(plan());
    return {"install", [this, p] { install(*p); }, before, expectedAfter(*p), [this, pristine] {
              testsupport::removeTree(dataRoot);
              testsupport::removeTree(context.storeRoot + "/backups");
              testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
              testsupport::copyTree(pristine, dataRoot);
            }};
  }

  Operation restoreOperation() {
    EXPECT_TRUE(install(plan()).ok);
    const Tree installed = testsupport::readTree(dataRoot);
    const std::string pristine = tmp.at("installed");
    testsupport::copyTree(dataRoot, pristine);
    const std::string chosen = (*vorn::ListBackups(context.storeRoot))[0].Dir;
    const std::string keptStore = tmp.at("kept-store");
    testsupport::copyTree(context.storeRoot + "/backups", keptStore);
    return {"restore",
            [this, chosen] { (void)vorn::RestoreBackup(context.storeRoot, chosen, dataRoot); },
            installed,
            before,
            [this, pristine, keptStore] {
              testsupport::removeTree(dataRoot);
              testsupport::removeTree(context.storeRoot + "/backups");
              testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
              testsupport::copyTree(pristine, dataRoot);
              testsupport::copyTree(keptStore, context.storeRoot + "/backups");
            }};
  }

  // Yes to the offer of an install cut off halfway: after its second file
  // every operation failed, its rollback too, so the target is mixed and the
  // journal stays. Whatever cuts the recovery, the next start needs at most
  // one Yes to reach the state before the install.
  Operation recoveryOperation() {
    {
      int written = 0;
      testsupport::FaultGuard guard([&](FsOp op, std::string_view at) -> std::optional<vorn::Error> {
        if (written >= 2) return vorn::Error{"the disk went away"};
        if (op == FsOp::Rename && at.starts_with(dataRoot) && !at.ends_with(".tql_installer_old")) ++written;
        return std::nullopt;
      });
      EXPECT_FALSE(install(plan()).ok);
    }
    EXPECT_EQ(journals().size(), 1u);
    const Tree mixed = testsupport::readTree(dataRoot, false);
    const std::string kept = tmp.at("mixed");
    testsupport::copyTree(dataRoot, kept + "/data");
    testsupport::copyTree(context.storeRoot + "/backups", kept + "/backups");
    testsupport::copyTree(vorn::journalsRoot(context.storeRoot), kept + "/journals");
    // The offer as the start makes it; reset brings back the very state it
    // was made from, so it holds at every cut.
    auto scan = vorn::scanJournals(context.storeRoot);
    EXPECT_EQ(scan.offers.size(), 1u);
    auto offer = std::make_shared<vorn::InterruptedOperation>(scan.offers.at(0));
    return {"recovery",
            [this, offer] { (void)vorn::recoverInterruptedOperation(context.storeRoot, *offer); },
            before,
            before,
            [this, kept] {
              testsupport::removeTree(dataRoot);
              testsupport::removeTree(context.storeRoot + "/backups");
              testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
              testsupport::copyTree(kept + "/data", dataRoot);
              testsupport::copyTree(kept + "/backups", context.storeRoot + "/backups");
              testsupport::copyTree(kept + "/journals", vorn::journalsRoot(context.storeRoot));
            },
            mixed};
  }

  // Killed before each operation in turn (every kind of operation).
  void killSweep(const Operation& o) {
    int points = 0, offered = 0;
    for (int n = 1;; n += testsupport::sweepStride(1)) {
      SCOPED_TRACE(std::string(o.name) + " killed before operation " + std::to_string(n));
      o.reset();
      if (cutAt(n, false, o.run).finished) break;
      ++points;
      offered += nextStart(o.start, o.end, o.middle);
      if (HasFailure()) return;
    }
    std::printf("%s kill sweep: %d stop points, rollback offered after %d\n", o.name, points, offered);
    EXPECT_GT(points, 100 / testsupport::sweepStride(1));
    EXPECT_GT(offered, 0);
  }

  // Power cut before each change to the disk; where unflushed files exist,
  // each way of losing them is a state of its own.
  void powerCutSweep(const Operation& o) {
    std::mt19937 random(20261214);
    int points = 0, states = 0, offered = 0;
    bool finished = false;
    // The last point is after the operation's end: what it wrote last may
    // still be unflushed.
    for (int n = 1; !finished; n += testsupport::sweepStride(1)) {
      o.reset();
      auto cut = cutAt(n, true, o.run);
      finished = cut.finished;
      ++points;
      const std::set<std::string> lost = unflushed(cut.ops);
      for (Loss loss : {Loss::None, Loss::Empty, Loss::Half, Loss::Mixed}) {
        SCOPED_TRACE(std::string(o.name) + " power cut before change " + std::to_string(n) + ", unflushed " +
                     kLossNames[int(loss)]);
        if (loss != Loss::None) {
          if (lost.empty()) break;
          o.reset();
          if (cutAt(n, true, o.run).finished != finished) ADD_FAILURE() << "the cut did not repeat";
        }
        lose(lost, loss, random);
        ++states;
        offered += nextStart(o.start, o.end, o.middle);
        if (HasFailure()) return;
      }
    }
    std::printf("%s power-cut sweep: %d cut points, %d disk states, rollback offered in %d\n", o.name, points,
                states, offered);
    EXPECT_GT(points, 50 / testsupport::sweepStride(1));
    EXPECT_GT(states, points);
  }
};

TEST_F(CutSweep, InstallKilledAtEveryOperation) { killSweep(installOperation()); }
TEST_F(CutSweep, RestoreKilledAtEveryOperation) { killSweep(restoreOperation()); }
TEST_F(CutSweep, InstallPowerCutAtEveryChange) { powerCutSweep(installOperation()); }
TEST_F(CutSweep, RestorePowerCutAtEveryChange) { powerCutSweep(restoreOperation()); }
TEST_F(CutSweep, RecoveryKilledAtEveryOperation) { killSweep(recoveryOperation()); }
TEST_F(CutSweep, RecoveryPowerCutAtEveryChange) { powerCutSweep(recoveryOperation()); }

}  // namespace
#endif
