// vorn-arrow: the installer's operations from a command line, natively on
// Linux and as a Windows console program.
#include "cli/verbs.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace vorn::cli;
  using platform::StdStream;
  const std::vector<std::string> args = platform::programArguments(argc, argv);
  const bool json = asksForJson(args);

  Console console;
  console.language = languageFrom(platform::getEnv, platform::userLanguageIsKorean());
  console.out = [](std::string_view text) { platform::writeStd(StdStream::Output, text); };
  console.err = [](std::string_view text) { platform::writeStd(StdStream::Error, text); };
  // A question needs someone to answer it: a terminal on standard input, and
  // one on standard error to show it, so that a script's redirected output
  // never waits for an answer nobody sees.
  if (platform::isTerminal(StdStream::Input) && platform::isTerminal(StdStream::Error)) {
    console.ask = [](std::string_view question) -> std::optional<bool> {
      platform::writeStd(StdStream::Error, std::string(question) + "\n[y/N] ");
      auto line = platform::readStdLine();
      if (!line) return false;
      return isYes(*line);
    };
  }
  if (!json && platform::isTerminal(StdStream::Error)) {
    console.progress = [shown = std::size_t(0)](std::string_view line) mutable {
      // Back to the line's start, and blanks over what the last one left:
      // one line that keeps updating, on any terminal.
      if (line.empty() && shown == 0) return;
      std::string text = "\r" + std::string(line);
      if (shown > line.size()) text += std::string(shown - line.size(), ' ');
      if (line.empty()) text += "\r";
      shown = line.size();
      platform::writeStd(StdStream::Error, text);
    };
  }

  auto exe = platform::executablePath();
  if (!exe) {
    console.err(exe.error().message + "\n");
    return kExitRefused;
  }
  const std::string programDir = platform::path::dir(*exe);
  return runProgram(args, programDir, console, defaultStore(programDir));
}
