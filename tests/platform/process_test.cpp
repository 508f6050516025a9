/*
 * Exercises the platform layer's program lookup, its hidden runner and its check for running
 * programs. Tests that start something use a small helper expected in the test program's own
 * folder, and its first argument picks what it does: echo, print, exit or hang. The lookup tests
 * change this process's PATH, and one also its current folder, then put them back, so they must
 * not overlap with other tests in the same process. Most failure cases compare the exact message
 * text, so rewording a message in the platform layer breaks them.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

namespace path = platform::path;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* kChildName = "test_child.exe";
#else
constexpr const char* kChildName = "test_child";
#endif

// Gives a full path because runHidden refuses a bare name. The helper must therefore sit beside
// the test executable.
std::string childProgram() {
  auto self = platform::executablePath();
  EXPECT_TRUE(self.has_value());
  return path::join(path::dir(*self), kChildName);
}

// Sets an environment variable for one scope and puts the earlier state back. The order of the
// fields matters: members are initialised in declaration order, so getEnv(name) reads the field
// that has just been filled, not the moved-from parameter. A variable that had no value before
// gets nullopt back rather than an empty string, which keeps "unset" and "empty" apart.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, std::optional<std::string_view> value)
      : name(std::move(n)), old(platform::getEnv(name)) {
    testsupport::setEnv(name, value);
  }
  ~EnvGuard() {
    if (old) {
      testsupport::setEnv(name, *old);
    } else {
      testsupport::setEnv(name, std::nullopt);
    }
  }
};

TEST(SearchPathFolders, KeepsOnlyAbsoluteFoldersInOrder) {
  struct Case {
    const char* description;
    const char* value;
    std::vector<std::string> expected;
  };
#ifdef _WIN32
  // Quotes do not protect a separator. The value "C:\odd;name";"C:\b" is expected to split at the
  // inner semicolon too, which leaves two halves that are not absolute and drops both, so only
  // C:\b remains. A quoted entry without a semicolon just loses its quotes.
  const Case cases[] = {
      {"plain list", "C:\\Windows\\system32;C:\\Windows", {"C:\\Windows\\system32", "C:\\Windows"}},
      {"empty and dot entries name the current folder", ";.;C:\\a;;.\\bin;bin",
       {"C:\\a"}},
      {"drive-relative and rooted-without-drive entries depend on the current folder",
       "C:tools;\\tools;D:\\tools\\", {"D:\\tools"}},
      {"quoted entry", "\"C:\\odd;name\";\"C:\\b\"", {"C:\\b"}},
      {"quoted entry without a list separator inside", "\"C:\\Program Files\\x\"",
       {"C:\\Program Files\\x"}},
      {"nothing", "", {}},
  };
#else
  // An empty entry can stand at the front or between two colons. In :.:/usr/bin::./bin:bin both
  // kinds occur, and /usr/bin is the only entry that does not depend on the current folder.
  const Case cases[] = {
      {"plain list", "/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"empty and dot entries name the current folder", ":.:/usr/bin::./bin:bin", {"/usr/bin"}},
      {"cleaned", "/usr//local/bin/", {"/usr/local/bin"}},
      {"nothing", "", {}},
  };
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(platform::searchPathFolders(c.value), c.expected) << c.description;
  }
}

TEST(FindOnSearchPath, FirstFolderOfPathHoldingTheFileWins) {
  testsupport::TempDir temp;
  const std::string empty = temp.at("empty"), folderWithDir = temp.at("dir"),
                    first = temp.at("first"), second = temp.at("second");
  ASSERT_TRUE(platform::createDirectories(empty));
  // A folder that bears the name being looked for. It comes before the real files on PATH, so a
  // lookup that only asks whether the name exists would stop here and return a directory.
  ASSERT_TRUE(platform::createDirectories(path::join(folderWithDir, "tool.exe")));
  testsupport::writeFile(path::join(first, "tool.exe"), "1");
  testsupport::writeFile(path::join(second, "tool.exe"), "2");
#ifdef _WIN32
  const char sep = ';';
#else
  const char sep = ':';
#endif
  EnvGuard pathVar("PATH", empty + sep + folderWithDir + sep + first + sep + second);
  auto found = platform::findOnSearchPath("tool.exe");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, path::join(first, "tool.exe"));

  // The same PATH is still in force, so all four folders are searched before the lookup gives up.
  // The notFound flag lets code tell this case apart without reading the message.
  auto missing = platform::findOnSearchPath("nothing.exe");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "nothing.exe: not found in the folders of PATH");
  EXPECT_TRUE(missing.error().notFound);
}

TEST(FindOnSearchPath, CurrentFolderIsNotSearchedEvenWhenPathNamesIt) {
  testsupport::TempDir temp;
  testsupport::writeFile(temp.at("tool.exe"), "planted");
  const auto oldCwd = std::filesystem::current_path();
  // The file now lies in the current folder, so a lookup that honoured the "." entry would find
  // it.
  std::filesystem::current_path(std::filesystem::path(temp.path()));
  {
    EnvGuard pathVar("PATH", ".");
    auto found = platform::findOnSearchPath("tool.exe");
    // The streamed *found is evaluated only when the expectation fails, which is exactly when it
    // holds a value.
    EXPECT_FALSE(found.has_value()) << *found;
  }
  // Done before temp goes out of scope, because Windows will not remove a folder that is a
  // process's current one.
  std::filesystem::current_path(oldCwd);
}

TEST(RunHidden, CapturesOutputAndReportsFailures) {
  const std::string child = childProgram();
  struct Case {
    const char* description;
    std::vector<std::string> args;
    std::optional<std::string> output;  // nullopt: an error with this message
    std::string error;
  };
  // The echo arguments are those that suffer when a command line is built as one string, as on
  // Windows: an empty argument must still arrive as an empty line, and a trailing backslash must
  // not escape the closing quote. The exit case prints a line before it ends, yet only the error
  // is expected. Its text contains the helper's path, so it is put together at run time.
  const Case cases[] = {
      {"arguments arrive unchanged",
       {"echo", "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash",
        "HKLM\\SOFTWARE\\x"},
       "plain\ntwo words\n\nquote\"inside\ntrailing\\\nback\\\\\"slash\nHKLM\\SOFTWARE\\x\n", ""},
      // Far more than a pipe holds: only a reader that drains while the
      // child runs lets it finish.
      {"large output is drained while the child runs", {"print", "3000000"},
       std::string(3000000, 'x'), ""},
      {"a status other than 0 is a failure", {"exit", "3"}, std::nullopt,
       child + " exited with status 3"},
  };
  for (const auto& c : cases) {
    auto got = platform::runHidden(child, c.args);
    if (c.output) {
      ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
      EXPECT_EQ(*got, *c.output) << c.description;
    } else {
      ASSERT_FALSE(got.has_value()) << c.description;
      EXPECT_EQ(got.error().message, c.error) << c.description;
    }
  }
}

TEST(RunHidden, EndsAChildThatDoesNotFinishInTime) {
  const std::string child = childProgram();
  // The helper sleeps in an endless loop, so only the time limit can end this call. The limit of
  // 1s appears in the message as 1000 ms.
  auto got = platform::runHidden(child, {"hang"}, 1s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, child + " did not finish within 1000 ms and was ended");
}

TEST(RunHidden, RefusesANameThatIsNotAFullPath) {
  // With these arguments the helper would end with status 0, so a runner that resolved the bare
  // name would succeed and fail the test.
  auto got = platform::runHidden(kChildName, {"exit", "0"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, std::string("not a full path: ") + kChildName);
}

TEST(RunHidden, MissingProgramIsANotFound) {
  testsupport::TempDir temp;
  auto got = platform::runHidden(temp.at("missing.exe"), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().notFound) << got.error().message;
}

// A program is found by its name in any letter case: a copy of the test child
// under a name of its own, while it waits. Not the game's own name: every
// install and restore on this machine (the other test programs, run beside
// this one) would be refused while it runs.
TEST(ProcessList, FindsAProgramByItsNameInAnyLetterCase) {
  testsupport::TempDir temp;
  const std::string game = temp.at("VornListedGame.exe");
  testsupport::writeFile(game, testsupport::readFile(childProgram()));
#ifndef _WIN32
  // Writing the bytes to a new file does not carry over the execute permission, and without it the
  // copy could not be started.
  ASSERT_EQ(::chmod(game.c_str(), 0755), 0);
#endif
  // Set by the runner thread after runHidden returns, which bounds the polling loop: if the copy
  // is never seen, the loop still stops once the 3s limit has ended it.
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    (void)platform::runHidden(game, {"hang"}, 3s);
    ended = true;
  });
  bool seen = false;
  // An error from the check counts as "not seen yet" and is tried again after 10 ms.
  while (!ended && !(seen = platform::isProgramRunning("vornLISTEDgame.EXE").value_or(false))) {
    std::this_thread::sleep_for(10ms);
  }
  // Joined before any assertion that can leave the test early, since destroying a joinable
  // std::thread terminates the program.
  runner.join();
  EXPECT_TRUE(seen);
  auto other = platform::isProgramRunning("VornListedGame-not-this.exe");
  // Unlike in the loop, an error is not accepted here: the answer has to be a definite no.
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_FALSE(*other);
}

}  // namespace
