// POSIX backend of the process list: /proc.
#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/process.h"

namespace platform {
namespace {

bool sameNameAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The last element of a path written the POSIX or the Windows way.
std::string_view lastElement(std::string_view p) {
  const std::size_t cut = p.find_last_of("/\\");
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

// A file of /proc whole; "" when it cannot be read (the process ended, or
// belongs to someone who keeps it from us).
std::string procFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Result<bool> isProgramRunning(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return vorn::fail("opendir /proc: " + systemErrorText(unsigned(errno)));
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    const std::string_view pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string dir = "/proc/" + std::string(pid);
    // The kernel keeps 15 characters of the name, with its line end.
    std::string comm = procFile(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    const std::string cmdline = procFile(dir + "/cmdline");
    const std::string_view first(cmdline.c_str());
    if (sameNameAnyCase(comm, name) || sameNameAnyCase(lastElement(first), name)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace platform
