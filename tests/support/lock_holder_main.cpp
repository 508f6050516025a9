// lock_holder <lock name> <ready file>: takes the lock, writes "held" (or the
// error) to the ready file, then waits to be killed.
#include <chrono>
#include <thread>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto lock = platform::acquireNamedMutex(argv[1]);
  const std::string ready = argv[2];
  const std::string tmp = ready + ".tmp";
  if (!platform::writeFile(tmp, lock ? std::string("held") : lock.error().message)) return 3;
  if (!platform::renameReplace(tmp, ready)) return 3;
  if (!lock) return 1;
  // Killed by the test long before this runs out.
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
