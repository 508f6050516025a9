// Holds a named lock in another process for the length of a scope, the way a
// second installer would. The holder is killed, not asked to stop, so the
// lock must also vanish with a process that dies.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class LockHolder {
 public:
  explicit LockHolder(std::string_view lockName);
  ~LockHolder();  // kills the holder and waits for it
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // "" once the other process holds the lock; otherwise what went wrong.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  long long process_ = 0;  // pid, or the process HANDLE
};

}  // namespace testsupport
