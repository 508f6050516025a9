// An install, a restore and a recovery cut off at each of their file-system
// operations in turn: by a kill (the process dies, the disk keeps what it was given) and by
// a power cut on a file system that orders nothing (ALICE's model): the disk
// also loses what was written since the last flush of each file, and any name
// made, renamed or removed since the last flush of its folder: such name
// changes each alone, a folder's together and all together (powerCutSweep
// says where). The next start, answering Yes to every offer, must find the
// target whole and say at most one line, or offer the rollback whose Yes puts
// back the state before, byte for byte.
//
// Each sweep prints one line starting with "sweep:"; scripts/test.sh shows
// them after the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/files/digest.h"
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

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

// One operation the child started, with what the disk held just before it.
struct LoggedOp {
  FsOp op;
  std::string path, from;
  bool existed = false;      // something stood at path
  bool isDir = false;        // ... and it was a folder
  bool fromExisted = false;  // a rename's source stood there
  std::vector<std::string> made;  // CreateDirs: the folders missing, outermost first
  int index = 0;                  // its line in the log; names its stash file
};

// What a power cut does to the files written since their last flush.
enum class Loss { None, Empty, Half, Mixed };
constexpr const char* kLossNames[] = {"kept", "all empty", "all cut in half", "mixed"};

// Up to this many names waiting for their folders' flushes, each is lost
// alone at every cut.
constexpr size_t kAllAlone = 8;

// ---- the child's view of the disk, without the layer it watches -----------

// 0: nothing at p, 1: a file (or anything but a folder), 2: a folder.
int rawKind(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

void rawCopy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) _exit(44);
  char buf[65536];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
    if (::write(out, buf, size_t(n)) != n) _exit(44);
  }
  ::close(in);
  ::close(out);
}

// ---- the model of names and contents ----------------------------------------

// Every file the operation touched is an object of its own (an inode): the
// names that point to it change, its bytes are flushed or not. Name changes
// not yet followed by a flush of their folder may be lost; a lost folder
// takes every name under it along.
class DiskModel {
 public:
  enum class Kind { Create, Rename, Remove, Mkdir };
  struct Change {
    Kind kind;
    std::string path, from;
    int id = -1;
    std::set<std::string> unflushedIn;  // folders still to flush; empty: on the disk
  };
  using Names = std::map<std::string, int>;

  DiskModel(const std::vector<LoggedOp>& ops, std::string stashDir) : stash_(std::move(stashDir)) {
    for (const auto& o : ops) see(o);
  }

  // Name changes not yet on the disk.
  std::vector<int> pending() const {
    std::vector<int> out;
    for (int i = 0; i < int(changes_.size()); ++i) {
      if (!changes_[i].unflushedIn.empty()) out.push_back(i);
    }
    return out;
  }
  const Change& change(int i) const { return changes_[i]; }
  size_t changeCount() const { return changes_.size(); }
  // The names the disk holds when the changes in lost are lost: two sets of
  // lost changes with the same names leave the same disk.
  Names namesWithout(const std::set<int>& lost) const {
    std::vector<std::string> lostFolders;
    return replay(lost, lostFolders);
  }

  // Rebuilds the disk (true to the cut now) as the power cut leaves it when
  // the changes in lost are lost and unflushed contents suffer loss. Returns
  // whether any file placed holds unflushed bytes.
  bool rebuild(const std::set<int>& lost, Loss loss, std::mt19937& random) const {
    std::vector<std::string> none, lostFolders;
    const Names now = replay({}, none);
    const Names after = replay(lost, lostFolders);
    std::map<int, std::string> livePath, bytes;
    for (const auto& [p, id] : now) livePath[id] = p;
    for (const auto& [p, id] : after) {
      auto it = now.find(p);
      if (it != now.end() && it->second == id) continue;
      if (auto live = livePath.find(id); live != livePath.end()) {
        bytes[id] = testsupport::readFile(live->second);
      } else if (auto kept = stashOf_.find(id); kept != stashOf_.end()) {
        bytes[id] = testsupport::readFile(kept->second);
      } else {
        ADD_FAILURE() << "no bytes for " << p;
      }
    }
    for (const auto& [p, id] : now) {
      auto it = after.find(p);
      if (it == after.end() || it->second != id) {
        EXPECT_EQ(::unlink(p.c_str()), 0) << p;
      }
    }
    for (const auto& folder : lostFolders) testsupport::removeTree(folder);
    for (const auto& [p, id] : after) {
      auto it = now.find(p);
      if (it == now.end() || it->second != id) testsupport::writeFile(p, bytes[id]);
    }
    bool unflushedPlaced = false;
    for (const auto& [p, id] : after) {
      if (flushed_.at(id)) continue;
      unflushedPlaced = true;
      const Loss l = loss == Loss::Mixed ? Loss(random() % 3) : loss;
      if (l == Loss::None) continue;
      const std::string kept = testsupport::readFile(p);
      testsupport::writeFile(p, l == Loss::Empty ? "" : kept.substr(0, kept.size() / 2));
    }
    return unflushedPlaced;
  }

