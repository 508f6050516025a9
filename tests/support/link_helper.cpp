#include "support/link_helper.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#endif

#include "platform/platform.h"

namespace testsupport {
namespace {

bool seenAsReparse(std::string_view link) {
  auto attrs = platform::fileAttributes(link);
  return attrs && (*attrs & platform::kAttrReparsePoint);
}

#ifdef _WIN32
// The Unix name Wine gives a Windows path; "" outside Wine.
std::string unixName(std::string_view p) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!toUnix) return "";
  std::string out;
  if (char* u = toUnix(platform::toUtf16(p).c_str())) {
    out = u;
    HeapFree(GetProcessHeap(), 0, u);
  }
  return out;
}

// Runs a Unix program under Wine, which can start one directly.
bool runUnix(std::wstring cmd) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::wstring quoted(const std::string& unixPath) { return L"\"" + platform::toUtf16(unixPath) + L"\""; }

// Wine's CreateSymbolicLinkW reports success without making anything, but
// Wine shows a Unix symbolic link to a folder as a reparse point. Under Wine
// the link is therefore made by the Unix ln.
std::string unixSymlink(std::string_view target, std::string_view link) {
  const std::string ut = unixName(target), ul = unixName(link);
  if (ut.empty() && ul.empty()) return "the system made no reparse point for a symbolic link";
  if (ut.empty() || ul.empty()) return "no Unix name for the link paths";
  if (!runUnix(L"/bin/ln -s " + quoted(ut) + L" " + quoted(ul))) return "could not start /bin/ln under Wine";
  // Wine's handle of a Unix process may be signalled before ln has finished.
  for (int i = 0; i < 500 && !platform::lstat(link); ++i) Sleep(10);
  if (!seenAsReparse(link)) return "Wine does not report a symbolic link to a file as a reparse point";
  return "";
}
#endif

}  // namespace

std::string makeSymlink(std::string_view target, std::string_view link) {
  auto st = platform::stat(target);
  if (!st) return "link target missing: " + st.error().message;
  auto made = platform::createSymlink(target, link, st->isDir);
  if (made && seenAsReparse(link)) return "";
#ifdef _WIN32
  if (made) (void)platform::removeFile(link);  // whatever was made is not a link
  return unixSymlink(target, link);
#else
  return made ? "symbolic link not seen as a reparse point" : made.error().message;
#endif
}

bool removeSymlink(std::string_view link) {
  if (platform::removeFile(link)) return true;
#ifdef _WIN32
  // Wine removes a folder through rmdir, which refuses a Unix link to one.
  const std::string ul = unixName(link);
  if (ul.empty() || !runUnix(L"/bin/rm -f " + quoted(ul))) return false;
  for (int i = 0; i < 500 && platform::lstat(link); ++i) Sleep(10);
  return !platform::lstat(link);
#else
  return false;
#endif
}

}  // namespace testsupport
