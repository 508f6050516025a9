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

}  // namespace platform
