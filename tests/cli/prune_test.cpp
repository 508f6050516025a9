// vorn-arrow prune and install --prune over a real store: what stays, what
// goes, a dry run that changes nothing, and every backup kept still putting
// its target back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "cli/cli_fixture.h"
#include "cli/store.h"
#include "core/files/digest.h"
#include "core/files/rel_path.h"

namespace {
using namespace clitest;
namespace fs = std::filesystem;

// Every name under root with its time and, for a file, its bytes.
std::map<std::string, std::string> bytesAndTimes(const std::string& root) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(fs::u8path(root))) {
    const std::u8string u = e.path().u8string();
    const std::string name(u.begin(), u.end());
    std::string what = std::to_string(e.last_write_time().time_since_epoch().count());
    if (e.is_regular_file()) what += " " + testsupport::readFile(name);
    seen[name] = what;
  }
  return seen;
}

class Prune : public Cli {
 protected:
  // n installs into dataRoot, each with other areas off, so each backup
  // records another state.
  void installs(const std::string& dataRoot, int n) {
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> args{"install", dataRoot, "--yes"};
      if (i % 2 == 1) args.insert(args.end(), {"--off", "act4-river"});
      ASSERT_EQ(json(args).text("result"), "done") << i;
    }
  }
  std::vector<std::string> labelsOf(const std::string& dataRoot) {
    std::vector<std::string> out;
    for (const auto& b : backups()) {
      if (sameDataRoot(b.Manifest.DataRoot, dataRoot)) out.push_back(b.Label);
    }
    return out;
  }
};

