// Named locks: one installer of the family per machine, one install per
// target. Real locks, also across processes; natively and under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/lock_holder.h"

namespace {

using platform::acquireNamedMutex;
using platform::kLockHeldMessage;
using platform::NamedMutex;
using testsupport::LockHolder;

// Lock names are machine-wide: the process id keeps parallel runs of this
// program (native, sanitized, other checkouts) apart.
std::string uniqueName(std::string_view what) {
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  return "Global\\VornLockTest_" + std::to_string(pid) + "_" + std::string(what);
}

void expectRefused(std::string_view name, const char* context) {
  auto again = acquireNamedMutex(name);
  ASSERT_FALSE(again) << context;
  EXPECT_EQ(again.error().message, kLockHeldMessage) << context;
  EXPECT_FALSE(again.error().notFound) << context;
}

void expectFree(std::string_view name, const char* context) {
  auto again = acquireNamedMutex(name);
  ASSERT_TRUE(again) << context << ": " << again.error().message;
  EXPECT_TRUE(again->held()) << context;
}

TEST(NamedMutex, SameNameTwiceIsRefusedUntilReleased) {
  const std::string name = uniqueName("twice");
  auto first = acquireNamedMutex(name);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->held());
  expectRefused(name, "held by this process");
  // A refused attempt leaves the holder's lock as it was.
  expectRefused(name, "still held after a refusal");

  platform::releaseMutex(*first);
  EXPECT_FALSE(first->held());
  platform::releaseMutex(*first);  // a second release does nothing
  expectFree(name, "after the release");
  expectFree(name, "taken and dropped again");
}

// Distinct names are distinct locks, also where a lock file's name has to
// spell them differently.
TEST(NamedMutex, DifferentNamesCoexist) {
  const std::string names[] = {
      uniqueName("a"),
      uniqueName("b"),
      "Global_" + uniqueName("a").substr(7),     // the backslash as '_'
      "Global%5C" + uniqueName("a").substr(7),   // the backslash as %5C
      uniqueName("잠금 대상"),
      uniqueName("A"),
  };
  std::vector<NamedMutex> held;
  for (const auto& name : names) {
    auto lock = acquireNamedMutex(name);
    ASSERT_TRUE(lock) << name << ": " << lock.error().message;
    held.push_back(std::move(*lock));
  }
  for (const auto& name : names) expectRefused(name, name.c_str());
}

TEST(NamedMutex, MovingHandsTheLockOverOnce) {
  const std::string name = uniqueName("moved");
  auto taken = acquireNamedMutex(name);
  ASSERT_TRUE(taken) << taken.error().message;

  NamedMutex moved(std::move(*taken));
  EXPECT_FALSE(taken->held());
  EXPECT_TRUE(moved.held());
  platform::releaseMutex(*taken);  // the moved-from object gives nothing back
  expectRefused(name, "after releasing the moved-from object");

  {
    NamedMutex assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(assigned.held());
    { NamedMutex gone(std::move(moved)); }  // destroying a moved-from object
    expectRefused(name, "after destroying a moved-from object");
    moved = std::move(assigned);
    expectRefused(name, "moved back");
  }
  expectRefused(name, "after the emptied holder went away");

  // Assigning over a held lock gives it back; so does going out of scope.
  moved = NamedMutex();
  EXPECT_FALSE(moved.held());
  {
    auto scoped = acquireNamedMutex(name);
    ASSERT_TRUE(scoped) << "after assigning over the holder: " << scoped.error().message;
  }
  expectFree(name, "after the holder went out of scope");
}

// Another installer of the family, in a process of its own; killed the hard
// way when it goes, as a crash would end it. Every case must also hold on
// Windows for an installer of another user of the machine, whose mutex this
// process may not even open.
struct HolderCase {
  const char* description;
  LockHolder::As as;
};
const HolderCase kHolders[] = {
    {"another process", LockHolder::As::ThisUser},
#ifdef _WIN32
    {"another user's process", LockHolder::As::OtherUser},
#endif
};

TEST(NamedMutex, HeldByAnotherProcessIsRefusedUntilItDies) {
  for (const auto& c : kHolders) {
    const std::string name = uniqueName(c.description);
    {
      LockHolder holder(name, c.as);
      ASSERT_EQ(holder.error(), "") << c.description;
      expectRefused(name, c.description);
    }
    expectFree(name, c.description);
  }
}

// And the other way round: a lock this process holds keeps the child out.
TEST(NamedMutex, HeldHereIsRefusedToAnotherProcess) {
  const std::string name = uniqueName("held here");
  auto lock = acquireNamedMutex(name);
  ASSERT_TRUE(lock) << lock.error().message;
  LockHolder holder(name);
  EXPECT_EQ(holder.error(), kLockHeldMessage);
}

