// vorn-arrow's verbs run in this process on real temporary folders: the
// sample payload beside a store, and game-like targets. Each install is also
// made the window's way into a twin target, and the two must agree byte for
// byte.
#include "cli/verbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "cli/cli_fixture.h"
#include "cli/store.h"
#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
#include "frontend/operation.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/install_fixture.h"
#include "support/lock_holder.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
using namespace clitest;

// What the window does for the same inputs, into a twin of the target with a
// store of its own: Check, the preflight, Yes, the install transaction.
Tree windowInstall(const std::string& source, const std::string& store, const std::string& modRoot,
                   const InstallOptions& options) {
  // The fingerprint taken by the check goes on into both the preflight and the transaction, so the
  // whole run is tied to the source as it was at this point. Failures are noted with EXPECT
  // because an ASSERT returns without a value and cannot be used in a function that returns a
  // Tree.
  auto checked = app::checkSource(source);
  EXPECT_TRUE(checked.ok) << checked.message;
  auto planned = app::preflightInstall({source, store, modRoot, checked.fp, options});
  EXPECT_TRUE(planned.ok) << planned.message;
  // The plan is dereferenced below, so a refused preflight has to leave here. The empty tree then
  // differs from the real target too, and the caller's comparison fails as well.
  if (!planned.ok) return {};
  // The callback fills this in and the line after the call reads it, which relies on
  // performInstall having run the callback before it returns.
  app::asyncResult outcome;
  performInstall(*planned.plan, *checked.fp, {source, store},
                 [&](InstallResult r) { outcome = app::installOutcome(std::move(r)); });
  EXPECT_TRUE(outcome.ok) << outcome.message;
  // The caller names the mod folder; the data folder inside it is the one the preflight found, so
  // the tree is read from the plan and not from modRoot.
  return readTree(planned.plan->DataRoot);
}

// A backup as bytes, apart from what must differ between two runs: when it
// was made and which folder it names.
Tree backupContent(const std::string& dir) {
  // The tree starts with the copied files alone; the manifest cannot be compared as raw bytes and
  // is added below in a neutral form.
  Tree t = readTree(path::join(dir, "files"));
  auto manifest = decodeManifest(testsupport::readFile(path::join(dir, "manifest.json")));
  EXPECT_TRUE(manifest.has_value());
  if (manifest) {
    // Blanking the two fields and encoding the manifest again keeps the rest of it in the
    // comparison, such as the entries with their paths and hashes. A new field that differs from
    // run to run would have to be cleared here too.
    manifest->CreatedAt.clear();
    manifest->DataRoot.clear();
    // Stored as one more entry of the tree, so that a single treeDiff covers both the copies and
    // the record of them.
    t["(manifest)"] = encodeManifest(*manifest);
  }
  return t;
}

// The same payload is checked twice over, first whole and then with one file damaged, each time as
// text and as JSON, so that both forms are held to the same verdict.
TEST_F(Cli, CheckPrintsTheFingerprintAndRefusesADamagedSourceWithAFailureLog) {
  Ran text = run({"check"});
  EXPECT_EQ(text.exit, kExitDone) << text.err;
  EXPECT_NE(text.out.find("fingerprint: 31 files, sha256 "), std::string::npos) << text.out;
  EXPECT_TRUE(text.out.ends_with("[OK] installation source checked\n")) << text.out;
  EXPECT_EQ(text.err, "");

  Parsed ok = json({"check"});
  EXPECT_EQ(ok.text("result"), "done");
  EXPECT_EQ(ok.text("message"), "installation source checked");
  EXPECT_EQ(int64Of(member(member(ok.doc, "fingerprint"), "files")), 31);
  // A SHA-256 is 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(strOf(member(member(ok.doc, "fingerprint"), "sha256")).size(), 64u);
  EXPECT_FALSE(ok.list("logs").empty());

  // The first contract file is overwritten with JSON that breaks off inside an array. The failure
  // therefore has one known cause, and rel can be looked for in the error text.
  const std::string rel(sharedJSONContract[0].Path);
  testsupport::writeFile(path::joinRel(path::join(app_, "data"), rel), "{ \"entities\": [ ");
  Ran bad = run({"check"});
  EXPECT_EQ(bad.exit, kExitRefused);
  // A refusal leaves standard output empty, so a script that reads it gets no half result; the
  // reason goes to standard error.
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("[FAIL] ")) << bad.err;
  EXPECT_NE(bad.err.find(rel), std::string::npos) << bad.err;
  // The leading newline in the searched text makes sure that the log is named at the start of a
  // line of its own, after the reason.
  EXPECT_NE(bad.err.find("\n[log] " + path::join(app_, "logs")), std::string::npos) << bad.err;
  Parsed failed = json({"check"});
  EXPECT_EQ(failed.text("result"), "refused");
  // Reporting a path is not enough: the log named in the JSON must be on the disk.
  EXPECT_TRUE(platform::stat(failed.text("failureLog")).has_value());
}

