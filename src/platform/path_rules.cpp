#include "platform/path_rules.h"

#include <algorithm>

// Lexical path rules in the manner of Go's path/filepath, one set per
// operating system. Both sets are plain string work so that the Windows rules
// can be exercised by the native tests too.

namespace {

// One cleaning loop serves both rule sets: `vol` is the already-separated
// volume name, `rest` what follows it, `sep` the separator written out and
// `isSep` the separators recognised on input.
template <class IsSep>
std::string cleanTail(std::string_view rest, char sep, IsSep isSep) {
  const bool rooted = !rest.empty() && isSep(rest[0]);
  std::string out;
  out.reserve(rest.size() + 1);
  size_t r = 0;
  // Everything up to dotdot is fixed: the root, or leading ".." elements of a
  // relative path that cannot be resolved lexically.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = 1;
    dotdot = 1;
  }
  const size_t n = rest.size();
  while (r < n) {
    if (isSep(rest[r])) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || isSep(rest[r + 1]))) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' && (r + 2 == n || isSep(rest[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        // A relative path keeps the ".." it cannot resolve; a rooted one
        // drops it: nothing lies above a root.
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(rest[r]); ++r) out.push_back(rest[r]);
    }
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (winpath::isSeparator(b)) {
      if (!winpath::isSeparator(a)) return false;
      continue;
    }
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Length of "\\host\share" (or of the device form's host and share) starting
// after a prefix of prefixLen characters: up to the second separator.
size_t uncLen(std::string_view path, size_t prefixLen) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); ++i) {
    if (winpath::isSeparator(path[i])) {
      if (++count == 2) return i;
    }
  }
  return path.size();
}

size_t winVolumeLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.empty() || !winpath::isSeparator(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC\\") || hasPrefixFold(path, "\\\\?\\UNC\\")) {
    return uncLen(path, 8);
  }
  if (hasPrefixFold(path, "\\\\.\\") || hasPrefixFold(path, "\\\\?\\") ||
      hasPrefixFold(path, "\\??\\")) {
    // Device paths: the volume is the prefix plus the next element
    // ("\\?\C:", "\\.\pipe").
    size_t i = 4;
    while (i < path.size() && !winpath::isSeparator(path[i])) ++i;
    return i;
  }
  if (path.size() >= 2 && winpath::isSeparator(path[1])) return uncLen(path, 2);
  return 0;
}

std::string winFromSlash(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

namespace winpath {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string volumeName(std::string_view path) {
  return winFromSlash(path.substr(0, winVolumeLen(path)));
}

bool isAbs(std::string_view path) {
  const size_t vol = winVolumeLen(path);
  if (vol == 0) return false;
  // UNC and device paths are always absolute; a drive needs a root after it.
  if (isSeparator(path[0]) && isSeparator(path[1])) return true;
  return path.size() > vol && isSeparator(path[vol]);
}

std::string clean(std::string_view path) {
  const size_t volLen = winVolumeLen(path);
  const std::string vol = winFromSlash(path.substr(0, volLen));
  const std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // "\\host\share" is complete as it is; "C:" means the current folder of
    // drive C and must stay drive-relative.
    if (volLen > 1 && isSeparator(path[0]) && isSeparator(path[1])) return vol;
    return vol + ".";
  }
  std::string tail = cleanTail(rest, kSeparator, isSeparator);
  // Cleaning "a\..\c:x" must not turn a relative path into one on drive C.
  if (volLen == 0 && tail != rest) {
    for (char c : tail) {
      if (c == kSeparator) break;
      if (c == ':') return ".\\" + tail;
    }
  }
  return vol + tail;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return clean(b);
  std::string joined(a);
  if (!b.empty()) {
    const char last = a.back();
    if (isSeparator(last)) {
      // Dropping b's leading separators keeps a rooted b under a (and stops
      // "\" + "\host" from turning into a UNC name).
      size_t i = 0;
      while (i < b.size() && isSeparator(b[i])) ++i;
      joined.append(b.substr(i));
    } else if (last == ':' && a.size() == winVolumeLen(a)) {
      // "C:" + "x" is "C:x", relative to the drive's current folder; a rooted
      // b ("C:" + "\x") lands at the drive's root, still on that drive.
      joined.append(b);
    } else {
      joined.push_back(kSeparator);
      size_t i = 0;
      while (i < b.size() && isSeparator(b[i])) ++i;
      joined.append(b.substr(i));
    }
  }
  return clean(joined);
}

std::string dir(std::string_view path) {
  const size_t volLen = winVolumeLen(path);
  const std::string vol = winFromSlash(path.substr(0, volLen));
  size_t i = path.size();
  while (i > volLen && !isSeparator(path[i - 1])) --i;
  std::string d = clean(path.substr(volLen, i - volLen));
  if (d == "." && volLen > 2) return vol;  // a UNC root
  return vol + d;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(winVolumeLen(path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

}  // namespace winpath

namespace posixpath {

bool isSeparator(char c) { return c == '/'; }

std::string volumeName(std::string_view) { return {}; }

bool isAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string clean(std::string_view path) { return cleanTail(path, kSeparator, isSeparator); }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  joined.push_back(kSeparator);
  joined.append(b);
  return clean(joined);
}

std::string dir(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  return clean(path.substr(0, i));
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  path.remove_prefix(i);
  if (path.empty()) return "/";
  return std::string(path);
}

}  // namespace posixpath

namespace platform::path {

std::string fromSlash(std::string_view rel) {
#ifdef _WIN32
  return winFromSlash(rel);
#else
  return std::string(rel);
#endif
}

std::string joinRel(std::string_view root, std::string_view rel) { return join(root, fromSlash(rel)); }

}  // namespace platform::path
