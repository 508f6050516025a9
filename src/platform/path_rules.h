// Pure path rules. The Windows rules are compiled everywhere so they are
// tested on both flavours; platform::path picks the host's rules.
#pragma once

#include <string>
#include <string_view>

namespace winpath {
constexpr char kSeparator = '\\';
bool isSeparator(char c);                        // '\\' or '/'
std::string volumeName(std::string_view path);  // "C:", "\\\\host\\share", or ""
bool isAbs(std::string_view path);               // "C:\\x", "\\\\host\\share\\x"
// Lexical clean: separators become '\\', no "." elements, ".." resolved
// (never above a root), no doubled or trailing separators; "" becomes ".".
std::string clean(std::string_view path);
// Joins the non-empty parts with '\\' and cleans; a part that begins with a
// separator stays under the previous parts (never replaces them).
std::string join(std::string_view a, std::string_view b);
std::string dir(std::string_view path);   // parent, cleaned; "." for a bare name
std::string base(std::string_view path);  // last element; "." for empty, "\\" for a root
}  // namespace winpath

namespace posixpath {
constexpr char kSeparator = '/';
bool isSeparator(char c);
std::string volumeName(std::string_view path);  // always ""
bool isAbs(std::string_view path);
std::string clean(std::string_view path);
std::string join(std::string_view a, std::string_view b);
std::string dir(std::string_view path);
std::string base(std::string_view path);
}  // namespace posixpath

namespace platform::path {
#ifdef _WIN32
using namespace winpath;
// Windows (and Proton, through Wine) finds a file in any letter case.
inline constexpr bool kCaseSensitiveNames = false;
#else
using namespace posixpath;
inline constexpr bool kCaseSensitiveNames = true;
#endif
// A contract-style relative path ("hd/env/x.json") in the host's separators.
std::string fromSlash(std::string_view rel);
// root joined with a contract-style relative path.
std::string joinRel(std::string_view root, std::string_view rel);
}  // namespace platform::path