// The plan is made with one area off, so that it has to hold deletions and cleaned files beside
// plain writes; the tree and the backup list are then compared with the state before it.
TEST_F(Cli, PlanListsWritesDeletesAndLeftFilesAndChangesNothing) {
  Parsed p = json({"plan", modRoot_, "--off", "act4-river"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_EQ(p.text("message"), "install plan ready");
  EXPECT_EQ(p.text("dataRoot"), dataRoot_);
  // With the river off its bridge files go and its presets are cleaned; the
  // other areas are written.
  std::set<std::string> writes, deletes;
  // Paths are gathered into sets, since what matters below is whether a file is in a list and not
  // where in it.
  for (const auto& w : p.list("writes")) {
    writes.insert(std::string(strOf(member(w, "path"))));
    EXPECT_GT(int64Of(member(w, "size")), 0);
  }
  for (const auto& d : p.list("deletes")) deletes.insert(std::string(strOf(member(d, "path"))));
  // The arrow assets are expected even with an area off, while the bridge files must be missing
  // from the writes, because the river is the area that was switched off.
  for (auto rel : ownedArrowAssets) EXPECT_TRUE(writes.contains(std::string(rel))) << rel;
  for (auto rel : ownedBridgeFiles) EXPECT_FALSE(writes.contains(std::string(rel))) << rel;
  // A check by number: writes, deletes and left files together must be at least as many as the
  // contract's files, so a plan that passes over contract files without a word comes out too
  // short.
  EXPECT_EQ(writes.size() + deletes.size() + p.list("left").size() >= allContractFiles().size(), true);
  EXPECT_FALSE(p.list("logs").empty());
  // Compared with the tree the fixture read at the start: a plan may neither touch the mod nor
  // leave a backup.
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_TRUE(backups().empty());

  Ran text = run({"plan", modRoot_});
  EXPECT_EQ(text.exit, kExitDone);
  EXPECT_NE(text.out.find("target: " + dataRoot_ + "\n"), std::string::npos);
  EXPECT_NE(text.out.find("write  "), std::string::npos);
}

// Every switch on, and then two off, as the window's driver does: each time
// the target and the backup match what the window makes of the same inputs.
TEST_F(Cli, InstallMatchesTheWindowByteForByte) {
  // The twin has a store of its own, so that its backup list holds nothing but what the window's
  // way made.
  const std::string twinStore = tmp_.at("twin");
  ASSERT_TRUE(platform::createDirectories(twinStore));
  const std::string twinMod = tmp_.at("twin mod");
  testsupport::makeGameTarget(path::join(path::join(twinMod, "My Mod.mpq"), "data"));
  struct Step {
    const char* name;
    std::vector<std::string> off;
  };
  // Neither target is reset between the steps. The second step therefore meets a mod with every
  // area already installed and has to deal with two that are now off, and the third does the same
  // for the rest. A difference in how old installs are cleaned up shows here and not in a first
  // install.
  const Step steps[] = {{"all on", {}},
                        {"two off", {"act1-catacombs", "act5-worldstone"}},
                        {"all off", {"act1-catacombs", "act3-durance", "act4-river", "act5-halls", "act5-worldstone"}}};
  for (const auto& s : steps) {
    std::vector<std::string> args{"install", modRoot_, "--yes"};
    InstallOptions options = InstallOptions::allOn();
    // Each area name is used twice: as an --off argument for the program, and through the member
    // pointer in kAreas to clear the matching switch for the window. If the two fell out of step,
    // the trees would differ for a reason that lies in the test.
    for (const auto& area : s.off) {
      args.insert(args.end(), {"--off", area});
      for (const auto& a : kAreas) {
        if (a.name == area) options.*(a.field) = false;
      }
    }
    Parsed p = json(args);
    ASSERT_EQ(exitOf(p), kExitDone) << s.name << ": " << p.text("message");
    EXPECT_EQ(p.text("message"), "installed: the glowing arrows are merged into the mod");
    const std::string backup = p.text("backup");
    // The backup must sit directly in the store's backups folder, which is where its base name can
    // serve as a label.
    EXPECT_EQ(path::dir(backup), path::join(app_, "backups")) << backup;

    Tree window = windowInstall(path::join(app_, "data"), twinStore, twinMod, options);
    EXPECT_EQ(treeDiff(window, readTree(dataRoot_)), "") << s.name;
    // The front entry is taken as the backup just made, which relies on the list being newest
    // first; by the third step the twin store holds those of the earlier steps as well.
    auto twinBackups = ListBackups(twinStore);
    ASSERT_TRUE(twinBackups && !twinBackups->empty());
    // Equal targets are not enough: the backups must match too, or a restore after one way in
    // would give something else than after the other.
    EXPECT_EQ(treeDiff(backupContent(twinBackups->front().Dir), backupContent(backup)), "") << s.name;
  }
  // A journal that stayed behind would make the next run treat a finished install as cut off.
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());
}

// Both refusals come before the yes, so that one look at the tree and the backup list covers the
// two of them while the mod is still untouched.
TEST_F(Cli, InstallAsksOnATerminalAndRefusesWithoutOne) {
  // No at the confirmation.
  Ran no = run({"install", modRoot_}, false);
  EXPECT_EQ(no.exit, kExitRefused);
  ASSERT_EQ(no.questions.size(), 1u);
  // The question is compared whole: with no cut-off operation waiting for the target, nothing may
  // be put in front of the plain text.
  EXPECT_EQ(no.questions[0], planQuestion(Language::English, dataRoot_));
  EXPECT_NE(no.err.find("[FAIL] install cancelled; nothing was changed\n"), std::string::npos) << no.err;
  // No terminal and no --yes.
  Parsed none = json({"install", modRoot_});
  EXPECT_EQ(exitOf(none), kExitRefused);
  EXPECT_EQ(none.text("message"),
            "no terminal to confirm on; nothing was changed (confirm the install with --yes)");
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_TRUE(backups().empty());
  // Yes on the terminal installs.
  Ran yes = run({"install", modRoot_}, true);
  EXPECT_EQ(yes.exit, kExitDone) << yes.err;
  EXPECT_EQ(backups().size(), 1u);
}

// A real install comes first, because two of the cases need the label of an existing backup. The
// state to be kept is therefore the installed tree and not the fixture's before_.
TEST_F(Cli, RefusalsBeforeAnyChange) {
  const std::string file = tmp_.at("a file");
  testsupport::writeFile(file, "x");
  const std::string other = tmp_.at("Other/Other.mpq/data");
  testsupport::makeGameTarget(other);
  ASSERT_EQ(json({"install", modRoot_, "--yes"}).text("result"), "done");
  const std::string label = backups().front().Label;
  const Tree installed = readTree(dataRoot_);

  // message is the exact text expected; left empty, as for the missing target, it asks merely that
  // some message is given.
  struct Case {
    const char* description;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"target is a file", {"install", file, "--yes"}, "target is not a folder"},
      {"target is missing", {"plan", tmp_.at("nowhere")}, ""},
      {"source is the target", {"install", path::join(app_, "data"), "--yes"},
       "the installation source's data and the target's data are the same folder; with the release "
       "ZIP's data copied straight over the target's, a safe merge cannot be promised"},
      {"unknown backup", {"restore", "20000101_000000.000_BeforeInstall", "--target", modRoot_, "--yes"},
       "backup not found: 20000101_000000.000_BeforeInstall"},
      {"backup of another target", {"restore", label, "--target", other, "--yes"},
       "the chosen backup was made of another target"},
      {"restore without a terminal", {"restore", label, "--target", modRoot_},
       "no terminal to confirm on; nothing was changed (confirm the restore with --yes)"},
      {"backups of a target that is a file", {"backups", "--target", file}, "target is not a folder"},
  };
  for (const auto& c : cases) {
    Parsed p = json(c.args);
    EXPECT_EQ(exitOf(p), kExitRefused) << c.description;
    EXPECT_EQ(p.text("result"), "refused") << c.description;
    if (!c.message.empty()) {
      EXPECT_EQ(p.text("message"), c.message) << c.description;
    }
    EXPECT_FALSE(p.text("message").empty()) << c.description;
  }
  // Checked once after all the cases, since none of them may change anything; the one backup left
  // is that of the install at the top.
  EXPECT_EQ(treeDiff(installed, readTree(dataRoot_)), "");
  EXPECT_EQ(backups().size(), 1u);
}

