#include "core/transaction/prune.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_record.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using namespace vorn;
using testsupport::TempDir;

using R = PruneReason;

PruneCandidate usable(std::string label, std::string target = "/mods/A/data") {
  return {std::move(label), std::move(target), true, "", 100};
}
PruneCandidate broken(std::string label, std::string target = "/mods/A/data") {
  return {std::move(label), std::move(target), false, "backup is incomplete", 100};
}

// Each rule alone, on the store it matters for. Labels begin with their
// stamp; the expected decisions are newest first.
TEST(PruneDecision, EachKeepRuleAlone) {
  const struct {
    const char* what;
    std::vector<PruneCandidate> store;
    std::set<std::string> journals, modsOwn;
    PruneRules rules;
    std::vector<std::pair<std::string, R>> expected;
  } cases[] = {
      {"the newest N stay, the older go",
       {usable("1_a"), usable("2_a"), usable("3_a"), usable("4_a")}, {}, {}, {2, false},
       {{"4_a", R::Newest}, {"3_a", R::WithinKeep}, {"2_a", R::Remove}, {"1_a", R::Remove}}},
      {"the newest stays even with one kept",
       {usable("1_a"), usable("2_a")}, {}, {}, {1, false},
       {{"2_a", R::Newest}, {"1_a", R::Remove}}},
      {"a journal's backup stays however old",
       {usable("1_a"), usable("2_a"), usable("3_a")}, {"1_a"}, {}, {1, false},
       {{"3_a", R::Newest}, {"2_a", R::Remove}, {"1_a", R::Journal}}},
      {"the mod's own files stay however old",
       {usable("1_a"), usable("2_a"), usable("3_a")}, {}, {"1_a"}, {1, false},
       {{"3_a", R::Newest}, {"2_a", R::Remove}, {"1_a", R::ModsOwn}}},
      {"an unusable backup stays unless asked, and counts for nothing",
       {usable("1_a"), usable("2_a"), broken("3_a")}, {}, {}, {1, false},
       {{"3_a", R::Unusable}, {"2_a", R::Newest}, {"1_a", R::Remove}}},
      {"asked, an unusable backup goes",
       {usable("1_a"), broken("2_a")}, {}, {}, {1, true},
       {{"2_a", R::RemoveUnusable}, {"1_a", R::Newest}}},
      {"a journal's backup stays even unusable",
       {broken("1_a"), usable("2_a")}, {"1_a"}, {}, {1, true},
       {{"2_a", R::Newest}, {"1_a", R::Journal}}},
      {"each target counts its own",
       {usable("1_b", "/mods/B/data"), usable("2_a"), usable("3_a"), usable("4_a")}, {}, {}, {2, false},
       {{"4_a", R::Newest}, {"3_a", R::WithinKeep}, {"2_a", R::Remove}, {"1_b", R::Newest}}},
  };
  for (const auto& c : cases) {
    auto got = decidePrune(c.store, c.journals, c.modsOwn, c.rules);
    std::vector<std::pair<std::string, R>> seen;
    for (const auto& d : got) seen.emplace_back(d.backup->Label, d.reason);
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

class PruneStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store = tmp.at("store");
    for (const char* target : {"A", "B"}) {
      InstallPlan& p = plans[target];
      p.DataRoot = tmp.at(std::string(target) + "/Mod.mpq/data");
      ASSERT_TRUE(platform::createDirectories(p.DataRoot));
    }
  }
  // A backup of target holding one file with these bytes.
  std::string backup(const char* target, std::string_view bytes) {
    InstallPlan& p = plans[target];
    testsupport::writeFile(path::joinRel(p.DataRoot, "global/excel/a.txt"), bytes);
    testsupport::writeFile(path::joinRel(p.DataRoot, "hd/b.json"), std::string(bytes) + "b");
    for (const char* rel : {"global/excel/a.txt", "hd/b.json"}) {
      auto h = readFileHash(path::joinRel(p.DataRoot, rel));
      p.Before[rel] = SnapshotEntry{true, h->Size, h->SHA256};
    }
    auto dir = MakeBackup(store, p, kLabelBeforeInstall);
    EXPECT_TRUE(dir) << dir.error().message;
    return dir ? path::base(*dir) : "";
  }
  std::vector<PruneCandidate> candidates() {
    std::vector<PruneCandidate> out;
    auto listed = ListBackups(store);
    for (const auto& b : listed.value_or(std::vector<BackupInfo>{})) out.push_back({b.Label, canonicalPath(b.Manifest.DataRoot), true, "", 1});
    return out;
  }

  TempDir tmp;
  std::string store;
  std::map<std::string, InstallPlan> plans;
};

