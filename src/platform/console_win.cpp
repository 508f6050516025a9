#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>

#include "platform/console.h"
#include "platform/utf16.h"

namespace platform {
namespace {

HANDLE handleOf(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::Input    ? STD_INPUT_HANDLE
                        : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE);
}

struct LocalFreer {
  void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreer> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(toUtf8(argv.get()[i]));
  return args;
}

bool isTerminal(StdStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

void writeStd(StdStream stream, std::string_view text) {
  HANDLE h = handleOf(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  if (isTerminal(stream)) {
    // The console's code page cannot be relied on to be UTF-8; wide text
    // shows the Korean texts whatever it is.
    std::wstring w = toUtf16(text);
    ::WriteConsoleW(h, w.data(), DWORD(w.size()), &done, nullptr);
    return;
  }
  while (!text.empty()) {
    if (!::WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
}

std::optional<std::string> readStdLine() {
  HANDLE h = handleOf(StdStream::Input);
  const bool console = isTerminal(StdStream::Input);
  std::wstring typed;  // from a console, as UTF-16
  std::string piped;   // from a pipe or a file, as the bytes came
  for (;;) {
    wchar_t wc = 0;
    char c = 0;
    DWORD n = 0;
    BOOL ok = console ? ::ReadConsoleW(h, &wc, 1, &n, nullptr) : ::ReadFile(h, &c, 1, &n, nullptr);
    if (console) c = wc == L'\n' ? '\n' : wc == L'\r' ? '\r' : 'x';
    if (!ok || n == 0) {
      if (typed.empty() && piped.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') continue;
    if (console) {
      typed += wc;
    } else {
      piped += c;
    }
  }
  return console ? toUtf8(typed) : piped;
}

// The language the user reads Windows in, not the locale that formats
// numbers: a player on an English Windows with a Korean region reads English.
bool userLanguageIsKorean() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_KOREAN; }

namespace {

// The console calls the handler on a thread of its own.
std::atomic<int> heldEvents{0};
std::atomic<const std::string*> heldNotice{nullptr};

BOOL WINAPI holdEvent(DWORD event) {
  // A closed console window or a log-off ends the process whatever the
  // handler answers, a few seconds later; only the keys can be held.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (heldEvents.fetch_add(1) == 0) {
    if (const std::string* notice = heldNotice.load()) writeStd(StdStream::Error, *notice);
  }
  return TRUE;
}

}  // namespace

InterruptHold::InterruptHold(std::string notice) : notice_(std::move(notice)) {
  heldEvents = 0;
  heldNotice = &notice_;
  ::SetConsoleCtrlHandler(holdEvent, TRUE);
}

InterruptHold::~InterruptHold() {
  ::SetConsoleCtrlHandler(holdEvent, FALSE);
  heldNotice = nullptr;
}

bool InterruptHold::interrupted() const { return heldEvents.load() != 0; }

}  // namespace platform