// The first install's backup holds the mod's own presets (none of the
// family's entities in them): it stays however old, beside the newest N.
TEST_F(Prune, DryRunChangesNothingAndSaysWhatWouldGo) {
  installs(dataRoot_, 3);
  const auto store = bytesAndTimes(app_);
  Parsed p = json({"prune", "--keep", "1", "--dry-run"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_TRUE(member(p.doc, "dryRun").boolValue());
  int going = 0;
  for (const Value& b : p.list("backups")) {
    going += !member(b, "keep").boolValue();
    EXPECT_FALSE(member(b, "removed").boolValue());
  }
  EXPECT_EQ(going, 1);
  EXPECT_TRUE(p.text("message").starts_with("dry run: 1 backup(s) would be removed, freeing ")) << p.text("message");
  Ran text = run({"prune", "--keep", "1", "--dry-run"});
  EXPECT_EQ(text.exit, kExitDone);
  const auto labels = labelsOf(dataRoot_);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_NE(text.out.find("keep   " + labels[0] + " | " + canonicalPath(dataRoot_)), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" | the newest of its target\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("remove " + labels[1] + " | "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("keep   " + labels[2] + " | "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" | it holds the mod's own version of a file\n"), std::string::npos) << text.out;
  // Bytes and times of every file and folder of the store, as before.
  EXPECT_EQ(bytesAndTimes(app_), store);

  // Without a terminal a prune that would remove something is confirmed
  // with --yes; answered no, nothing goes either.
  Ran noTerminal = run({"prune", "--keep", "1"});
  EXPECT_EQ(noTerminal.exit, kExitRefused);
  EXPECT_NE(noTerminal.err.find("confirm the prune with --yes"), std::string::npos) << noTerminal.err;
  Ran no = run({"prune", "--keep", "1"}, false);
  EXPECT_EQ(no.exit, kExitRefused);
  ASSERT_EQ(no.questions.size(), 1u);
  EXPECT_TRUE(no.questions[0].starts_with("Remove 1 old backup(s), ")) << no.questions[0];
  EXPECT_EQ(bytesAndTimes(app_), store);
}

// Two targets, each counted alone; the oldest of each holds the mod's own
// files; every backup kept still puts its target back exactly as its
// manifest records.
TEST_F(Prune, KeepsTheNewestOfEachTargetAndEveryKeptBackupStillRestores) {
  const std::string other = tmp_.at("Other/Other.mpq/data");
  testsupport::makeGameTarget(other, 2);
  installs(other, 1);
  installs(dataRoot_, 4);
  const auto mine = labelsOf(dataRoot_);
  const auto theirs = labelsOf(other);
  ASSERT_EQ(mine.size(), 4u);

  Parsed p = json({"prune", "--keep", "2", "--yes"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_EQ(labelsOf(dataRoot_), (std::vector<std::string>{mine[0], mine[1], mine[3]}));
  EXPECT_EQ(labelsOf(other), theirs);
  int64_t freed = 0;
  for (const Value& b : p.list("backups")) {
    if (member(b, "removed").boolValue()) freed += int64Of(member(b, "bytes"));
  }
  EXPECT_GT(freed, 0);
  EXPECT_EQ(int64Of(member(p.doc, "freedBytes")), freed);
  EXPECT_EQ(p.text("message"), "1 backup(s) removed, " + sizeText(freed) + " freed");

  // Nothing more to go: said so, and nothing changes.
  EXPECT_EQ(json({"prune", "--keep", "2", "--yes"}).text("message"), "nothing to remove; 4 backup(s) kept");

  for (const auto& b : backups()) {
    const std::string target = b.Manifest.DataRoot;
    Parsed r = json({"restore", b.Label, "--target", target, "--yes"});
    ASSERT_EQ(exitOf(r), kExitDone) << b.Label << ": " << r.text("message");
    for (const ManifestEntry& e : b.Manifest.Entries) {
      auto h = readFileHash(path::joinRel(target, e.Rel));
      ASSERT_TRUE(h) << e.Rel;
      EXPECT_EQ(h->Exists, e.Existed) << b.Label << " " << e.Rel;
      if (e.Existed) {
        EXPECT_EQ(h->SHA256, e.SHA256) << b.Label << " " << e.Rel;
      }
    }
  }
}

// Unusable backups stay until asked for: a damaged one, one cut off while it
// was made or removed (no completion marker), one whose manifest went too
// (its target unknown, so only a prune of the whole store ends it). With
// --target only that target's go; a backup a waiting journal names stays
// even unusable, since the offer to put the target back needs that folder.
TEST_F(Prune, UnusableBackupsGoOnlyWhenAskedAndNeverOneAJournalNames) {
  const std::string other = tmp_.at("Other/Other.mpq/data");
  testsupport::makeGameTarget(other, 2);
  installs(other, 2);
  installs(dataRoot_, 4);
  installLeftMixed();
  const auto mine = labelsOf(dataRoot_);  // newest first: the mixed one, then the four installs
  const auto theirs = labelsOf(other);
  ASSERT_EQ(mine.size(), 5u);
  ASSERT_EQ(theirs.size(), 2u);
  const std::string folder = path::join(app_, "backups");
  auto damage = [&](const std::string& label) {
    for (const BackupInfo& b : backups()) {
      if (b.Label != label) continue;
      for (const ManifestEntry& e : b.Manifest.Entries) {
        if (!e.Existed) continue;
        EXPECT_TRUE(platform::removeFile(path::joinRel(path::join(b.Dir, "files"), e.Rel)));
        return "backup file damaged: " + e.Rel;
      }
    }
    ADD_FAILURE() << "no copy to damage in " << label;
    return std::string();
  };
  auto unmark = [&](const std::string& label, bool manifestToo) {
    const std::string dir = path::join(folder, label);
    EXPECT_TRUE(platform::removeFile(path::join(dir, kCompleteMarker)));
    if (manifestToo) {
      EXPECT_TRUE(platform::removeFile(path::join(dir, "manifest.json")));
    }
    return std::string("backup is incomplete");
  };
  struct Row {
    std::string label, why;            // why: the reason it is unusable, "" when usable
    std::string kept, byOther, byAll;  // its reason in each prune below; "gone" once removed
  };
  const Row rows[] = {
      {mine[0], damage(mine[0]), "journal", "", "journal"},
      {mine[1], "", "newest", "", "newest"},
      {mine[2], damage(mine[2]), "unusable", "", "remove-unusable"},
      {mine[3], unmark(mine[3], false), "unusable", "", "remove-unusable"},
      {mine[4], unmark(mine[4], true), "unusable", "", "remove-unusable"},
      {theirs[0], "", "newest", "newest", "newest"},
      {theirs[1], damage(theirs[1]), "unusable", "remove-unusable", "gone"},
  };
  const auto before = bytesAndTimes(folder);
  auto decided = [&](const Parsed& p) {
    std::map<std::string, std::string> out;
    for (const Value& b : p.list("backups")) {
      const std::string label(strOf(member(b, "label")));
      out[label] = std::string(strOf(member(b, "reason")));
      EXPECT_EQ(member(b, "removed").boolValue(), out[label] == "remove-unusable") << label;
    }
    return out;
  };
  const struct {
    std::vector<std::string> args;
    std::string Row::*expected;
  } prunes[] = {
      {{"prune", "--yes"}, &Row::kept},
      {{"prune", "--unusable", "--target", other, "--yes"}, &Row::byOther},
      {{"prune", "--unusable", "--yes"}, &Row::byAll},
  };
  std::set<std::string> gone;
  for (const auto& prune : prunes) {
    Parsed p = json(prune.args);
    ASSERT_EQ(exitOf(p), kExitDone) << prune.args[1] << ": " << p.text("message");
    const auto got = decided(p);
    for (const auto& r : rows) {
      const std::string want = gone.contains(r.label) ? "gone" : r.*prune.expected;
      const auto it = got.find(r.label);
      EXPECT_EQ(it == got.end() ? (gone.contains(r.label) ? "gone" : "") : it->second, want)
          << prune.args[1] << ": " << r.label;
      if (want == "remove-unusable") gone.insert(r.label);
    }
    for (const Value& b : p.list("backups")) {
      const std::string label(strOf(member(b, "label")));
      for (const auto& r : rows) {
        if (r.label == label) {
          EXPECT_EQ(strOf(member(b, "unusable")), r.why) << label;
        }
      }
    }
    // What stays is as it was, byte for byte and time for time; what went
    // is gone whole.
    std::map<std::string, std::string> stays;
    for (const auto& [name, what] : before) {
      // The first name below the backups folder: the backup it belongs to.
      const std::string below = name.substr(folder.size() + 1);
      const std::string label = below.substr(0, below.find_first_of("/\\"));
      if (!gone.contains(label)) stays[name] = what;
    }
    const auto now = bytesAndTimes(folder);
    std::string changed;
    for (const auto& [name, what] : stays) {
      if (!now.contains(name) || now.at(name) != what) changed += " " + name;
    }
    for (const auto& [name, what] : now) {
      if (!stays.contains(name)) changed += " " + name;
    }
    EXPECT_EQ(changed, "") << prune.args[1];
  }
  EXPECT_EQ(gone.size(), 4u);
  EXPECT_EQ(labelsOf(dataRoot_), (std::vector<std::string>{mine[1]}));
  EXPECT_EQ(labelsOf(other), (std::vector<std::string>{theirs[0]}));
}

// install --prune keeps each target within bounds as it goes (the newest N
// and the first, which holds the mod's own files), and says what it removed
// beside the install.
TEST_F(Prune, InstallWithPruneBoundsTheTargetsBackups) {
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> args{"install", dataRoot_, "--yes", "--prune", "--keep", "2"};
    if (i % 2 == 1) args.insert(args.end(), {"--off", "act4-river"});
    Parsed p = json(args);
    ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
    const Value& pruned = member(p.doc, "prune");
    EXPECT_EQ(strOf(member(pruned, "result")), "done");
    EXPECT_LE(labelsOf(dataRoot_).size(), 3u) << i;
  }
  const std::string first = labelsOf(dataRoot_).back();
  EXPECT_EQ(labelsOf(dataRoot_).size(), 3u);
  Ran text = run({"install", dataRoot_, "--yes", "--prune", "--keep", "2"});
  EXPECT_EQ(text.exit, kExitDone) << text.err;
  EXPECT_NE(text.out.find("[prune] 1 backup(s) removed, "), std::string::npos) << text.out;
  EXPECT_EQ(labelsOf(dataRoot_).back(), first);
  // Without --prune every backup stays, as in the window.
  ASSERT_EQ(json({"install", dataRoot_, "--yes", "--off", "act4-river"}).text("result"), "done");
  EXPECT_EQ(labelsOf(dataRoot_).size(), 4u);
  EXPECT_EQ(run({"install", dataRoot_, "--yes", "--keep", "2"}).exit, kExitUsage);
}

}  // namespace
