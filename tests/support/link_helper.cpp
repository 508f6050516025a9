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
// Wine's CreateSymbolicLinkW reports success without making anything, but
// Wine shows a Unix symbolic link to a folder as a reparse point. Under Wine
// the link is therefore made by the Unix ln, which Wine can start directly.
std::string unixSymlink(std::string_view target, std::string_view link) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!toUnix) return "the system made no reparse point for a symbolic link";
  auto unixName = [&](std::string_view p) {
    std::string out;
    if (char* u = toUnix(platform::toUtf16(p).c_str())) {
      out = u;
      HeapFree(GetProcessHeap(), 0, u);
    }
    return out;
  };
  const std::string ut = unixName(target), ul = unixName(link);
  if (ut.empty() || ul.empty()) return "no Unix name for the link paths";
  std::wstring cmd =
      L"/bin/ln -s \"" + platform::toUtf16(ut) + L"\" \"" + platform::toUtf16(ul) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return "could not start /bin/ln under Wine";
  }
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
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

}  // namespace testsupport
