/*
 * Drives the plan writer and the snapshot check against real files, with faults injected into
 * single platform operations. A test records the starting state of its files in the plan's Before,
 * lists new content and deletions, then calls WritePlanAtomic and looks at what is on disk. Writes
 * are expected first, in plan order, then deletions. A write goes through a temporary file, moves
 * the old file aside and renames the new one into place, and the digest is checked before and
 * after that rename. Side files must be gone whether the write succeeds or fails.
 */
#include "core/transaction/atomic_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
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
using vorn::WriteOutcome;

class AtomicWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plan.DataRoot = tmp.at("Mod.mpq/data");
    ASSERT_TRUE(platform::createDirectories(plan.DataRoot));
  }
  std::string at(std::string_view rel) const { return path::joinRel(plan.DataRoot, rel); }
  // Puts a file on disk and records its size and digest from the same bytes, so the plan matches
  // the disk until a test changes one of them.
  void existing(std::string_view rel, std::string_view bytes) {
    testsupport::writeFile(at(rel), bytes);
    plan.Before[std::string(rel)] = SnapshotEntry{true, int64_t(bytes.size()), vorn::sha256Bytes(bytes)};
  }
  // a.json and sub/b.json rewritten, del.json deleted, each there before.
  void twoWritesAndADeletion() {
    // Starts from a fresh plan that keeps only DataRoot, so nothing of an earlier table case stays
    // in Before, Writes or Deletes. The files are written again too, because the cases remove the
    // whole folder at their end.
    plan = InstallPlan{plan.DataRoot};
    existing("a.json", "old a");
    existing("sub/b.json", "old b");
    existing("del.json", "keep me");
    plan.Writes = {{"a.json", "new a"}, {"sub/b.json", "new b"}};
    plan.Deletes = {"del.json"};
  }

  // A default SnapshotEntry stands for a file that was not there at planning time.
  void absent(std::string_view rel) { plan.Before[std::string(rel)] = SnapshotEntry{}; }
  bool exists(std::string_view rel) const { return bool(platform::stat(at(rel))); }

  TempDir tmp;
  InstallPlan plan;
};

