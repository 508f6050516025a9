#include "core/files/rel_path.h"

#include <algorithm>

#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {

Status safeRel(std::string_view rel) {
  if (rel.empty()) return fail("empty relative path");
  // The Windows rules apply on every flavour: relative paths come from the
  // contract and from backup manifests, which a Windows program wrote, and a
  // path accepted here must stay inside its root wherever it is joined.
  // Besides "C:\x" and "\\host", a drive-relative "C:x" names a place on
  // another drive's current folder (or an alternate stream once joined), so
  // any path with a drive letter is refused.
  const bool drive = rel.size() >= 2 && rel[1] == ':' &&
                     ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'));
  const bool twoSeparators =
      rel.size() >= 2 && winpath::isSeparator(rel[0]) && winpath::isSeparator(rel[1]);
  if (drive || twoSeparators) {
    return fail("absolute path is not allowed: " + std::string(rel));
  }
  std::string slashed(rel);
  std::ranges::replace(slashed, '/', '\\');
  const std::string cleaned = winpath::clean(slashed);
  // A lone separator is the root itself, just like ".".
  if (cleaned == "." || cleaned == ".." || cleaned == "\\" || cleaned.starts_with("..\\")) {
    return fail("unsafe relative path: " + std::string(rel));
  }
  return {};
}

std::string canonicalPath(std::string_view path) {
  Result<std::string> abs = platform::absolutePath(path);
  if (!abs) return ".";
  std::string cleaned = platform::path::clean(*abs);
  // Where the file system tells letter cases apart, "mods/MyMod" and
  // "mods/mymod" are two folders, and two targets with their own locks,
  // journals and backups. Names inside a data folder are matched in any
  // case before they get here (LetterCaseResolver), as the game finds them.
  if (platform::path::kCaseSensitiveNames) return cleaned;
  return toLowerUnicode(cleaned);
}

bool sameDataRoot(std::string_view recorded, std::string_view named) {
  const std::string was = canonicalPath(recorded);
  const std::string now = canonicalPath(named);
  if (was == now) return true;
  if (!platform::path::kCaseSensitiveNames) return false;
  // Earlier versions recorded every folder in lower case here too. Such a
  // record names the folder whose lower-case form it is, as long as no
  // folder of exactly that name stands for itself.
  if (was != toLowerUnicode(was) || was != toLowerUnicode(now)) return false;
  auto own = platform::stat(was);
  return !own && own.error().notFound;
}

}  // namespace vorn