// Journals name their backups inside and in their file names: a journal
// that cannot be read now, or one set aside, still keeps its backup.
TEST_F(PruneStore, JournalsNameTheirBackupsAlsoWhenUnreadable) {
  EXPECT_EQ(*backupsNamedByJournals(store), std::set<std::string>{});
  const std::string journals = journalsRoot(store);
  testsupport::writeFile(path::join(journals, "0123abcd_20260101_000000.000_BeforeInstall.json"), "{cut");
  testsupport::writeFile(path::join(journals, "0123abcd_20260102_000000.000_BeforeRestore.json.unusable_x"), "");
  testsupport::writeFile(path::join(journals, "notes.txt"), "");
  EXPECT_EQ(*backupsNamedByJournals(store),
            (std::set<std::string>{"20260101_000000.000_BeforeInstall", "20260102_000000.000_BeforeRestore"}));
  // An earlier version's journal names its backup by path; one that cannot
  // be read stops every removal.
  const std::string legacy = path::join(store, kLegacyJournalName);
  testsupport::writeFile(legacy, R"({"operation":"install","backupDir":"/old/backups/20250101_000000.000_BeforeInstall","dataRoot":"/m"})");
  EXPECT_TRUE(backupsNamedByJournals(store)->contains("20250101_000000.000_BeforeInstall"));
  testsupport::writeFile(legacy, "{");
  EXPECT_EQ(backupsNamedByJournals(store).error().message,
            "an earlier version's operation journal cannot be read, so no backup is removed: " + legacy);
}

TEST_F(PruneStore, RemoveBackupTakesTheWholeFolderAndRefusesOtherNames) {
  const std::string label = backup("A", "one");
  auto removed = RemoveBackup(store, label);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(platform::stat(path::join(path::join(store, "backups"), label)));
  EXPECT_TRUE(ListBackups(store)->empty());
  for (std::string_view bad : {"", "..", "../store", "a/b"}) {
    EXPECT_EQ(RemoveBackup(store, bad).error().message, "not a backup folder name: " + std::string(bad));
  }
}

#ifndef _WIN32
// A prune killed at every removal: the backups it keeps stay listed and
// whole, and no backup that was partly removed is listed or found as the
// newest of its target; what is listed is exactly as it was made.
TEST_F(PruneStore, KilledAtEveryRemovalLeavesNoHalfRemovedBackupInUse) {
  const std::string backups = path::join(store, "backups");
  for (const char* bytes : {"one", "two", "three", "four"}) {
    // A file made after the marker, whose name sorts first: the removal
    // may not count on the order a folder lists its names in.
    testsupport::writeFile(path::join(path::join(backups, backup("A", bytes)), "AAA_note.txt"), bytes);
  }
  backup("B", "other");
  const testsupport::Tree whole = testsupport::readTree(backups);
  const auto found = candidates();
  const auto decisions = decidePrune(found, {}, {}, {1, false});
  std::set<std::string> kept;
  for (const auto& d : decisions) {
    if (!d.remove()) kept.insert(d.backup->Label);
  }
  ASSERT_EQ(kept.size(), 2u);

  bool finished = false;
  for (int n = 1; !finished && n < 200; ++n) {
    testsupport::removeTree(backups);
    for (const auto& [rel, bytes] : whole) testsupport::writeFile(path::joinRel(backups, rel), bytes);
    pid_t pid = fork();
    if (pid == 0) {
      int seen = 0;
      platform::setFaultHook([&](platform::FsOp o, std::string_view) -> std::optional<Error> {
        if (o == platform::FsOp::Remove && ++seen == n) _exit(42);
        return std::nullopt;
      });
      for (const auto& d : decisions) {
        if (d.remove() && !RemoveBackup(store, d.backup->Label)) _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 42 || WEXITSTATUS(status) == 0)) << n;
    finished = WEXITSTATUS(status) == 0;

    auto listed = ListBackups(store);
    ASSERT_TRUE(listed);
    std::set<std::string> labels;
    for (const auto& b : *listed) {
      labels.insert(b.Label);
      // Listed means untouched: every file of the folder as it was made.
      const std::string prefix = b.Label + "/";
      testsupport::Tree was, now = testsupport::readTree(b.Dir);
      for (const auto& [rel, bytes] : whole) {
        if (rel.starts_with(prefix)) was[rel.substr(prefix.size())] = bytes;
      }
      EXPECT_EQ(testsupport::treeDiff(was, now), "") << "killed at removal " << n << ": " << b.Label;
    }
    for (const auto& k : kept) EXPECT_TRUE(labels.contains(k)) << "killed at removal " << n << ": " << k;
    // A folder left half removed no longer claims to be complete: nothing
    // that reads only the marker and the manifest takes it for a backup.
    for (const auto& e : platform::listDir(backups).value_or(std::vector<platform::DirEntry>{})) {
      if (labels.contains(e.name)) continue;
      EXPECT_FALSE(platform::stat(path::join(path::join(backups, e.name), kCompleteMarker)))
          << "killed at removal " << n << ": " << e.name;
    }
    // The newest of a target is found without checking copies: it must
    // never be one whose copies are going.
    for (const char* target : {"A", "B"}) {
      auto newest = NewestBackupOf(store, plans[target].DataRoot);
      ASSERT_TRUE(newest) << target;
      EXPECT_TRUE(labels.contains(newest->Label)) << "killed at removal " << n << ": " << newest->Label;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(ListBackups(store)->size(), kept.size());
}
#endif

}  // namespace
