// vorn-arrow as players meet it on a Steam Deck: mod folders reached through
// linked folders, folders that differ only in letter case, interrupts, and
// operations cut off by an earlier run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/cli_fixture.h"
#include "platform/console.h"
#include "core/files/rel_path.h"
#include "frontend/operation.h"
#include "support/install_fixture.h"
#include "support/link_helper.h"
#include "support/lock_holder.h"

namespace {
using namespace clitest;

// ~/.steam/steam is a link on every Deck: a mod named through a link above
// it installs into the real folder, and every result names that folder.
TEST_F(Cli, ATargetReachedThroughALinkAboveTheModInstallsIntoTheRealFolder) {
  const std::string steam = tmp_.at("steam");
  if (auto why = testsupport::makeSymlink(path::dir(modRoot_), steam); !why.empty()) GTEST_SKIP() << why;
  const std::string named = path::join(steam, path::base(modRoot_));

  Ran text = run({"plan", named});
  ASSERT_EQ(text.exit, kExitDone) << text.err;
  // A note, not the result: standard output holds only the plan.
  EXPECT_NE(text.err.find("real path: " + modRoot_ + " (reached through a link)\n"), std::string::npos)
      << text.err;
  EXPECT_EQ(text.out.find("real path: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("target: " + dataRoot_ + "\n"), std::string::npos) << text.out;

  Parsed p = json({"install", named, "--yes"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_EQ(p.text("realTarget"), modRoot_);
  EXPECT_EQ(p.text("dataRoot"), dataRoot_);
  EXPECT_NE(treeDiff(before_, readTree(dataRoot_)), "");
  auto list = backups();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(canonicalPath(list[0].Manifest.DataRoot), canonicalPath(dataRoot_));

  // The same target by either name: its backups, and a restore through the link.
  Parsed listed = json({"backups", "--target", named});
  EXPECT_EQ(listed.list("backups").size(), 1u);
  Parsed restored = json({"restore", list[0].Label, "--target", named, "--yes"});
  EXPECT_EQ(exitOf(restored), kExitDone) << restored.text("message");
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");

  // Named by its real path there is no line about a link.
  Ran direct = run({"plan", modRoot_});
  EXPECT_EQ(direct.out.find("real path: "), std::string::npos) << direct.out;
  EXPECT_EQ(direct.err.find("real path: "), std::string::npos) << direct.err;
}

// A link at or below the data folder could send the writes outside the mod:
// refused, naming the link, before anything is written or backed up.
TEST_F(Cli, LinksAtOrBelowTheDataFolderAreRefusedNamingTheLink) {
  const std::string elsewhere = tmp_.at("elsewhere");
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  struct Case {
    const char* what;
    std::string link;  // a folder of the mod replaced by a link to a copy elsewhere
  };
  const Case cases[] = {
      {"the data folder", dataRoot_},
      {"a folder inside it", path::joinRel(dataRoot_, "hd/env")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = path::join(elsewhere, c.what);
    testsupport::copyTree(c.link, copy);
    testsupport::removeTree(c.link);
    if (auto why = testsupport::makeSymlink(copy, c.link); !why.empty()) GTEST_SKIP() << why;
    const Tree outside = readTree(copy);

    Parsed p = json({"install", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitRefused);
    EXPECT_EQ(p.text("message"), "link inside the mod's data folder: " + c.link +
                                     " (it could send the writes outside the mod; nothing is written "
                                     "through a link)");
    EXPECT_EQ(treeDiff(outside, readTree(copy)), "");
    EXPECT_TRUE(platform::lstat(c.link)->isLink);
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(testsupport::journalFiles(app_).empty());

    ASSERT_TRUE(testsupport::removeSymlink(c.link));
    testsupport::copyTree(copy, c.link);
  }
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
}

// On Linux mods/MyMod and mods/mymod are two folders: two targets, each with
// its own backups, and listings name them as they are on disk.
TEST_F(Cli, FoldersThatDifferOnlyInLetterCaseAreTwoTargets) {
  if (!path::kCaseSensitiveNames) GTEST_SKIP() << "the file system ignores letter case";
  const std::string upper = tmp_.at("mods/MyMod"), lower = tmp_.at("mods/mymod");
  const std::string upperData = path::join(upper, "MyMod.mpq/data");
  const std::string lowerData = path::join(lower, "mymod.mpq/data");
  testsupport::makeGameTarget(upperData);
  testsupport::makeGameTarget(lowerData);
  const Tree lowerBefore = readTree(lowerData);

  Parsed installed = json({"install", upper, "--yes"});
  ASSERT_EQ(exitOf(installed), kExitDone) << installed.text("message");
  EXPECT_EQ(treeDiff(lowerBefore, readTree(lowerData)), "");
  const std::string label = path::base(installed.text("backup"));

  // The backups of each, as found on disk.
  Parsed ofUpper = json({"backups", "--target", upper});
  ASSERT_EQ(ofUpper.list("backups").size(), 1u);
  EXPECT_EQ(strOf(member(ofUpper.list("backups")[0], "dataRoot")), upperData);
  EXPECT_EQ(json({"backups", "--target", lower}).list("backups").size(), 0u);
  Ran listed = run({"backups"});
  EXPECT_NE(listed.out.find(" | " + upperData + "\n"), std::string::npos) << listed.out;

  // One's backup is refused for the other, which keeps its own files.
  Parsed refused = json({"restore", label, "--target", lower, "--yes"});
  EXPECT_EQ(exitOf(refused), kExitRefused);
  EXPECT_EQ(refused.text("message"), "the chosen backup was made of another target");
  EXPECT_EQ(treeDiff(lowerBefore, readTree(lowerData)), "");

  // Each has a lock and journals of its own: installs into both go through.
  Parsed second = json({"install", lower, "--yes"});
  EXPECT_EQ(exitOf(second), kExitDone) << second.text("message");
  EXPECT_EQ(json({"backups", "--target", lower}).list("backups").size(), 1u);
}

// Scripts that install into several mods in a row wait for the family lock
// with --wait; --wait=0 gives up at once as without it.
TEST_F(Cli, WaitWaitsForTheFamilyLockUntilItIsFree) {
  auto holder = std::make_unique<testsupport::LockHolder>(app::kInstallerFamilyLock);
  ASSERT_EQ(holder->error(), "");
  Parsed gaveUp = json({"install", modRoot_, "--yes", "--wait=0"});
  EXPECT_EQ(exitOf(gaveUp), kExitRefused);
  EXPECT_EQ(gaveUp.text("message"), platform::kLockHeldMessage);

  // The other installer ends once this one says it waits.
  std::string out, err;
  Console console;
  console.out = [&](std::string_view t) { out += t; };
  console.err = [&](std::string_view t) {
    err += t;
    if (t.find("waiting for it to finish") != std::string_view::npos) holder.reset();
  };
  std::vector<std::string> args{"install", modRoot_, "--yes", "--wait"};
  EXPECT_EQ(runProgram(args, app_, console), kExitDone) << err;
  EXPECT_TRUE(err.starts_with("another vorn-arrow or the installer's window is at work; waiting for it to "
                              "finish...\n"))
      << err;
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(backups().size(), 1u);
}

// On a terminal the plan's lines come before the question, as the window
// shows the plan before its box, and are not printed twice.
TEST_F(Cli, ThePlanIsPrintedBeforeTheQuestion) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "yes" : "no");
    std::string out, shownWhenAsked;
    Console console;
    console.out = [&](std::string_view t) { out += t; };
    console.err = [](std::string_view) {};
    console.ask = [&](std::string_view) -> std::optional<bool> {
      shownWhenAsked = out;
      return answer;
    };
    std::vector<std::string> args{"install", modRoot_};
    EXPECT_EQ(runProgram(args, app_, console), answer ? kExitDone : kExitRefused);
    const std::string target = "target: " + dataRoot_ + "\n";
    EXPECT_NE(shownWhenAsked.find(target), std::string::npos) << shownWhenAsked;
    EXPECT_NE(shownWhenAsked.find("\nwrite  "), std::string::npos) << shownWhenAsked;
    EXPECT_EQ(out.find(target, out.find(target) + 1), std::string::npos) << "printed twice: " << out;
  }
}

// A backup whose copy was edited is named with the file that fails its
// check, by restore and by backups --all, never as missing or left out
// without a word.
TEST_F(Cli, ADamagedBackupIsNamedWithTheFileThatFailsItsCheck) {
  Parsed installed = json({"install", modRoot_, "--yes"});
  ASSERT_EQ(exitOf(installed), kExitDone) << installed.text("message");
  const std::string backup = installed.text("backup");
  const std::string label = path::base(backup);
  auto manifest = decodeManifest(testsupport::readFile(path::join(backup, "manifest.json")));
  ASSERT_TRUE(manifest && !manifest->Entries.empty());
  const auto copied = std::find_if(manifest->Entries.begin(), manifest->Entries.end(),
                                   [](const ManifestEntry& e) { return e.Existed; });
  ASSERT_NE(copied, manifest->Entries.end());
  testsupport::writeFile(path::joinRel(path::join(backup, "files"), copied->Rel), "edited");
  auto why = LoadAndVerifyBackup(backup);
  ASSERT_FALSE(why);
  EXPECT_NE(why.error().message.find(copied->Rel), std::string::npos) << why.error().message;
  const Tree installedTree = readTree(dataRoot_);

  for (const std::string& named : {label, backup}) {
    Parsed r = json({"restore", named, "--target", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(r), kExitRefused);
    EXPECT_EQ(r.text("message"), "backup not usable: " + why.error().message);
  }
  EXPECT_EQ(json({"restore", "20990101_000000.000_BeforeInstall", "--target", modRoot_, "--yes"})
                .text("message"),
            "backup not found: 20990101_000000.000_BeforeInstall");
  EXPECT_EQ(treeDiff(installedTree, readTree(dataRoot_)), "");

  EXPECT_EQ(json({"backups"}).list("unusable").size(), 0u) << "listed only when asked";
  Parsed all = json({"backups", "--all"});
  EXPECT_EQ(all.list("backups").size(), 0u);
  ASSERT_EQ(all.list("unusable").size(), 1u);
  EXPECT_EQ(strOf(member(all.list("unusable")[0], "label")), label);
  EXPECT_EQ(strOf(member(all.list("unusable")[0], "reason")), why.error().message);
  Ran text = run({"backups", "--all"});
  EXPECT_NE(text.out.find("[unusable] " + label + " | " + why.error().message + "\n"), std::string::npos)
      << text.out;
}

// A failure log that could not be written is said to be missing rather than
// named (here the store is a file, so no folder can be made in it).
TEST_F(Cli, AFailureLogThatCannotBeWrittenIsNotNamed) {
  const std::string rel(sharedJSONContract[0].Path);
  testsupport::writeFile(path::joinRel(path::join(app_, "data"), rel), "{ \"entities\": [ ");
  const std::string store = tmp_.at("store is a file");
  testsupport::writeFile(store, "x");
  Parsed p = json({"check", "--store", store});
  EXPECT_EQ(exitOf(p), kExitRefused);
  EXPECT_EQ(p.text("failureLog"), "");
  ASSERT_FALSE(p.list("logs").empty());
  EXPECT_EQ(strOf(p.list("logs").back()),
            "the failure log could not be written in " + path::join(store, "logs"));
  Ran text = run({"check", "--store", store});
  EXPECT_EQ(text.err.find("[log]"), std::string::npos) << text.err;
}

#ifndef _WIN32
// Without --store the Linux program keeps its backups in the user's data
// folder, never beside a program that may be read-only; --help says where.
TEST(DefaultStore, IsTheUsersDataFolderOnLinux) {
  struct Case {
    const char* description;
    const char* xdgDataHome;  // nullptr: unset
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", "/x/data", "/home/deck", "/x/data/vorn-arrow"},
      {"HOME alone", nullptr, "/home/deck", "/home/deck/.local/share/vorn-arrow"},
      {"a relative XDG_DATA_HOME is not taken", "data", "/home/deck", "/home/deck/.local/share/vorn-arrow"},
      {"neither", nullptr, nullptr, "/opt/vorn"},
  };
  const auto saved = [](const char* n) { return platform::getEnv(n); };
  const auto xdg = saved("XDG_DATA_HOME"), home = saved("HOME");
  const auto put = [](const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
  for (const auto& c : cases) {
    put("XDG_DATA_HOME", c.xdgDataHome);
    put("HOME", c.home);
    EXPECT_EQ(defaultStore("/opt/vorn"), c.expected) << c.description;
  }
  // Where an earlier version kept its store beside the program, that store
  // stays in use, with its backups and journals.
  put("XDG_DATA_HOME", "/x/data");
  for (const std::string kept : {"backups/x", "journals/x", "operation_journal.json"}) {
    testsupport::TempDir tmp;
    const std::string program = tmp.at("vorn");
    EXPECT_EQ(defaultStore(program), "/x/data/vorn-arrow");
    testsupport::writeFile(path::join(program, kept), "");
    EXPECT_EQ(defaultStore(program), program) << kept;
  }
  put("XDG_DATA_HOME", xdg ? xdg->c_str() : nullptr);
  put("HOME", home ? home->c_str() : nullptr);

  std::string out;
  Console console{[&](std::string_view t) { out += t; }, [](std::string_view) {}, {}, {}};
  std::vector<std::string> args{"--help"};
  EXPECT_EQ(runProgram(args, "/opt/vorn", console, "/home/deck/.local/share/vorn-arrow"), kExitDone);
  EXPECT_NE(out.find("(default: /home/deck/.local/share/vorn-arrow)"), std::string::npos) << out;
}

struct ChildRun {
  int exit = -1;
  std::string out, err;
};

// Runs vorn-arrow in a child whose standard output and error go to files
// beside files (".out", ".err"); the child runs hook at each file-system
// operation and ends with the program's exit code, or dies where hook kills
// it.
ChildRun runInChild(const std::string& app, std::vector<std::string> args, const std::string& files,
                    std::function<void(platform::FsOp, std::string_view)> hook) {
  const std::string outFile = files + ".out", errFile = files + ".err";
  pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    for (const auto& [file, stream] : {std::pair{outFile, 1}, std::pair{errFile, 2}}) {
      int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, stream) < 0) _exit(99);
    }
    platform::setFaultHook([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      hook(op, p);
      return std::nullopt;
    });
    Console console{[](std::string_view t) { platform::writeStd(platform::StdStream::Output, t); },
                    [](std::string_view t) { platform::writeStd(platform::StdStream::Error, t); },
                    {},
                    {}};
    _exit(runProgram(args, app, console));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return {};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), testsupport::readFile(outFile),
          testsupport::readFile(errFile)};
}

// A held Ctrl-C never turns a mixed target into "stopped": Ctrl-C at the
// second write, and every later operation failing, the rollback's too, ends
// with 3 and the backup named, not 130.
TEST_F(Cli, AnInterruptDuringAnInstallLeftMixedStillSaysMixed) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int renames = 0;
    platform::setFaultHook([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      if (renames >= 2) return Error{"disk says no"};
      if (op == platform::FsOp::Rename && p.starts_with(dataRoot_) && ++renames == 2) ::raise(SIGINT);
      return std::nullopt;
    });
    Console quiet{[](std::string_view) {}, [](std::string_view) {}, {}, {}};
    std::vector<std::string> args{"install", modRoot_, "--yes"};
    _exit(runProgram(args, app_, quiet));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kExitMixed);
}