#ifndef _WIN32
// Restores an environment variable when the scope ends.
struct EnvGuard {
  std::string name;
  std::optional<std::string> saved;
  EnvGuard(std::string n, const char* value) : name(std::move(n)), saved(platform::getEnv(name)) {
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// Lock files live in a folder of the user's own, so that one run as root
// cannot lock every other user out; they go when released, so they do not
// pile up. Two users cannot be had in a test: what keeps them apart is the
// folder's owner and mode, checked here.
TEST(NamedMutex, LockFilesLiveInAPrivateFolderOfTheUserAndGoWhenReleased) {
  testsupport::TempDir tmp;
  const std::string runtime = tmp.at("runtime");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string temp = tmp.at("temp");
  ASSERT_EQ(::mkdir(temp.c_str(), 0777), 0);
  EnvGuard tmpdir("TMPDIR", temp.c_str());
  const std::string own = temp + "/vorn-locks-" + std::to_string(::geteuid());
  struct Case {
    const char* description;
    const char* runtimeDir;  // XDG_RUNTIME_DIR, or unset
    std::string folder;      // where the lock files go
  };
  const Case cases[] = {
      {"the session's runtime folder", runtime.c_str(), runtime + "/vorn-locks"},
      {"no runtime folder", nullptr, own},
      {"a relative runtime folder is not taken", "relative", own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EnvGuard xdg("XDG_RUNTIME_DIR", c.runtimeDir);
    auto folder = platform::lockFolder();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.folder);
    const std::string name = uniqueName("private");
    {
      auto lock = acquireNamedMutex(name);
      ASSERT_TRUE(lock) << lock.error().message;
      auto files = platform::listDir(c.folder);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->size(), 1u);
      expectRefused(name, c.description);
    }
    auto files = platform::listDir(c.folder);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty()) << "the lock file stays after its release";
    expectFree(name, "after the release");
  }
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // A folder of that name that others can write to is not taken.
  EnvGuard xdg("XDG_RUNTIME_DIR", nullptr);
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  auto refused = acquireNamedMutex(uniqueName("shared"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "lock folder " + own +
                                         " belongs to another user or others can write to it; remove it "
                                         "or set TMPDIR to a folder of your own");
}

// A folder of that name given to another user is not taken, also by an
// administrator, whom its permissions would not stop.
TEST(NamedMutex, ALockFolderOfAnotherUserIsRefused) {
  testsupport::TempDir tmp;
  const std::string temp = tmp.at("temp");
  ASSERT_EQ(::mkdir(temp.c_str(), 0777), 0);
  EnvGuard tmpdir("TMPDIR", temp.c_str());
  EnvGuard xdg("XDG_RUNTIME_DIR", nullptr);
  const std::string own = temp + "/vorn-locks-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  if (::chown(own.c_str(), ::geteuid() + 1, ::getegid()) != 0) GTEST_SKIP() << "a folder cannot be given away here";
  auto refused = acquireNamedMutex(uniqueName("given"));
  EXPECT_EQ(::chown(own.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "lock folder " + own +
                                         " belongs to another user or others can write to it; remove it "
                                         "or set TMPDIR to a folder of your own");
}

// Two processes take and release one lock as fast as they can; each marks
// its hold by creating a file that must not exist yet. A lock taken on a
// file its holder has just removed would let both hold it at once.
TEST(NamedMutex, TwoProcessesTakingAndReleasingNeverHoldItTogether) {
  testsupport::TempDir tmp;
  const std::string mark = tmp.at("held");
  const std::string name = uniqueName("race");
  constexpr int kTakes = 4000;
  auto taker = [&] {
    for (int taken = 0; taken < kTakes;) {
      auto lock = acquireNamedMutex(name);
      if (!lock) continue;
      const int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (fd < 0) _exit(1);
      ::close(fd);
      ::unlink(mark.c_str());
      ++taken;
    }
    _exit(0);
  };
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) taker();
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held by both at once";
  }
}

// Another user's installer takes its lock names in a folder of its own; what
// it shares with ours is the mod folder, whose lock keeps the two apart. A
// lock of another name (as another user's would be) in another process on
// the same folder stands for it here.
TEST(NamedMutex, AFolderLockedByAnotherProcessIsRefusedWhateverTheName) {
  testsupport::TempDir tmp;
  const std::string folder = tmp.at("mods/MyMod/data");
  ASSERT_TRUE(platform::createDirectories(folder));
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);  // so that the parent's close ends the wait below
    auto theirs = platform::acquireFolderLock(uniqueName("their name"), folder);
    char c = theirs ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) _exit(2);
    (void)::read(done[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto ours = platform::acquireFolderLock(uniqueName("our name"), folder);
  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error().message, std::string(platform::kFolderLockedMessage) + folder);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);

  auto after = platform::acquireFolderLock(uniqueName("our name"), folder);
  ASSERT_TRUE(after) << after.error().message;
  // A folder that is gone has nothing to share: the name alone is taken.
  auto gone = platform::acquireFolderLock(uniqueName("gone"), tmp.at("mods/Gone/data"));
  EXPECT_TRUE(gone) << gone.error().message;
}
#endif

}  // namespace