// Both turns install into the same mod, the second over the first, and both have to end as done,
// so that missing progress lines cannot be put down to a run that stopped early.
TEST_F(Cli, ProgressShowsOnTheTerminalLineAndNeverWithJson) {
  for (bool withJson : {false, true}) {
    std::vector<std::string> lines;
    // The ask callback is left empty, which is why --yes is given; the last callback collects the
    // progress lines.
    Console console{[](std::string_view) {}, [](std::string_view) {}, {},
                    [&](std::string_view l) { lines.emplace_back(l); }};
    std::vector<std::string> args{"install", modRoot_, "--yes"};
    if (withJson) args.push_back("--json");
    ASSERT_EQ(runProgram(args, app_, console), kExitDone);
    // With --json the line stays quiet altogether, so there are no stages to look for and the rest
    // of the loop is passed over.
    if (withJson) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    for (const char* stage : {"hashing the source...", "planning the merge...",
                              "backing up, writing and verifying..."}) {
      // Each stage has to turn up somewhere in the list; neither their order nor what else is
      // shown between them is fixed here.
      EXPECT_NE(std::find(lines.begin(), lines.end(), stage), lines.end()) << stage;
    }
    ASSERT_FALSE(lines.empty());
    // An empty line is what wipes the terminal line. Coming last, it keeps the final stage text
    // from standing in front of the result.
    EXPECT_EQ(lines.back(), "") << "cleared before the outcome";
  }
}

// The version alone on standard output, or as JSON; nothing is read or made.
TEST_F(Cli, VersionPrintsOnlyTheVersion) {
  Ran text = run({"--version"});
  EXPECT_EQ(text.exit, kExitDone);
  EXPECT_EQ(text.out, "vorn-arrow 1.1.1\n");
  EXPECT_EQ(text.err, "");
  // --version wins over a verb given with it: the answer carries the verb \"version\", and the
  // install that was also named must not run, which the tree check below confirms.
  Parsed p = json({"install", modRoot_, "--version"});
  EXPECT_EQ(exitOf(p), kExitDone);
  EXPECT_EQ(p.text("version"), "1.1.1");
  EXPECT_EQ(p.text("verb"), "version");
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  // Not even an empty backups folder may be made in the store just for asking the version.
  EXPECT_FALSE(platform::stat(path::join(app_, "backups")));
}

// Wrong usage has a code of its own, 64, so that a script can tell a mistyped command from a
// refusal, which is 1.
TEST_F(Cli, UsageErrorsExitWith64InTextAndJson) {
  Ran text = run({"instal", modRoot_});
  EXPECT_EQ(text.exit, kExitUsage);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "[FAIL] unknown verb: instal\nTry 'vorn-arrow --help'.\n");
  // Here the verb is right and the area is not; the mistake must be found while the arguments are
  // read, and in JSON it is a result of the kind \"usage\".
  Parsed p = json({"install", modRoot_, "--off", "act9"});
  EXPECT_EQ(exitOf(p), kExitUsage);
  EXPECT_EQ(p.text("result"), "usage");
  EXPECT_EQ(p.text("message"), "unknown area: act9");
  Ran help = run({"--help"});
  EXPECT_EQ(help.exit, kExitDone);
  // The store folder is passed to helpText because the help names the default store; here that is
  // app_.
  EXPECT_EQ(help.out, helpText(Language::English, app_));
  // Both ways of asking for a verb's help must give the very same text.
  for (auto args : {std::vector<std::string>{"help", "restore"}, std::vector<std::string>{"restore", "--help"}}) {
    Ran one = run(args);
    EXPECT_EQ(one.exit, kExitDone);
    EXPECT_EQ(one.out, verbHelpText(Language::English, "restore")) << args[0];
  }
}

// Each lock is held in a block of its own, so that the first is let go before the second is taken
// and every refusal has one possible cause.
TEST_F(Cli, LocksHeldByAnotherProcessRefuse) {
  {
    // This lock belongs to the one target, by its data folder; the family lock in the next block
    // stands for an installer at work on any target.
    testsupport::LockHolder holder(targetLockName(dataRoot_));
    ASSERT_EQ(holder.error(), "");
    Parsed p = json({"install", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitRefused);
    EXPECT_EQ(p.text("message"), platform::kLockHeldMessage);
  }
  {
    testsupport::LockHolder window(app::kInstallerFamilyLock);
    ASSERT_EQ(window.error(), "");
    for (auto args : {std::vector<std::string>{"install", modRoot_, "--yes"},
                      std::vector<std::string>{"recover", "--yes"},
                      std::vector<std::string>{"recover", "--forget", "0123456789abcdef_x.json"}}) {
      // No journal of the name given to --forget exists here. Getting the lock message instead of
      // \"no such operation journal\" shows that the lock is taken before the journal is looked
      // for.
      Parsed p = json(args);
      EXPECT_EQ(exitOf(p), kExitRefused) << args[0];
      EXPECT_EQ(p.text("message"), platform::kLockHeldMessage) << args[0];
    }
    // Reading needs no lock.
    EXPECT_EQ(exitOf(json({"backups"})), kExitDone);
  }
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_TRUE(backups().empty());
}

// The source is hashed before the question, and the answer may take any length of time, so the
// files have to be checked again after a yes. Without that the install would write bytes that
// nobody checked.
TEST_F(Cli, SourceChangedWhileTheConfirmationIsOpenIsRefused) {
  const std::string payload = path::joinRel(path::join(app_, "data"), ownedArrowAssets[1]);
  // The last argument runs while the question is open. It adds one byte to a payload file and then
  // the answer is yes, so the refusal can come from the second check alone.
  Parsed p = json({"install", modRoot_}, true,
                  [&] { testsupport::writeFile(payload, testsupport::readFile(payload) + "x"); });
  EXPECT_EQ(exitOf(p), kExitRefused);
  EXPECT_EQ(p.text("message"),
            "source changed after check; run Check again: " + std::string(ownedArrowAssets[1]));
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  // The change is noticed before the backup is made, so the refusal leaves no backup behind.
  EXPECT_TRUE(backups().empty());
}

// Failures after the first change, injected at the platform's seam: a write
// that fails is rolled back (2); when the rollback fails too the target is
// mixed and the message names the backup (3).
TEST_F(Cli, FailedWritesRollBackOrReportAMixedTargetWithItsBackup) {
  // A single file of the payload is made to fail, which leaves the rollback free to work on the
  // others.
  const std::string victim = path::joinRel(dataRoot_, ownedArrowAssets[3]);
  {
    testsupport::FaultGuard guard(
        testsupport::failOn(platform::FsOp::Rename, victim, Error{"disk says no"}));
    Parsed p = json({"install", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitRolledBack);
    EXPECT_EQ(p.text("result"), "rolled-back");
    EXPECT_EQ(p.text("message"), "install failed and was rolled back from its BeforeInstall backup");
    EXPECT_TRUE(platform::stat(p.text("failureLog")).has_value());
  }
  // With false as its second argument readTree leaves the installer's side files out, so this
  // compares the mod's own files.
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_, false)), "");
  {
    // Every change under the target fails once the first write has landed.
    bool landed = false;
    // Traced: the first rename under the target sets landed and goes through; the next rename,
    // write or removal there fails, and so does each one the rollback tries. That gives exit 3.
    // Paths outside the target are let through at the top, so the backup and the journal are still
    // written.
    testsupport::FaultGuard guard([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      if (!p.starts_with(dataRoot_)) return std::nullopt;
      if (op == platform::FsOp::Rename && !landed) {
        landed = true;
        return std::nullopt;
      }
      // Reads are not made to fail, so the program can still look at what is in the target; it
      // just cannot change it any more.
      if (landed && (op == platform::FsOp::Rename || op == platform::FsOp::Write ||
                     op == platform::FsOp::Remove)) {
        return Error{"disk says no"};
      }
      return std::nullopt;
    });
    Parsed p = json({"install", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitMixed);
    EXPECT_EQ(p.text("result"), "rollback-failed");
    EXPECT_EQ(p.text("message"),
              "install failed and so did its rollback; the backup and the logs are kept (backup: " +
                  p.text("backup") + ")");
    // With the target mixed, the backup is the way back, so its path must be given and must lie in
    // this store.
    EXPECT_EQ(path::dir(p.text("backup")), path::join(app_, "backups"));
  }
}

