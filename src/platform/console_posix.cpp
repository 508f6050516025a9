#include <unistd.h>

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

}  // namespace platform
