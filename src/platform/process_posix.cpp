// POSIX backend of the child-process runner.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"

// Runs a program to its end and returns what it wrote to standard output, under one deadline that
// covers both the reading and the wait for the exit. The parent drops its write end right after
// the spawn, drains the pipe to end of file, then reaps the child and judges its status.
// Descriptors and spawn actions have scoped owners, but the pid has none, so giving up means
// killing and reaping by hand.
extern char** environ;

namespace platform {
namespace {

using vorn::fail;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::unexpected<vorn::Error> failErrno(std::string_view op, std::string_view program, int err) {
  return fail(std::string(op) + " " + std::string(program) + ": " + systemErrorText(unsigned(err)),
              err == ENOENT);
}

}  // namespace

Result<std::string> runHidden(std::string_view program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  if (!posixpath::isAbs(program)) return fail("not a full path: " + std::string(program));
  int fds[2];
  // O_CLOEXEC keeps both ends out of the started program; the copy that dup2 puts on descriptor 1
  // does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return failErrno("pipe for", program, errno);
  Fd outRead(fds[0]), outWrite(fds[1]);
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1);
  ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  const std::string path(program);
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  // The pointers go into the strings of owned, so owned must be complete before they are taken.
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno.
  if (int err = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ)) {
    return failErrno("start", program, err);
  }
  // While the parent holds a write end, read never reports end of file.
  outWrite.reset();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // Held at 0 or above, because poll takes a negative timeout as no limit.
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
  };
  auto giveUp = [&] {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(std::string(program) + " did not finish within " +
                std::to_string(limit.count()) + " ms and was ended");
  };

  // Read while the child runs: a full pipe would stop it for good.
  std::string output;
  char buffer[16384];
  for (;;) {
    pollfd p{outRead.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return giveUp();
    ssize_t got = ::read(outRead.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, std::size_t(got));
    } else if (got == 0) {
      break;  // every writer is gone
    } else if (errno != EAGAIN && errno != EINTR) {
      // Saved first, since kill and waitpid may overwrite errno.
      const int err = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return failErrno("read the output of", program, err);
    }
  }

  int status = 0;
  // A child can close its output and run on, so WNOHANG keeps this wait under the deadline too.
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return failErrno("wait for", program, errno);
    if (remainingMs() == 0) return giveUp();
    ::poll(nullptr, 0, 10);  // the output is closed; the exit follows at once
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A death by signal is reported as 128 plus its number: SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fail(std::string(program) + " exited with status " + std::to_string(code));
  }
  return output;
}

std::string consoleTextToUtf8(std::string_view bytes) { return std::string(bytes); }

}  // namespace platform