 private:
  static std::string folderOf(const std::string& p) { return path::dir(p); }

  int object(const std::string& p, bool existed) {
    if (auto it = names_.find(p); it != names_.end()) return it->second;
    if (!existed) return -1;
    // A file that was there before the operation, on the disk as it is.
    const int id = next_++;
    initial_[p] = id;
    flushed_[id] = true;
    names_[p] = id;
    return id;
  }

  void see(const LoggedOp& o) {
    switch (o.op) {
      case FsOp::Write: {
        int id = object(o.path, o.existed);
        if (id < 0) {
          id = next_++;
          names_[o.path] = id;
          changes_.push_back({Kind::Create, o.path, "", id, {folderOf(o.path)}});
        }
        flushed_[id] = false;
        break;
      }
      case FsOp::Flush:
        if (o.isDir) {
          for (auto& c : changes_) c.unflushedIn.erase(o.path);
        } else if (auto it = names_.find(o.path); it != names_.end()) {
          flushed_[it->second] = true;
        }
        break;
      case FsOp::Rename: {
        if (!o.fromExisted) break;  // fails: nothing to move
        const int id = object(o.from, true);
        if (const int replaced = object(o.path, o.existed && !o.isDir); replaced >= 0) {
          stashOf_[replaced] = stashFile(o);
        }
        names_.erase(o.from);
        names_[o.path] = id;
        changes_.push_back({Kind::Rename, o.path, o.from, id, {folderOf(o.path), folderOf(o.from)}});
        break;
      }
      case FsOp::Remove: {
        if (!o.existed || o.isDir) break;
        const int id = object(o.path, true);
        stashOf_[id] = stashFile(o);
        names_.erase(o.path);
        changes_.push_back({Kind::Remove, o.path, "", id, {folderOf(o.path)}});
        break;
      }
      case FsOp::CreateDirs:
        for (const auto& folder : o.made) {
          changes_.push_back({Kind::Mkdir, folder, "", -1, {folderOf(folder)}});
        }
        break;
      default:
        break;
    }
  }

  std::string stashFile(const LoggedOp& o) const { return path::join(stash_, std::to_string(o.index)); }

  // The names after every change but the lost ones; lostFolders gets the
  // folders whose own names were lost.
  Names replay(const std::set<int>& lost, std::vector<std::string>& lostFolders) const {
    Names names = initial_;
    lostFolders.clear();
    for (int i = 0; i < int(changes_.size()); ++i) {
      const Change& c = changes_[i];
      if (lost.contains(i)) {
        if (c.kind == Kind::Mkdir) lostFolders.push_back(c.path);
        continue;
      }
      switch (c.kind) {
        case Kind::Create: names[c.path] = c.id; break;
        case Kind::Rename:
          if (auto it = names.find(c.from); it != names.end() && it->second == c.id) names.erase(it);
          names[c.path] = c.id;
          break;
        case Kind::Remove:
          if (auto it = names.find(c.path); it != names.end() && it->second == c.id) names.erase(it);
          break;
        case Kind::Mkdir: break;
      }
    }
    for (const auto& folder : lostFolders) {
      std::erase_if(names, [&](const auto& n) { return n.first.starts_with(folder + "/"); });
    }
    return names;
  }