// A target folder deleted after an install left it mixed: recover names the
// journal at every run and leaves it; recover --forget ends it, and only a
// journal of this store.
TEST_F(Cli, RecoverForgetEndsTheJournalOfATargetFolderThatIsGone) {
  installLeftMixed();
  ASSERT_EQ(testsupport::journalFiles(app_).size(), 1u);
  // The journal is known by its file name and by its full path; the test uses the name for the
  // first forget and the path for the second.
  const std::string name = testsupport::journalFiles(app_)[0];
  const std::string journal = path::join(journalsRoot(app_), name);
  testsupport::removeTree(modRoot_);
  expectOneStuck("[recover] the target folder of a cut-off operation is gone; its journal is kept: " + dataRoot_ +
                 " (" + journal + ")");

  // The manifest is a real file inside the same store, but no journal. Since forgetting removes
  // the file, a path taken on trust would cost the backup its manifest, hence the check that it is
  // still there.
  const std::string manifest = path::join(backups()[0].Dir, "manifest.json");
  Parsed wrong = json({"recover", "--forget", manifest});
  EXPECT_EQ(exitOf(wrong), kExitRefused);
  EXPECT_EQ(wrong.text("message"), "not an operation journal of this store: " + manifest);
  EXPECT_TRUE(platform::stat(manifest).has_value());

  Ran forgot = run({"recover", "--forget", name});
  EXPECT_EQ(forgot.exit, kExitDone) << forgot.err;
  EXPECT_EQ(forgot.out, "[OK] operation journal forgotten (its backup stays in the list): " + journal + "\n");
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());
  EXPECT_EQ(backups().size(), 1u);
  // With the journal gone, recover has nothing left to name and its log is empty.
  EXPECT_EQ(json({"recover"}).list("logs").size(), 0u);

  // A second forget is refused with a message of its own, so a wrong or already ended name is not
  // reported as a success.
  Parsed again = json({"recover", "--forget", journal});
  EXPECT_EQ(exitOf(again), kExitRefused);
  EXPECT_EQ(again.text("message"), "no such operation journal: " + journal);
}

// A backup shown missing cannot put a cut-off install back: recover says so
// and exits 1, every verb that reads the target names it with the way to
// end it, and forget ends it.
TEST_F(Cli, AJournalWhoseBackupIsGoneIsNamedUntilForgotten) {
  installLeftMixed();
  ASSERT_EQ(testsupport::journalFiles(app_).size(), 1u);
  const std::string name = testsupport::journalFiles(app_)[0];
  const std::string journal = path::join(journalsRoot(app_), name);
  // Kept before the folder is removed, since the messages below must still name a backup that can
  // no longer be listed.
  const std::string backup = backups()[0].Dir;
  testsupport::removeTree(backup);
  expectOneStuck("[recover] the backup of a cut-off operation is missing or damaged, so nothing can put it back; "
                 "the target may be mixed and the journal is kept (`vorn-arrow recover --forget JOURNAL` ends it): " +
                 dataRoot_ + " (" + journal + "): backup is missing");
  // The journal is given by its name in the advice, so the command can be typed as it stands; plan
  // and status must both say it.
  for (const char* verb : {"plan", "status"}) {
    SCOPED_TRACE(verb);
    Parsed looked = json({verb, modRoot_});
    ASSERT_EQ(looked.list("cutOff").size(), 1u);
    EXPECT_EQ(strOf(member(looked.list("cutOff")[0], "message")),
              "a cut-off install waits for this target, but its backup " + path::base(backup) +
                  " cannot put it back (backup is missing), so the target may be mixed; `vorn-arrow recover "
                  "--forget " + name + "` ends the journal");
  }
  Ran forgot = run({"recover", "--forget", name});
  EXPECT_EQ(forgot.exit, kExitDone) << forgot.err;
  // Once forgotten, the cut-off install no longer holds recover at exit 1: it ends with 0 and
  // finds nothing to do.
  Parsed after = json({"recover"});
  EXPECT_EQ(exitOf(after), kExitDone);
  EXPECT_EQ(after.text("message"), "no operation was cut off");
}