// Ctrl-C twice, and a polite kill, at a write in the middle of the install:
// the install finishes, says why it goes on at the first request, and ends
// with 130 and a whole target.
TEST_F(Cli, InterruptsInsideTheWritesAreHeldUntilTheTargetIsWhole) {
  int renames = 0;
  const ChildRun ran = runInChild(app_, {"install", modRoot_, "--yes"}, tmp_.at("child"),
                                  [&](platform::FsOp op, std::string_view p) {
                                    if (op != platform::FsOp::Rename || !p.starts_with(dataRoot_)) return;
                                    ++renames;
                                    if (renames == 5 || renames == 6) ::raise(SIGINT);
                                    if (renames == 7) ::raise(SIGTERM);
                                  });
  EXPECT_EQ(ran.exit, kExitInterrupted);
  const std::string& err = ran.err;
  const std::string notice =
      "\nvorn-arrow: stopping at the next safe point: before the first change nothing is changed, and a "
      "change under way is finished or rolled back, so that the mod is left whole; a second Ctrl-C does not "
      "cut it short\n";
  EXPECT_TRUE(err.starts_with(notice)) << err;
  EXPECT_EQ(err.find(notice, 1), std::string::npos) << "said once: " << err;
  // Whole: installed, no side file, no journal, its backup kept.
  EXPECT_NE(treeDiff(before_, readTree(dataRoot_)), "");
  EXPECT_EQ(treeDiff(readTree(dataRoot_, false), readTree(dataRoot_)), "");
  EXPECT_TRUE(testsupport::journalFiles(app_).empty());
  ASSERT_EQ(backups().size(), 1u);
  Parsed plan = json({"plan", modRoot_});
  EXPECT_EQ(plan.list("cutOff").size(), 0u);

  // Once the change is over the usual handling is back: in the same process
  // a later Ctrl-C ends the program at once.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Console quiet{[](std::string_view) {}, [](std::string_view) {}, {}, {}};
    std::vector<std::string> args{"plan", modRoot_};
    runProgram(args, app_, quiet);
    ::raise(SIGINT);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

// Ctrl-C in each step of an install and then of a restore of its backup:
// before the first change (the plan or the checks, the backup) it cancels,
// leaving the mod and the store as they were; once the mod changes it
// finishes, and the store holds what a finished run leaves. Each row starts
// where the one before left the mod.
TEST_F(Cli, AnInterruptBeforeTheFirstChangeCancelsAndOneAfterItFinishes) {
  const std::string source = path::join(app_, "data");
  const std::string backupsFolder = path::join(app_, "backups");
  const std::string cancelNotice = "\nvorn-arrow: stopping before anything is changed\n";
  const std::string holdNotice = "\nvorn-arrow: stopping at the next safe point: before the first change";
  const std::string installCancelled = "install cancelled on request; the target folder was not changed";
  const std::string restoreCancelled = "restore cancelled on request; the target folder was not changed";
  const std::string finished = "stopped on request after the change was finished: ";
  Tree installed = before_;
  const InstallPlan plan = testsupport::planFor(source, dataRoot_, InstallOptions::allOn());
  for (const auto& w : plan.Writes) installed[w.Rel] = testsupport::bytesOf(w.Data);
  for (const auto& d : plan.Deletes) installed.erase(d);
  const struct {
    const char* description;
    bool restore;
    platform::FsOp op;
    std::string under;
    int nth;  // the signal comes at this operation under that folder
    std::string notice, message;
    bool changed;
    const Tree* after;
    std::size_t backupsAfter;
  } cases[] = {
      {"install: while the plan is made", false, platform::FsOp::Read, source, 1, cancelNotice, installCancelled,
       false, &before_, 0},
      {"install: while the backup is made", false, platform::FsOp::Write, backupsFolder, 1, holdNotice,
       installCancelled, false, &before_, 0},
      {"install: in the writes", false, platform::FsOp::Rename, dataRoot_, 3, holdNotice,
       finished + "installed: the glowing arrows are merged into the mod", true, &installed, 1},
      {"restore: while the backups are checked", true, platform::FsOp::Read, backupsFolder, 1, cancelNotice,
       restoreCancelled, false, &installed, 1},
      {"restore: while the BeforeRestore backup is made", true, platform::FsOp::Write, backupsFolder, 1,
       holdNotice, restoreCancelled, false, &installed, 1},
      {"restore: in the writes", true, platform::FsOp::Rename, dataRoot_, 2, holdNotice,
       finished + "backup restored", true, &before_, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<std::string> args{"install", modRoot_, "--yes", "--json"};
    if (c.restore) {
      const auto list = backups();
      ASSERT_EQ(list.size(), 1u);
      args = {"restore", list[0].Label, "--target", modRoot_, "--yes", "--json"};
    }
    int seen = 0;
    const ChildRun ran = runInChild(app_, args, tmp_.at("child"), [&](platform::FsOp op, std::string_view p) {
      if (op == c.op && p.starts_with(c.under) && ++seen == c.nth) ::raise(SIGINT);
    });
    EXPECT_EQ(ran.exit, kExitInterrupted) << ran.err;
    EXPECT_TRUE(ran.err.starts_with(c.notice)) << ran.err;
    Parsed p{testsupport::parseValue(ran.out)};
    EXPECT_EQ(p.text("result"), "interrupted");
    EXPECT_EQ(p.text("message"), c.message);
    EXPECT_EQ(member(p.doc, "changed").boolValue(), c.changed);
    EXPECT_EQ(p.text("failureLog"), "");
    EXPECT_EQ(treeDiff(*c.after, readTree(dataRoot_)), "") << "side files included";
    EXPECT_EQ(testsupport::journalFiles(app_), std::vector<std::string>{});
    // Every folder in the store's backups is a whole backup the runs needed.
    auto folders = platform::listDir(backupsFolder);
    EXPECT_EQ(folders ? folders->size() : 0u, c.backupsAfter);
    EXPECT_EQ(backups().size(), c.backupsAfter);
    EXPECT_FALSE(platform::lstat(path::join(app_, "logs"))) << "no failure log";
  }
}

// After a kill no verb that reads the target goes on without saying that a
// cut-off install waits and how to put it back; an install or a restore over
// it says so in its question too, and goes on only on a yes.
TEST_F(Cli, VerbsAfterAKillNameTheCutOffOperationAndRecover) {
  int renames = 0;
  const int killed = runInChild(app_, {"install", modRoot_, "--yes"}, tmp_.at("killed"),
                                [&](platform::FsOp op, std::string_view p) {
                                  if (op == platform::FsOp::Rename && p.starts_with(dataRoot_) &&
                                      ++renames == 5) {
                                    ::raise(SIGKILL);
                                  }
                                }).exit;
  ASSERT_EQ(killed, 128 + SIGKILL);
  auto list = backups();
  ASSERT_EQ(list.size(), 1u);
  const std::string waits = "a cut-off install waits for this target; backup " + list[0].Label +
                            " holds the state before it, and `vorn-arrow recover` puts it back\n";
  const Tree mixed = readTree(dataRoot_);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit;
  };
  const Case reads[] = {
      {"plan", {"plan", modRoot_}, kExitDone},
      {"backups", {"backups", "--target", modRoot_}, kExitDone},
      {"status of the half-installed mod", {"status", modRoot_}, kExitWouldChange},
      {"install without an answer", {"install", modRoot_}, kExitRefused},
      {"restore without an answer", {"restore", list[0].Label, "--target", modRoot_}, kExitRefused},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.what);
    Ran r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(r.err.starts_with(waits)) << r.err;
    Parsed p = json(c.args);
    ASSERT_EQ(p.list("cutOff").size(), 1u);
    EXPECT_EQ(strOf(member(p.list("cutOff")[0], "backup")), list[0].Label);
  }
  EXPECT_EQ(treeDiff(mixed, readTree(dataRoot_)), "");

  // The question names the backup; no leaves everything as it is.
  Ran no = run({"install", modRoot_}, false);
  EXPECT_EQ(no.exit, kExitRefused);
  ASSERT_EQ(no.questions.size(), 1u);
  EXPECT_TRUE(no.questions[0].starts_with(
      "The target holds a cut-off operation (see above). Going on changes it as it is now; backup " +
      list[0].Label + " keeps the state before the cut.\n"))
      << no.questions[0];
  EXPECT_TRUE(no.questions[0].ends_with(planQuestion(Language::English, dataRoot_)));
  EXPECT_EQ(treeDiff(mixed, readTree(dataRoot_)), "");
  EXPECT_EQ(backups().size(), 1u);
  // Yes goes on.
  Ran yes = run({"install", modRoot_}, true);
  EXPECT_EQ(yes.exit, kExitDone) << yes.err;
  EXPECT_EQ(backups().size(), 2u);
}
#endif

}  // namespace