  std::string stash_;
  std::vector<Change> changes_;
  Names names_, initial_;
  std::map<int, bool> flushed_;
  std::map<int, std::string> stashOf_;  // files unlinked since: their bytes
  int next_ = 0;
};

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
    std::optional<LoggedOp> next;  // the operation it died before
  };
  Cut cutAt(int n, bool onlyChanges, const std::function<void()>& op) {
    const std::string log = tmp.at("ops.log");
    const std::string stash = stashDir();
    testsupport::removeTree(stash);
    EXPECT_EQ(::mkdir(stash.c_str(), 0755), 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
      int seen = 0, line = 0;
      // Plain system calls: the recorder must not go through the layer it
      // watches. It notes what stood at the paths before the operation, and
      // keeps the bytes of a file a rename replaces or a removal unlinks.
      platform::setFsRecorder([fd, &line, stash](FsOp o, std::string_view pv, std::string_view fromv) {
        const std::string p(pv), from(fromv);
        const int kind = rawKind(p);
        std::string made;
        if (o == FsOp::CreateDirs) {
          std::vector<std::string> missing;
          for (std::string d = p; rawKind(d) == 0 && path::dir(d) != d; d = path::dir(d)) {
            missing.push_back(d);
          }
          for (auto it = missing.rbegin(); it != missing.rend(); ++it) made += *it + "\x1f";
        }
        if ((o == FsOp::Rename || o == FsOp::Remove) && kind == 1) {
          rawCopy(p, path::join(stash, std::to_string(line)));
        }
        const std::string text = std::to_string(int(o)) + "\t" + p + "\t" + from + "\t" +
                                 std::to_string(kind) + "\t" + (rawKind(from) != 0 ? "1" : "0") + "\t" +
                                 made + "\n";
        ++line;
        if (::write(fd, text.data(), text.size()) < 0) _exit(43);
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
    for (std::string text; std::getline(in, text);) {
      std::vector<std::string> f;
      for (size_t at = 0;;) {
        const size_t tab = text.find('\t', at);
        f.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      LoggedOp o{FsOp(std::stoi(f.at(0))), f.at(1), f.at(2)};
      o.existed = f.at(3) != "0";
      o.isDir = f.at(3) == "2";
      o.fromExisted = f.at(4) == "1";
      for (size_t at = 0; at < f.at(5).size();) {
        const size_t end = f.at(5).find('\x1f', at);
        o.made.push_back(f.at(5).substr(at, end - at));
        at = end + 1;
      }
      o.index = int(ops.size());
      ops.push_back(std::move(o));
    }
    std::optional<LoggedOp> next;
    if (!finished && !ops.empty()) {
      next = std::move(ops.back());
      ops.pop_back();
    }
    return {std::move(ops), finished, std::move(next)};
  }

  std::string stashDir() const { return tmp.at("stash"); }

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
  // An install cut off halfway and left mixed (its rollback failed too), so
  // its journal stays; copied aside with the store, for reset.
  struct LeftMixed {
    Tree mixed;
    std::string kept;
  };
  LeftMixed installLeftMixed() {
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
    LeftMixed left{testsupport::readTree(dataRoot, false), tmp.at("mixed")};
    testsupport::copyTree(dataRoot, left.kept + "/data");
    testsupport::copyTree(context.storeRoot + "/backups", left.kept + "/backups");
    testsupport::copyTree(vorn::journalsRoot(context.storeRoot), left.kept + "/journals");
    return left;
  }
  std::function<void()> resetTo(const LeftMixed& left) {
    return [this, kept = left.kept] {
      testsupport::removeTree(dataRoot);
      testsupport::removeTree(context.storeRoot + "/backups");
      testsupport::removeTree(vorn::journalsRoot(context.storeRoot));
      testsupport::copyTree(kept + "/data", dataRoot);
      testsupport::copyTree(kept + "/backups", context.storeRoot + "/backups");
      testsupport::copyTree(kept + "/journals", vorn::journalsRoot(context.storeRoot));
    };
  }

  // Yes to the offer of an install cut off halfway. Whatever cuts the
  // recovery, the next start needs at most one Yes to reach the state before
  // the install.
  Operation recoveryOperation() {
    const LeftMixed left = installLeftMixed();
    // The offer as the start makes it; reset brings back the very state it
    // was made from, so it holds at every cut.
    auto scan = vorn::scanJournals(context.storeRoot);
    EXPECT_EQ(scan.offers.size(), 1u);
    auto offer = std::make_shared<vorn::InterruptedOperation>(scan.offers.at(0));
    return {"recovery",
            [this, offer] { (void)vorn::recoverInterruptedOperation(context.storeRoot, *offer); },
            before,
            before,
            resetTo(left),
            left.mixed};
  }

  // No to that offer; the player restores the install's backup instead, and
  // that restore is cut off in turn: two journals on one target. Still one
  // Yes reaches the state before the install.
  Operation restoreAfterCutInstallOperation() {
    const LeftMixed left = installLeftMixed();
    const std::string chosen = (*vorn::ListBackups(context.storeRoot))[0].Dir;
    return {"restore after a cut-off install",
            [this, chosen] { (void)vorn::RestoreBackup(context.storeRoot, chosen, dataRoot); },
            before,
            before,
            resetTo(left),
            left.mixed};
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
    std::printf("sweep: %s kill: %d stop points, rollback offered after %d\n", o.name, points, offered);
    EXPECT_GT(points, 100 / testsupport::sweepStride(1));
    EXPECT_GT(offered, 0);
  }

  // The disk as the cut left it, kept aside so that each way a power cut can
  // treat it starts from the same bytes.
  void keepCut() {
    testsupport::removeTree(tmp.at("cut"));
    for (const auto& [live, kept] : cutFolders()) {
      if (platform::stat(live)) testsupport::copyTree(live, kept);
    }
  }
  void backToCut() {
    for (const auto& [live, kept] : cutFolders()) {
      testsupport::removeTree(live);
      if (platform::stat(kept)) testsupport::copyTree(kept, live);
    }
  }
  std::vector<std::pair<std::string, std::string>> cutFolders() const {
    return {{dataRoot, tmp.at("cut/data")},
            {context.storeRoot + "/backups", tmp.at("cut/backups")},
            {vorn::journalsRoot(context.storeRoot), tmp.at("cut/journals")}};
  }

  // Power cut before each change to the disk. At each cut, the ways of
  // losing what is not on the disk yet are states of their own: the name
  // changes not followed by a flush of their folder, none, each alone, those
  // of each folder together and all together, and on top the unflushed
  // contents, kept, emptied, halved or a mix of those. Where more than a few
  // names wait, each is lost alone where it is newest (the cut right after
  // it) and where it is about to reach the disk (the cut right before its
  // folder's flush, with every change since kept), and in between with its
  // folder and with all the others: every change alone at every cut would be
  // quadratic, as a batch of writes leaves hundreds of names waiting for
  // their folders' flushes.
  void powerCutSweep(const Operation& o) {
    std::mt19937 random(20261214);
    int points = 0, states = 0, offered = 0, namesLost = 0, namePoints = 0, aloneLost = 0;
    size_t changesBefore = 0, changesInAll = 0;
    // The name changes (by their place in the run) not yet on the disk at
    // some cut, and those lost alone at some cut.
    std::set<int> everPending, lostAlone;
    std::set<std::string> foldersBefore;  // the folders waiting for a flush at the cut before
    bool finished = false;
    // The last point is after the operation's end: what it wrote last may
    // still be unflushed.
    for (int n = 1; !finished; n += testsupport::sweepStride(1)) {
      o.reset();
      auto cut = cutAt(n, true, o.run);
      finished = cut.finished;
      ++points;
      keepCut();
      const DiskModel disk(cut.ops, stashDir());
      const std::vector<int> pending = disk.pending();
      everPending.insert(pending.begin(), pending.end());
      std::vector<std::set<int>> lostSets{{}};
      std::map<std::string, std::set<int>> byFolder;
      for (int c : pending) {
        const bool newest = size_t(c) >= changesBefore;
        const bool flushedNext = cut.next && cut.next->op == FsOp::Flush && cut.next->isDir &&
                                 disk.change(c).unflushedIn.contains(cut.next->path);
        if (pending.size() <= kAllAlone || newest || flushedNext) {
          lostSets.push_back({c});
          lostAlone.insert(c);
        }
        for (const auto& folder : disk.change(c).unflushedIn) byFolder[folder].insert(c);
      }
      aloneLost += int(lostSets.size()) - 1;
      // A folder's flush is what puts its names on the disk: all of one
      // folder's names lost, the others kept. Enumerated where the folders
      // waiting for a flush are not those of the cut before (or at the end):
      // between, within a batch, the newest change lost alone is what differs.
      std::set<std::string> folders;
      for (const auto& entry : byFolder) folders.insert(entry.first);
      if (folders != foldersBefore || finished) {
        for (const auto& [folder, changes] : byFolder) {
          if (changes.size() > 1 && changes.size() < pending.size()) lostSets.push_back(changes);
        }
      }
      foldersBefore = std::move(folders);
      if (pending.size() > 1) lostSets.emplace_back(pending.begin(), pending.end());
      changesBefore = changesInAll = disk.changeCount();
      namePoints += !pending.empty();
      std::set<DiskModel::Names> tried;
      for (const auto& lost : lostSets) {
        // Losing a name whose file a later change moved on (a temporary file
        // renamed into place) can leave the disk as it would be anyway.
        if (!tried.insert(disk.namesWithout(lost)).second) continue;
        std::string lostText = lost.empty() ? "no name" : "";
        for (int c : lost) {
          const auto& change = disk.change(c);
          lostText += std::string(lostText.empty() ? "" : ", ") +
                      (change.kind == DiskModel::Kind::Create   ? "creation of "
                       : change.kind == DiskModel::Kind::Rename ? "rename " + change.from + " -> "
                       : change.kind == DiskModel::Kind::Remove ? "removal of "
                                                                : "folder ") +
                      change.path;
        }
        for (Loss loss : {Loss::None, Loss::Empty, Loss::Half, Loss::Mixed}) {
          SCOPED_TRACE(std::string(o.name) + " power cut before change " + std::to_string(n) + ", lost: " +
                       lostText + "; unflushed contents " + kLossNames[int(loss)]);
          backToCut();
          const bool unflushed = disk.rebuild(lost, loss, random);
          if (loss != Loss::None && !unflushed) break;
          ++states;
          namesLost += !lost.empty();
          offered += nextStart(o.start, o.end, o.middle);
          if (HasFailure()) return;
        }
      }
    }
    std::printf("sweep: %s power cut: %d cut points (%d with names not yet on the disk), %d disk states "
                "(%d with lost names; %zu of the run's %zu name changes lost alone, %d times in all), "
                "rollback offered in %d\n",
                o.name, points, namePoints, states, namesLost, lostAlone.size(), changesInAll, aloneLost,
                offered);
    EXPECT_GT(points, 50 / testsupport::sweepStride(1));
    EXPECT_GT(states, points);
    EXPECT_GT(namesLost, 0);
    // The run is the same at every cut, so a change keeps its place: each
    // one that a cut found not yet on the disk was lost alone at some cut,
    // and with every cut taken, that is each one of the run.
    EXPECT_EQ(lostAlone, everPending);
    if (testsupport::sweepStride(1) == 1) {
      EXPECT_EQ(everPending.size(), changesInAll);
    }
  }
};

TEST_F(CutSweep, InstallKilledAtEveryOperation) { killSweep(installOperation()); }
TEST_F(CutSweep, RestoreKilledAtEveryOperation) { killSweep(restoreOperation()); }
TEST_F(CutSweep, InstallPowerCutAtEveryChange) { powerCutSweep(installOperation()); }
TEST_F(CutSweep, RestorePowerCutAtEveryChange) { powerCutSweep(restoreOperation()); }
TEST_F(CutSweep, RecoveryKilledAtEveryOperation) { killSweep(recoveryOperation()); }
TEST_F(CutSweep, RecoveryPowerCutAtEveryChange) { powerCutSweep(recoveryOperation()); }
TEST_F(CutSweep, RestoreAfterACutOffInstallKilledAtEveryOperation) {
  killSweep(restoreAfterCutInstallOperation());
}
TEST_F(CutSweep, RestoreAfterACutOffInstallPowerCutAtEveryChange) {
  powerCutSweep(restoreAfterCutInstallOperation());
}

}  // namespace
#endif