// The earlier version's single journal is named by the verbs that read its
// target, counted by recover, and ended by its name or its path.
TEST_F(Cli, TheEarlierVersionsJournalIsNamedCountedAndForgotten) {
  installLeftMixed();
  const std::string backup = backups()[0].Dir;
  // The install just left mixed wrote a journal in today's form. It is removed with its folder so
  // that the one written by hand below is the sole trace of the cut-off run.
  testsupport::removeTree(journalsRoot(app_));
  const std::string legacy = path::join(app_, kLegacyJournalName);
  // The older form is written out by hand with three fields. The paths go through quoteJSON
  // because a Windows path holds backslashes, which would break the JSON if put in as they are.
  const std::string text = "{\"operation\": \"install\", \"backupDir\": " + quoteJSON(backup) +
                           ", \"dataRoot\": " + quoteJSON(dataRoot_) + "}\n";
  for (const std::string& given : {std::string(kLegacyJournalName), legacy}) {
    SCOPED_TRACE(given);
    // Written anew in each turn, because the forget at the end of the turn before removed it.
    testsupport::writeFile(legacy, text);
    Parsed planned = json({"plan", modRoot_});
    ASSERT_EQ(planned.list("cutOff").size(), 1u);
    EXPECT_EQ(strOf(member(planned.list("cutOff")[0], "journal")), legacy);
    EXPECT_EQ(strOf(member(planned.list("cutOff")[0], "backup")), path::base(backup));

    // The mod is moved away and not deleted: the folder has to be gone for recover to be stuck,
    // yet back again for the plan at the start of the next turn.
    const std::string away = tmp_.at("away");
    ASSERT_TRUE(platform::renameReplace(modRoot_, away));
    expectOneStuck("[recover] the target folder of a cut-off operation is gone; its journal is kept: " + dataRoot_ +
                   " (" + legacy + ")");
    Ran forgot = run({"recover", "--forget", given});
    EXPECT_EQ(forgot.exit, kExitDone) << forgot.err;
    EXPECT_FALSE(platform::stat(legacy));
    EXPECT_EQ(json({"recover"}).text("message"), "no operation was cut off");
    ASSERT_TRUE(platform::renameReplace(away, modRoot_));
  }
}

// A failure before the first change to the target (a folder it may not
// write, found before the backup; a full disk; a file another program holds,
// which can be neither moved aside nor read) leaves the target as before: 2,
// as after a rollback, with a message that says nothing changed; never 3
// "rollback failed", and no journal, backup or temporary file stays.
TEST_F(Cli, AnInstallThatFailsBeforeItsFirstChangeExitsTwo) {
  // Builds a hook that fails one kind of operation for every path under the target. The store lies
  // elsewhere, so the backup and the journal can be written as usual.
  auto failUnder = [&](platform::FsOp failing, const char* cause) -> platform::FaultHook {
    return [=, this](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      if (op == failing && p.starts_with(dataRoot_)) return Error{cause};
      return std::nullopt;
    };
  };
  // The plan is made from the same source, target and switches as the install will use, so its
  // first write is the file the program comes to first.
  const std::string first =
      path::joinRel(dataRoot_, testsupport::planFor(path::join(app_, "data"), dataRoot_, InstallOptions::allOn())
                                   .Writes.front()
                                   .Rel);
  const struct {
    const char* name;
    platform::FaultHook fault;
    std::string cause;  // the message's end
  } cases[] = {
      {"a folder it may not write", failUnder(platform::FsOp::Write, "permission denied"), "permission denied)"},
      {"a full disk", failUnder(platform::FsOp::Flush, "no space left on device"), "no space left on device"},
      // Taken by the program once the snapshot was checked.
      {"a file held by another program",
       [&, held = std::make_shared<bool>(false)](platform::FsOp op, std::string_view p) -> std::optional<Error> {
         // Traced: reads of the file for the snapshot go through while held is false. When the
         // program renames it to its side name, held turns true and the next test fails that same
         // rename; from then on reading the file fails too. The flag is shared through a pointer,
         // so copies of the hook see one state.
         if (op == platform::FsOp::Rename && p == first + ".tql_installer_old") *held = true;
         if (*held && (op == platform::FsOp::Rename || op == platform::FsOp::Read) && p.starts_with(first)) {
           return Error{"sharing violation"};
         }
         return std::nullopt;
       },
       "sharing violation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block, so that the fault is lifted before the checks below look at the
    // folders.
    Parsed p;
    {
      testsupport::FaultGuard guard(c.fault);
      p = json({"install", modRoot_, "--yes"});
    }
    // Exit 2 promises that the target is as it was before, whether by a rollback or because
    // nothing had been written yet; the message and \"changed\" tell the two apart.
    EXPECT_EQ(exitOf(p), kExitRolledBack);
    EXPECT_TRUE(p.text("message").starts_with("install failed; the target folder was not changed: ")) << p.text("message");
    EXPECT_TRUE(p.text("message").ends_with(c.cause)) << p.text("message");
    // A backup that was made for an install that changed nothing is of no use, so none is named
    // and none stays in the list.
    EXPECT_EQ(p.text("backup"), "");
    // The type is checked beside the value: \"changed\" has to be there as a JSON boolean.
    EXPECT_EQ(member(p.doc, "changed").kind(), Kind::Bool);
    EXPECT_FALSE(member(p.doc, "changed").boolValue());
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(platform::stat(p.text("failureLog")).has_value());
    EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "") << "side files included";
    EXPECT_EQ(testsupport::journalFiles(app_), std::vector<std::string>{});
  }
  // A restore likewise, into a target installed since its backup.
  ASSERT_EQ(json({"install", modRoot_, "--yes"}).text("result"), "done");
  const Tree installed = readTree(dataRoot_);
  // There is a single backup at this point, the one made by the install just above.
  const std::string label = backups().back().Label;
  {
    testsupport::FaultGuard guard([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      // Refusing every write under the target makes the restore stop at its check that the folder
      // can be written, which comes before the BeforeRestore backup.
      if (op == platform::FsOp::Write && p.starts_with(dataRoot_)) return Error{"permission denied"};
      return std::nullopt;
    });
    Parsed p = json({"restore", label, "--target", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitRolledBack);
    EXPECT_TRUE(p.text("message").starts_with(
        "restore failed; the target folder was not changed: target folder cannot be written: "))
        << p.text("message");
    EXPECT_EQ(backups().size(), 1u) << "the install's alone: no BeforeRestore backup";
    EXPECT_EQ(treeDiff(installed, readTree(dataRoot_)), "") << "side files included";
    EXPECT_EQ(testsupport::journalFiles(app_), std::vector<std::string>{});
  }
  // Refused before it began (no backup made) is still 1.
  testsupport::FaultGuard guard([](platform::FsOp op, std::string_view p) -> std::optional<Error> {
    // This failure lies in the store and not in the target: the backup's manifest cannot be
    // flushed. Without a finished backup the install never starts, so the answer is 1 and not 2.
    if (op == platform::FsOp::Flush && p.ends_with("manifest.json")) return Error{"no space left on device"};
    return std::nullopt;
  });
  Parsed refused = json({"install", modRoot_, "--yes"});
  EXPECT_EQ(exitOf(refused), kExitRefused);
  EXPECT_EQ(refused.text("message"), "backup failed: no space left on device");
}

// A moved-aside original that cannot be removed once the install is done:
// done (0), the mod changed, the file named in the log; its journal stays,
// and the next look removes both, the mod left as installed.
TEST_F(Cli, ASideFileThatCannotGoIsNamedAndTheNextLookRemovesIt) {
  // The plan is made here just to learn which file is written first, and from that the side name
  // its original is moved to.
  const InstallPlan plan = testsupport::planFor(path::join(app_, "data"), dataRoot_, InstallOptions::allOn());
  const std::string old = path::joinRel(dataRoot_, plan.Writes.front().Rel) + ".tql_installer_old";
  Parsed p;
  {
    // Nothing but the removal of this one file fails. By then the new files are in place, so it
    // must not turn a finished install into a failed one.
    testsupport::FaultGuard guard(testsupport::failOn(platform::FsOp::Remove, old, {"access denied"}));
    p = json({"install", modRoot_, "--yes"});
  }
  EXPECT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_TRUE(member(p.doc, "changed").boolValue());
  std::vector<std::string> logs;
  for (const Value& l : p.list("logs")) logs.emplace_back(strOf(l));
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "[install] a side file could not be removed; the next start removes it: " + old),
            logs.end());
  // The journal has to outlive the run, since it is what leads the next look to the file left
  // behind.
  EXPECT_EQ(testsupport::journalFiles(app_).size(), 1u);
  EXPECT_TRUE(platform::stat(old));
  EXPECT_EQ(backups().size(), 1u);
  // Read without side files, as the leftover is still there. After the clean-up a full read must
  // give exactly this tree.
  const Tree installed = readTree(dataRoot_, false);

  // Recover is run without --yes and without an answer: removing a leftover of a finished install
  // needs no question and ends with 0.
  Parsed looked = json({"recover"});
  EXPECT_EQ(exitOf(looked), kExitDone) << looked.text("message");
  EXPECT_EQ(testsupport::journalFiles(app_), std::vector<std::string>{});
  EXPECT_EQ(treeDiff(installed, readTree(dataRoot_)), "") << "side files included";
  EXPECT_EQ(backups().size(), 1u);
}