TEST_F(AtomicWriterTest, SnapshotPassesUnchangedAndRefusesEveryKindOfChange) {
  existing("a.json", "alpha");
  absent("b.json");
  ASSERT_TRUE(vorn::VerifySnapshot(plan));

  // "alphA" keeps the length of five, so only the digest can tell the edit. The created file has
  // no bytes, so existence itself must be compared, not just size. Undoing the change and checking
  // again proves that the next case starts from a matching state.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    std::string error;
  } cases[] = {
      {"edited", [&] { testsupport::writeFile(at("a.json"), "alphA"); },
       [&] { testsupport::writeFile(at("a.json"), "alpha"); },
       "target changed during planning; retry install: a.json"},
      {"deleted", [&] { ASSERT_TRUE(platform::removeFile(at("a.json"))); },
       [&] { testsupport::writeFile(at("a.json"), "alpha"); },
       "target changed during planning; retry install: a.json"},
      {"created", [&] { testsupport::writeFile(at("b.json"), ""); },
       [&] { ASSERT_TRUE(platform::removeFile(at("b.json"))); },
       "target changed during planning; retry install: b.json"},
      {"replaced by a folder", [&] { ASSERT_TRUE(platform::createDirectories(at("b.json"))); },
       [&] { ASSERT_TRUE(platform::removeFile(at("b.json"))); },
       "not a regular file: " + at("b.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto checked = vorn::VerifySnapshot(plan);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.error);
    c.undo();
    ASSERT_TRUE(vorn::VerifySnapshot(plan));
  }
}

TEST_F(AtomicWriterTest, WritesReplaceCreateAndDeleteLeavingNoSideFiles) {
  existing("hd/a.json", "old a");
  absent("new/deep/b.json");
  existing("gone.json", "to delete");
  // Planned for deletion although it isn't there, which must count as done.
  absent("never.json");
  // Leftovers of an earlier failed run beside the first target.
  testsupport::writeFile(at("hd/a.json.tql_installer_tmp"), "stale tmp");
  testsupport::writeFile(at("hd/a.json.tql_installer_old"), "stale old");
  plan.Writes = {{"hd/a.json", "new a"}, {"new/deep/b.json", ""}};
  plan.Deletes = {"gone.json", "never.json"};

  ASSERT_TRUE(vorn::WritePlanAtomic(plan));
  EXPECT_EQ(testsupport::readFile(at("hd/a.json")), "new a");
  EXPECT_EQ(testsupport::readFile(at("new/deep/b.json")), "");
  EXPECT_FALSE(exists("gone.json"));
  for (const char* side : {"hd/a.json.tql_installer_tmp", "hd/a.json.tql_installer_old",
                           "new/deep/b.json.tql_installer_tmp", "new/deep/b.json.tql_installer_old"}) {
    EXPECT_FALSE(exists(side)) << side;
  }
}

TEST_F(AtomicWriterTest, EmptyPlanTouchesNothing) {
  int calls = 0;
  // Returning nullopt lets the operation go ahead, so the hook merely counts. It is installed
  // after SetUp has made the data folder, so that call isn't counted.
  testsupport::FaultGuard guard([&](FsOp, std::string_view) -> std::optional<vorn::Error> {
    ++calls;
    return std::nullopt;
  });
  ASSERT_TRUE(vorn::WritePlanAtomic(plan));
  EXPECT_EQ(calls, 0);
}

// Each failing step of one file's write leaves that file's previous content
// under its name, nothing is deleted, and no side file stays (a failed flush
// or read back leaves a written temporary file, which goes too).
TEST_F(AtomicWriterTest, FailuresWithinOneWriteKeepThatFilesPreviousContent) {
  struct Case {
    const char* name;
    FsOp op;
    std::string suffix;  // of the path the fault is injected on
    // Only this one match fails. Later operations on the same path go through, which leaves the
    // writer able to put the old content back.
    int occurrence;      // which matching operation fails (1 = first)
    std::string error;
  } cases[] = {
      {"parent folder", FsOp::CreateDirs, "", 1, "injected"},
      {"tmp write", FsOp::Write, ".tql_installer_tmp", 1, "injected"},
      {"tmp flush", FsOp::Flush, ".tql_installer_tmp", 1, "injected"},
      {"tmp read back", FsOp::Read, ".tql_installer_tmp", 1, "injected"},
      {"status of the target", FsOp::Stat, "", 1, "injected"},
      {"moving the target aside", FsOp::Rename, ".tql_installer_old", 1, "injected"},
      {"renaming tmp into place", FsOp::Rename, "", 1, "injected"},
      {"final read back", FsOp::Read, "", 1, "injected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twoWritesAndADeletion();
    const std::string b = at("sub/b.json");
    // Folder creation is matched by the folder's path, here "sub", not by the file's. Renames are
    // matched by their destination: the name ending in _old is the move aside, the plain name is
    // the temporary file going into place.
    const std::string faulted = c.op == FsOp::CreateDirs ? path::dir(b) : b + c.suffix;
    int seen = 0;
    {
      testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
        if (op == c.op && p == faulted && ++seen == c.occurrence) return vorn::Error{"injected"};
        return std::nullopt;
      });
      auto written = vorn::WritePlanAtomic(plan);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, c.error);
    }
    // a.json is finished before sub/b.json starts. The writer undoes just the file it was working
    // on and leaves restoring the others to its caller.
    EXPECT_EQ(testsupport::readFile(at("a.json")), "new a") << "earlier files keep their new content";
    EXPECT_EQ(testsupport::readFile(b), "old b");
    EXPECT_EQ(testsupport::readFile(at("del.json")), "keep me");
    EXPECT_FALSE(exists("sub/b.json.tql_installer_tmp"));
    EXPECT_FALSE(exists("sub/b.json.tql_installer_old"));
    testsupport::removeTree(plan.DataRoot);
  }
}

