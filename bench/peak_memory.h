// Peak memory of one piece of work, measured in a child process of its own
// beyond what the child had when the work began.
//
// The child is forked while the benchmark is still fresh, before it builds
// anything, and waits until it is told to run. A child forked later would
// start with the heap its parent freed, which glibc keeps (each thread's
// arena keeps the top it freed, and malloc_trim does not give that back),
// and the work would reuse it without one new page showing. What the work
// keeps in files (the plan's contents set aside in the temporary folder) is
// no part of the figure.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

// In the child, right before the work: resets the kernel's peak mark and
// returns the resident MB (10^6 bytes) there; nullopt when the system cannot
// reset the mark (Linux before 4.0).
std::optional<double> startPeakMeasure();
// The peak resident MB since startPeakMeasure, less start.
double peakSinceStartMB(double start);

// The peak moves with how the threads of the work happen to overlap, by a
// fifth from run to run on a busy machine: figures are the median of a few
// runs.
constexpr int kPeakRuns = 5;

// A child forked now that runs work (returning a plain record) once run()
// asks, and hands the record back. Until then it only waits.
template <class Report>
class FreshChild {
 public:
  template <class Work>
  explicit FreshChild(Work work) {
    static_assert(std::is_trivially_copyable_v<Report>);
    int go[2], back[2];
    if (::pipe(go) != 0) return;
    if (::pipe(back) != 0) {
      ::close(go[0]);
      ::close(go[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(back[0]);
      char c;
      // An end of the pipe instead of a byte: the benchmark gave up on it.
      if (::read(go[0], &c, 1) != 1) ::_exit(0);
      const Report r = work();
      ::_exit(::write(back[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
    }
    ::close(go[0]);
    ::close(back[1]);
    go_ = go[1];
    back_ = back[0];
  }
  ~FreshChild() {
    if (go_ >= 0) ::close(go_);
    if (back_ >= 0) ::close(back_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  FreshChild(const FreshChild&) = delete;
  FreshChild& operator=(const FreshChild&) = delete;

  // Once; nullopt when the child failed.
  std::optional<Report> run() {
    if (pid_ <= 0 || ::write(go_, "g", 1) != 1) return std::nullopt;
    Report r{};
    const bool got = ::read(back_, &r, sizeof r) == ssize_t(sizeof r);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1, back_ = -1;
};