// Two targets are installed so that the list filtered by --target can be told from the full one.
TEST_F(Cli, BackupsListsEachWithLabelTypeAndDataRootAndRestorePutsItBack) {
  ASSERT_EQ(json({"install", modRoot_, "--yes"}).text("result"), "done");
  const std::string other = tmp_.at("Other/Other.mpq/data");
  testsupport::makeGameTarget(other, 2);
  ASSERT_EQ(json({"install", other, "--yes"}).text("result"), "done");

  Parsed all = json({"backups"});
  ASSERT_EQ(all.list("backups").size(), 2u);
  // Worked out with the program's own size functions, so the test does not depend on how large the
  // sample files are.
  const std::string total = sizeText(backupBytes(backups()[0]) + backupBytes(backups()[1]));
  EXPECT_EQ(all.text("message"), "2 usable backup(s), " + total + " in all");
  Parsed mine = json({"backups", "--target", modRoot_});
  ASSERT_EQ(mine.list("backups").size(), 1u);
  const Value& b = mine.list("backups")[0];
  const std::string label(strOf(member(b, "label")));
  EXPECT_TRUE(label.ends_with("_BeforeInstall")) << label;
  EXPECT_EQ(strOf(member(b, "type")), "BeforeInstall");
  EXPECT_EQ(strOf(member(b, "dataRoot")), canonicalPath(dataRoot_));
  Ran text = run({"backups", "--target", modRoot_});
  // The summary comes last: each target's backups and size, then the total.
  const std::string size = sizeText(int64Of(member(b, "bytes")));
  // The whole output is compared, which also fixes the order of the lines. With one backup in the
  // list, the target's size and the total are the same number.
  EXPECT_EQ(text.out, label + " | BeforeInstall | " + canonicalPath(dataRoot_) + "\n[summary] " +
                          canonicalPath(dataRoot_) + ": 1 backup(s), " + size + "\n[OK] 1 usable backup(s), " +
                          size + " in all\n");

  // By label, then by path: each time the state before, and the state it
  // replaced kept as BeforeRestore.
  const std::string byPath(strOf(member(b, "path")));
  // Both turns restore the same install backup. By the second one the mod is already in its old
  // state, and that state is still kept as a BeforeRestore backup before anything is written.
  for (const std::string& named : {label, byPath}) {
    Parsed r = json({"restore", named, "--target", modRoot_, "--yes"});
    ASSERT_EQ(exitOf(r), kExitDone) << r.text("message");
    EXPECT_EQ(r.text("message"), "backup restored");
    EXPECT_TRUE(path::base(r.text("backup")).ends_with("_BeforeRestore")) << r.text("backup");
    EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  }
  Ran asked = run({"restore", label, "--target", modRoot_}, false);
  EXPECT_EQ(asked.exit, kExitRefused);
  // One question and no more, and a no to it counts as a refusal.
  EXPECT_EQ(asked.questions, std::vector<std::string>{restoreQuestion(Language::English)});
}

