// The game running beside an install, for the tests that refuse it: a copy
// of the test child named D2R.exe, or natively the test child with the game's
// Windows path as the first argument of its command line, as the game shows
// under Wine or Proton. It is ended (killed) when the object goes, so that it
// stands in the process list of the machine, which other test programs
// share, only as long as a test needs it.
#pragma once

#include <string>

namespace testsupport {

class RunningGame {
 public:
  // folder/D2R.exe, a copy of the test child, waiting until it is ended.
  explicit RunningGame(const std::string& folder);
#ifndef _WIN32
  // program (the test child, testChild()) with firstArgument as the first
  // argument of its command line.
  RunningGame(const std::string& program, const std::string& firstArgument);
#endif
  ~RunningGame();  // kills it and waits for it
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;
  // Started and found in the process list as D2R.exe.
  bool seen() const { return seen_; }
  // The test child beside the test program.
  static std::string testChild();

 private:
  void start(const std::string& program, const std::string& firstArgument);
  long long process_ = 0;  // pid, or the process HANDLE
  bool seen_ = false;
};

}  // namespace testsupport
