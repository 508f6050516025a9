// A stand-in child process for the runner tests. Its first argument says what
// to do; run under the name reg.exe it only leaves a mark beside itself, so a
// test can tell that a planted copy was started.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/path_rules.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Byte for byte: no \n to \r\n rewriting.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  auto self = platform::executablePath();
  if (self) {
    std::string name = platform::path::base(*self);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "reg.exe") {
      (void)platform::writeFile(*self + ".ran", "planted copy ran\n");
      return 0;
    }
  }
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "echo") {  // each argument on a line of its own
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (mode == "print" && argc == 3) {  // that many bytes, in one go
    std::string data(std::strtoull(argv[2], nullptr, 10), 'x');
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
  }
  if (mode == "exit" && argc == 3) {
    std::printf("before exit\n");
    return std::atoi(argv[2]);
  }
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 2;
}