// A backup of a mod folder deleted since stays listed and usable, marked so,
// in its line, in its target's summary and in JSON.
TEST_F(Cli, BackupsMarksATargetFolderThatIsGoneAndSumsUpPerTarget) {
  const std::string other = tmp_.at("Other/Other.mpq/data");
  testsupport::makeGameTarget(other, 2);
  // The order matters below: the fixture's mod is installed into first and last, so it has two
  // backups and the newest one, with the other mod's backup between them.
  for (const std::string& target : {dataRoot_, other, dataRoot_}) {
    ASSERT_EQ(json({"install", target, "--yes"}).text("result"), "done");
  }
  testsupport::removeTree(tmp_.at("Other"));

  Parsed p = json({"backups"});
  ASSERT_EQ(p.list("backups").size(), 3u);
  int gone = 0;
  int64_t total = 0;
  for (const Value& b : p.list("backups")) {
    const bool isOther = strOf(member(b, "dataRoot")) == canonicalPath(other);
    // The mark must be on the deleted mod's backup and must be absent from the others, so both
    // values are checked.
    EXPECT_EQ(member(b, "targetGone").boolValue(), isOther);
    gone += isOther;
    total += int64Of(member(b, "bytes"));
  }
  EXPECT_EQ(gone, 1);
  const Value& summary = member(p.doc, "summary");
  EXPECT_EQ(int64Of(member(summary, "backups")), 3);
  // The summary's total has to be the sum of the sizes given with each backup.
  EXPECT_EQ(int64Of(member(summary, "bytes")), total);
  const Array* targets = asArray(member(summary, "targets"));
  ASSERT_TRUE(targets && targets->size() == 2u);
  // Newest first: this mod's second backup leads.
  EXPECT_EQ(strOf(member((*targets)[0], "dataRoot")), canonicalPath(dataRoot_));
  EXPECT_EQ(int64Of(member((*targets)[0], "backups")), 2);
  EXPECT_FALSE(member((*targets)[0], "targetGone").boolValue());
  EXPECT_EQ(int64Of(member((*targets)[1], "backups")), 1);
  EXPECT_TRUE(member((*targets)[1], "targetGone").boolValue());

  Ran text = run({"backups"});
  ASSERT_EQ(text.exit, kExitDone) << text.err;
  EXPECT_NE(text.out.find(" | " + canonicalPath(other) + " [target folder gone]\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("[summary] " + canonicalPath(other) + ": 1 backup(s), "), std::string::npos) << text.out;
  EXPECT_TRUE(text.out.ends_with(" in all\n")) << text.out;
  EXPECT_NE(text.out.find("[OK] 3 usable backup(s), " + sizeText(total) + " in all\n"), std::string::npos);

  // Still restorable, into the folder the mod lives in now; a backup whose
  // own folder is there never goes into another.
  const BackupInfo* ofOther = nullptr;
  const auto list = backups();
  for (const auto& b : list) {
    if (canonicalPath(b.Manifest.DataRoot) == canonicalPath(other)) ofOther = &b;
  }
  ASSERT_TRUE(ofOther);
  const std::string moved = tmp_.at("Moved/Other.mpq/data");
  testsupport::makeGameTarget(moved, 2);
  Ran into = run({"restore", ofOther->Label, "--target", moved, "--yes"});
  ASSERT_EQ(into.exit, kExitDone) << into.err;
  // Restoring into another folder than the backup names is unusual enough to be said on standard
  // error, with the old folder and the new one.
  EXPECT_NE(into.err.find("backup " + ofOther->Label + " was made of " + ofOther->Manifest.DataRoot +
                          ", which is gone; it is restored into " + moved),
            std::string::npos) << into.err;
  // Every entry of the manifest is checked in the new folder: a file that existed has its recorded
  // hash again, and one marked as not existing must be absent. A missing file is a valid answer of
  // readFileHash, with Exists false, and not an error.
  for (const ManifestEntry& e : ofOther->Manifest.Entries) {
    auto h = readFileHash(path::joinRel(moved, e.Rel));
    ASSERT_TRUE(h) << e.Rel;
    EXPECT_EQ(h->Exists, e.Existed) << e.Rel;
    if (e.Existed) {
      EXPECT_EQ(h->SHA256, e.SHA256) << e.Rel;
    }
  }
  // list was read before the restore, so its first entry is still the newest install backup, made
  // of the fixture's mod. That folder is there, hence the refusal.
  Parsed mine = json({"restore", list[0].Label, "--target", moved, "--yes"});
  EXPECT_EQ(exitOf(mine), kExitRefused);
  EXPECT_EQ(mine.text("message"), "the chosen backup was made of another target");
}

// Long paths: Windows needs its \\?\ form past 260 characters; Linux has no
// such limit, but the names must survive every layer either way.
TEST_F(Cli, InstallsIntoAFolderPastTwoHundredSixtyCharacters) {
  // Each level's name mixes Hangul, spaces and digits, so a layer that loses the encoding or
  // splits at a space fails here as well as one that cuts the length.
  std::string deep = tmp_.at("깊은 폴더");
  while (deep.size() < 300) deep = path::join(deep, "한글 이름과 spaces 0123456789");
  const std::string mod = path::join(deep, "Long Mod");
  testsupport::makeGameTarget(path::join(path::join(mod, "Long Mod.mpq"), "data"));
  Parsed p = json({"install", mod, "--yes"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_GT(p.text("dataRoot").size(), 260u);
  // The label is the last part of the backup's path; the restore has to find the same deep folder
  // again through it.
  Parsed r = json({"restore", path::base(p.text("backup")), "--target", mod, "--yes"});
  EXPECT_EQ(exitOf(r), kExitDone) << r.text("message");
}

// A mod made on Windows, kept in a Linux folder: its data folder and files
// spelt otherwise than the contract. The install must change the files the
// game reads rather than put a second spelling beside them.
TEST_F(Cli, LetterCaseOnDiskIsKeptAndTwoSpellingsAreRefused) {
  if (!path::kCaseSensitiveNames) GTEST_SKIP() << "the file system ignores letter case";
  const std::string mod = tmp_.at("Case Mod");
  const std::string data = tmp_.at("Case Mod/Case.mpq/Data");
  testsupport::makeGameTarget(data);
  const std::string bridge(sharedJSONContract[9].Path);  // hd/env/preset/act4/diab/bridgeN.json
  // The first six letters, \"bridge\", are cut off and put back with a capital: bridgeN.json
  // becomes BridgeN.json in the same folder.
  const std::string shouted = path::dir(bridge) + "/" + "Bridge" + path::base(bridge).substr(6);
  // The file is renamed before its top folder, because its path still goes through \"hd\"; after
  // the next line that folder is called \"HD\" and the path would lead nowhere.
  ASSERT_TRUE(platform::renameReplace(path::joinRel(data, bridge), path::joinRel(data, shouted)));
  ASSERT_TRUE(platform::renameReplace(path::join(data, "hd"), path::join(data, "HD")));
  const Tree before = readTree(data);

  // The window's way into the contract's spelling: the same bytes must land
  // under the names found.
  const std::string twinStore = tmp_.at("twin");
  ASSERT_TRUE(platform::createDirectories(twinStore));
  const std::string twinMod = tmp_.at("Twin");
  testsupport::makeGameTarget(path::join(path::join(twinMod, "Case.mpq"), "data"));
  Tree window = windowInstall(path::join(app_, "data"), twinStore, twinMod, InstallOptions::allOn());

  Parsed p = json({"install", mod, "--yes"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  // The data folder was made as \"Data\", and it must be reported in that spelling.
  EXPECT_EQ(p.text("dataRoot"), data);
  Tree after = readTree(data);
  Tree expected;
  // Turns the window's tree into what this mod should hold: the bridge file takes its capital, and
  // every path under hd/ gets HD/ in place of its first three characters. The bytes stay the same,
  // and a second spelling left beside the first would show as an extra entry.
  for (auto& [rel, bytes] : window) {
    std::string onDisk = rel == bridge ? shouted : rel;
    if (onDisk.starts_with("hd/")) onDisk = "HD/" + onDisk.substr(3);
    expected[onDisk] = bytes;
  }
  EXPECT_EQ(treeDiff(expected, after), "");
  // The backup names the files as found.
  auto manifest = decodeManifest(testsupport::readFile(path::join(p.text("backup"), "manifest.json")));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(std::any_of(manifest->Entries.begin(), manifest->Entries.end(),
                          [&](const ManifestEntry& e) { return e.Rel == "HD/" + shouted.substr(3); }));
  // The restore goes by the names in the manifest, so it has to bring back the odd spellings too.
  ASSERT_EQ(exitOf(json({"restore", path::base(p.text("backup")), "--target", mod, "--yes"})), kExitDone);
  EXPECT_EQ(treeDiff(before, readTree(data)), "");

  // Both spellings at once: which one the game reads is anyone's guess.
  const std::string lower = path::joinRel(data, "HD/" + bridge.substr(3));
  testsupport::writeFile(lower, "{}");
  const Tree two = readTree(data);
  Parsed refused = json({"install", mod, "--yes"});
  EXPECT_EQ(exitOf(refused), kExitRefused);
  EXPECT_EQ(refused.text("message"), "two names differ only in letter case: " +
                                         path::joinRel(data, "HD/" + shouted.substr(3)) + " and " + lower);
  // The refusal comes before any write, so both files stay as they are for the user to sort out.
  EXPECT_EQ(treeDiff(two, readTree(data)), "");
  EXPECT_EQ(backups().size(), 2u);  // the install's and the restore's, no new one
}

#ifndef _WIN32
// An install killed halfway (the child dies at a write, with no clean-up):
// recover lists it and refuses to act without a yes; recover --yes puts the
// target back as the window's Yes does.
TEST_F(Cli, RecoverListsAKilledInstallAndPutsItBackOnYes) {
  // The hook is set in the child and dies with it, so the runs made later in this process see no
  // fault.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int writes = 0;
    platform::setFaultHook([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      // _exit ends the process at the fifth rename without running destructors or exit handlers,
      // so no rollback or clean-up of the program gets a chance. The code 9 marks this spot: a
      // child that got through the install would end with 0.
      if (op == platform::FsOp::Rename && p.starts_with(dataRoot_) && ++writes == 5) _exit(9);
      return std::nullopt;
    });
    Console quiet{[](std::string_view) {}, [](std::string_view) {}, {}, {}};
    std::vector<std::string> args{"install", modRoot_, "--yes"};
    runProgram(args, app_, quiet);
    // The child must not return into the test runner, or the remaining tests would run twice.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  // Makes sure that the kill came after a real change. Side files are left out of the comparison,
  // as they alone would not make the target mixed.
  ASSERT_NE(treeDiff(before_, readTree(dataRoot_, false)), "");

  // No yes and no terminal: recover lists the offer, marks it as not asked and writes nothing, so
  // the same offer is still there for the runs below.
  Parsed listed = json({"recover"});
  EXPECT_EQ(exitOf(listed), kExitRefused);
  ASSERT_EQ(listed.list("offers").size(), 1u);
  const Value& offer = listed.list("offers")[0];
  EXPECT_EQ(strOf(member(offer, "operation")), "install");
  EXPECT_EQ(strOf(member(offer, "dataRoot")), dataRoot_);
  EXPECT_EQ(strOf(member(offer, "answer")), "not asked");
  EXPECT_TRUE(strOf(member(offer, "offer")).starts_with("The last install was cut off before it finished.\n"));
  Ran no = run({"recover"}, false);
  EXPECT_EQ(no.exit, kExitRefused);
  ASSERT_EQ(no.questions.size(), 1u);

  Parsed yes = json({"recover", "--yes"});
  EXPECT_EQ(exitOf(yes), kExitDone) << yes.text("message");
  ASSERT_EQ(yes.list("offers").size(), 1u);
  EXPECT_EQ(strOf(member(yes.list("offers")[0], "message")), "the cut-off install was put back as it was before");
  // The half-installed state is itself saved before it is replaced, so putting the install back
  // can be undone as well.
  EXPECT_TRUE(path::base(yes.text("backup")).ends_with("_BeforeRestore"));
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());

  Parsed again = json({"recover"});
  EXPECT_EQ(exitOf(again), kExitDone);
  EXPECT_EQ(again.text("message"), "no operation was cut off");
}
#endif

// The target changed by another program while the offer waited for its
// answer: the yes writes nothing, says so, and the offer is made again from
// what is there now.
TEST_F(Cli, RecoverWritesNothingWhenTheTargetChangedWhileAskingAndAsksAgain) {
  {
    int renames = 0;
    testsupport::FaultGuard guard([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      // Traced: the test for two comes before the count, so the second rename into place still
      // succeeds. After it every operation fails on any path, the rollback's included, and the
      // target is left mixed. Renames that move an original aside are not counted.
      if (renames >= 2) return Error{"the disk went away"};
      if (op == platform::FsOp::Rename && p.starts_with(dataRoot_) && !p.ends_with(".tql_installer_old")) {
        ++renames;
      }
      return std::nullopt;
    });
    EXPECT_EQ(run({"install", modRoot_, "--yes"}).exit, kExitMixed);
  }
  ASSERT_EQ(testsupport::journalFiles(app_).size(), 1u);
  auto journal = decodeJournal(
      testsupport::readFile(path::join(journalsRoot(app_), testsupport::journalFiles(app_)[0])));
  ASSERT_TRUE(journal && !journal->Entries.empty());
  // The file is taken from the journal, because a change to a file that the cut-off install does
  // not list need not make the offer outdated.
  const std::string edited = path::joinRel(dataRoot_, journal->Entries.back().Rel);
  int asked = 0;
  // The callback runs at each question but edits the file at the first one alone. The second offer
  // is therefore made from a target that then holds still, and its yes can go through.
  Parsed r = json({"recover"}, true, [&] {
    if (++asked == 1) testsupport::writeFile(edited, "{\"edited\": \"while the box was open\"}");
  });
  EXPECT_EQ(exitOf(r), kExitDone) << r.text("message");
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(r.list("offers").size(), 2u);
  // Both offers stay in the result, the outdated one first, so a script can see that one yes was
  // given in vain.
  EXPECT_EQ(strOf(member(r.list("offers")[0], "result")), "outdated");
  EXPECT_EQ(strOf(member(r.list("offers")[0], "message")),
            "the target or the journal changed after the offer; nothing was written. Looking again.");
  EXPECT_EQ(strOf(member(r.list("offers")[1], "message")), "the cut-off install was put back as it was before");
  // The edit made while the box was open is gone as well: the file is back as it was before the
  // install.
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());
}

}  // namespace
