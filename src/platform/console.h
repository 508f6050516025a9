// The program's own console: its arguments, whether a stream is a terminal,
// writing UTF-8 text to standard output and error, and reading an answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class StdStream { Input, Output, Error };

// The arguments after the program's name, as UTF-8. Windows: from the wide
// command line (argv holds the ANSI code page's guess at them).
std::vector<std::string> programArguments(int argc, char** argv);
bool isTerminal(StdStream stream);
// Output or Error. A Windows console shows the text as UTF-16; a pipe or a
// file gets the UTF-8 bytes unchanged.
void writeStd(StdStream stream, std::string_view text);
// One line from standard input without its line end; nullopt at its end.
std::optional<std::string> readStdLine();
// Whether the user's display language is Korean (Windows: the user's UI
// language); false where the system has no such setting (POSIX, where the
// locale variables say it).
bool userLanguageIsKorean();

// While one lives, the requests to end the program that a player or the
// system sends (POSIX: SIGINT, SIGTERM and SIGHUP; Windows console: Ctrl-C
// and Ctrl-Break) are held rather than ending it, so that a change to a
// player's folder is never cut halfway by them. The first one writes notice
// to standard error at once; later ones are held without a word. When the
// hold ends the usual handling is back; what arrived meanwhile is only
// remembered (interrupted), for the caller to end the program when it is
// safe. One hold at a time.
class InterruptHold {
 public:
  explicit InterruptHold(std::string notice);
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  bool interrupted() const;

 private:
  std::string notice_;
};

}  // namespace platform