// The writer says whether it changed an affected file: a failure before the
// first rename or removal went through (a file held by another program
// refuses being moved aside) leaves every one as before, and the transaction
// then has nothing to put back.
TEST_F(AtomicWriterTest, SaysWhetherItReachedAnAffectedFile) {
  // In the last two cases changed is true because a.json has already been replaced, or both writes
  // have gone through, when the fault strikes, not because the failing step did anything.
  const struct {
    const char* name;
    FsOp op;
    std::string path;
    bool changed;
  } cases[] = {
      {"first temporary file refused", FsOp::Write, at("a.json.tql_installer_tmp"), false},
      {"first temporary file not flushed", FsOp::Flush, at("a.json.tql_installer_tmp"), false},
      {"first file not moved aside", FsOp::Rename, at("a.json.tql_installer_old"), false},
      {"second file refused", FsOp::Write, at("sub/b.json.tql_installer_tmp"), true},
      {"a deletion refused", FsOp::Remove, at("del.json"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twoWritesAndADeletion();
    WriteOutcome outcome;
    {
      testsupport::FaultGuard guard(testsupport::failOn(c.op, c.path, {"injected", false}));
      ASSERT_FALSE(vorn::WritePlanAtomic(plan, &outcome));
    }
    const bool changed = outcome.changed;
    EXPECT_EQ(changed, c.changed);
    if (!changed) {
      const testsupport::Tree before{{"a.json", "old a"}, {"sub/b.json", "old b"}, {"del.json", "keep me"}};
      EXPECT_EQ(testsupport::treeDiff(before, testsupport::readTree(plan.DataRoot)), "") << "side files included";
    }
    testsupport::removeTree(plan.DataRoot);
  }
  WriteOutcome outcome;
  // The last case removed the data folder, so this succeeds only if an empty plan needs no folder.
  ASSERT_TRUE(vorn::WritePlanAtomic(InstallPlan{plan.DataRoot}, &outcome));
  EXPECT_FALSE(outcome.changed) << "an empty plan";
}

TEST_F(AtomicWriterTest, ContentChangedUnderTheWriterIsCaughtByTheDigests) {
  existing("a.json", "old a");
  plan.Writes = {{"a.json", "new a"}};
  // Something else rewrites the file between the write and its read back.
  const std::string tmpPath = at("a.json.tql_installer_tmp");
  {
    bool done = false;
    testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
      if (op == FsOp::Read && p == tmpPath && !done) {
        // Set before the write, so the hook acts once even if the helper's own file access came
        // back through it. The read then goes ahead and finds the changed bytes.
        done = true;
        testsupport::writeFile(tmpPath, "tampered");
      }
      return std::nullopt;
    });
    auto written = vorn::WritePlanAtomic(plan);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "tmp hash mismatch: a.json");
  }
  EXPECT_EQ(testsupport::readFile(at("a.json")), "old a");

  // The first half left "old a" in place, so the same plan can run again. Here the change comes
  // after the rename, at the first read of the target, and the previous content has to return from
  // the file moved aside.
  const std::string target = at("a.json");
  bool done = false;
  testsupport::FaultGuard guard([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    if (op == FsOp::Read && p == target && !done) {
      done = true;
      testsupport::writeFile(target, "tampered");
    }
    return std::nullopt;
  });
  auto written = vorn::WritePlanAtomic(plan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "final hash mismatch: a.json");
  EXPECT_EQ(testsupport::readFile(target), "old a");
  EXPECT_FALSE(exists("a.json.tql_installer_old"));
}

TEST_F(AtomicWriterTest, DeleteFailureWrapsItsCauseAfterEveryWrite) {
  existing("a.json", "old a");
  existing("x.json", "x");
  plan.Writes = {{"a.json", "new a"}};
  plan.Deletes = {"x.json"};
  testsupport::FaultGuard guard(testsupport::failOn(FsOp::Remove, at("x.json"), {"access is denied", false}));
  auto written = vorn::WritePlanAtomic(plan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "delete x.json: access is denied");
  EXPECT_EQ(testsupport::readFile(at("a.json")), "new a");
}

TEST_F(AtomicWriterTest, UnsafePathsAreRefusedBeforeAnyChange) {
  plan.Writes = {{"../escape.json", "x"}};
  auto written = vorn::WritePlanAtomic(plan);
  ASSERT_FALSE(written);
  // From Mod.mpq/data this path would land in Mod.mpq/escape.json, which is why that place is
  // looked at below. The expected wording is taken from safeRel, so the writer has to pass its
  // error on unchanged.
  EXPECT_EQ(written.error().message, vorn::safeRel("../escape.json").error().message);
  EXPECT_FALSE(platform::stat(tmp.at("Mod.mpq/escape.json")));
}

}  // namespace
