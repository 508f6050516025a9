#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/console.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool isTerminal(StdStream stream) {
  return ::isatty(stream == StdStream::Input ? 0 : stream == StdStream::Output ? 1 : 2) == 1;
}

void writeStd(StdStream stream, std::string_view text) {
  const int fd = stream == StdStream::Error ? 2 : 1;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A closed pipe or a full disk: the exit code still tells the outcome.
    if (n <= 0) return;
    text.remove_prefix(std::size_t(n));
  }
}

std::optional<std::string> readStdLine() {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

// The locale variables say it on POSIX; there is no other setting.
bool userLanguageIsKorean() { return false; }

namespace {

constexpr std::array<int, 3> kHeldSignals{SIGINT, SIGTERM, SIGHUP};
// What the handler may touch: a flag and a text set before it is installed.
volatile sig_atomic_t heldSignals = 0;
const char* heldNotice = nullptr;
std::size_t heldNoticeSize = 0;
struct sigaction previous[kHeldSignals.size()];

void holdSignal(int) {
  // write is async-signal-safe; the rest of the program's output is not.
  const sig_atomic_t before = heldSignals;
  heldSignals = before + 1;
  if (before == 0 && heldNotice) {
    const int saved = errno;
    ssize_t ignored = ::write(2, heldNotice, heldNoticeSize);
    (void)ignored;
    errno = saved;
  }
}

}  // namespace

InterruptHold::InterruptHold(std::string notice) : notice_(std::move(notice)) {
  heldSignals = 0;
  heldNotice = notice_.c_str();
  heldNoticeSize = notice_.size();
  struct sigaction hold {};
  hold.sa_handler = holdSignal;
  // Restarted, so that no read or write of the change sees EINTR.
  hold.sa_flags = SA_RESTART;
  sigemptyset(&hold.sa_mask);
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) ::sigaction(kHeldSignals[i], &hold, &previous[i]);
}

InterruptHold::~InterruptHold() {
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) ::sigaction(kHeldSignals[i], &previous[i], nullptr);
  heldNotice = nullptr;
}

bool InterruptHold::interrupted() const { return heldSignals != 0; }

}  // namespace platform
