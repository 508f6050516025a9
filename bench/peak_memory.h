// Peak memory of one piece of work, measured in a child process forked for
// it, beyond what the child had when the work began.
//
// A forked child starts with its parent's resident pages, which are no part
// of the work, and with the parent's freed heap memory, which its own
// allocations would reuse without one new page showing: so the child first
// gives every free page of its heap back to the system and resets the
// kernel's peak mark, and the work's peak is the peak resident memory since
// then less the resident memory then. What the work keeps in files (the
// plan's contents set aside in the temporary folder) is no part of it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

// In the child, right before the work: trims the heap, resets the peak mark
// and returns the resident MB (10^6 bytes) there; nullopt when the system
// cannot reset the mark (Linux before 4.0).
std::optional<double> startPeakMeasure();
// The peak resident MB since startPeakMeasure, less start.
double peakSinceStartMB(double start);

// Runs work in a forked child and hands back the record it returned (plain
// data); nullopt when the child failed.
template <class Report, class Work>
std::optional<Report> inChildProcess(Work&& work) {
  static_assert(std::is_trivially_copyable_v<Report>);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const Report r = work();
    const bool sent = ::write(fds[1], &r, sizeof r) == ssize_t(sizeof r);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Report r{};
  const bool got = child > 0 && ::read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  ::close(fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return r;
}
