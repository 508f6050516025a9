/*
 * Walks a relative path element by element, matching each against the listing of the folder
 * reached so far. Listings last as long as the resolver, so names created after a folder's first
 * look-up go unseen.
 */
#include "core/plan/letter_case.h"

#include <algorithm>

#include "core/json/unicode.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

Result<std::string> LetterCaseResolver::nameIn(std::string_view folder, std::string_view name) {
  if (!path::kCaseSensitiveNames) return std::string(name);
  auto cached = listings_.find(folder);
  if (cached == listings_.end()) {
    std::vector<std::string> names;
    auto entries = platform::listDir(folder);
    // A folder that does not exist yet holds no other spelling.
    if (!entries && !entries.error().notFound) return std::unexpected(entries.error());
    if (entries) {
      for (auto& e : *entries) names.push_back(std::move(e.name));
    }
    // In byte order, so a refusal names the two the same way every time.
    std::sort(names.begin(), names.end());
    // A folder not found is kept too, as an empty list.
    cached = listings_.emplace(std::string(folder), std::move(names)).first;
  }
  const std::string wanted = toLowerUnicode(name);
  std::string found;
  for (const auto& n : cached->second) {
    if (toLowerUnicode(n) != wanted) continue;
    // An exact match does not end the scan: with "Data" and "data" both listed, asking for either
    // is refused.
    if (!found.empty()) {
      return fail("two names differ only in letter case: " + path::join(folder, found) + " and " +
                  path::join(folder, n));
    }
    found = n;
  }
  return found.empty() ? std::string(name) : found;
}

Result<std::string> LetterCaseResolver::resolve(std::string_view root, std::string_view rel) {
  if (!path::kCaseSensitiveNames) return std::string(rel);
  std::string folder(root), out;
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string_view element = rel.substr(0, slash);
    // After the last element rel becomes empty, which ends the loop: "a/b.json" gives "a", then
    // "b.json".
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    auto name = nameIn(folder, element);
    if (!name) return name;
    if (!out.empty()) out += '/';
    out += *name;
    // Descends by the disk's spelling; under the given one, an existing "Data" asked for as "data"
    // would list as missing, and differently spelled names inside it would go unnoticed.
    folder = path::join(folder, *name);
  }
  return out;
}

}  // namespace vorn
