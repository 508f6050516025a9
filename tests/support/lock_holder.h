// Holds a named lock in another process for the length of a scope, the way a
// second installer would. The holder is killed, not asked to stop, so the
// lock must also vanish with a process that dies. It can hold an unnamed
// file instead (platform::UnnamedFile), which must vanish the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

class LockHolder {
 public:
  enum class As {
    ThisUser,
    // Windows: the lock's mutex grants access to nobody else, as the mutex
    // of an installer run by another user of the machine does.
    OtherUser,
  };
  explicit LockHolder(std::string_view lockName, As as = As::ThisUser);
  // Holds an unnamed file in folder, with a few bytes in it.
  struct UnnamedFileIn {
    std::string folder;
  };
  explicit LockHolder(const UnnamedFileIn& file);
  ~LockHolder();  // kills the holder and waits for it
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // "" once the other process holds the lock; otherwise what went wrong
  // (the lock's own error when it was taken already).
  const std::string& error() const { return error_; }

 private:
  // Starts the holder with these arguments after its program's name and
  // waits for its report.
  void start(const std::vector<std::string>& args);

  TempDir dir_;  // where the holder reports
  std::string error_;
  long long process_ = 0;  // pid, or the process HANDLE
};

}  // namespace testsupport
