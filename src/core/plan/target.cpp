#include "core/plan/target.h"

#include <string>
#include <vector>

#include "core/files/rel_path.h"
#include "core/json/unicode.h"
#include "core/plan/letter_case.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only the comparisons are case-insensitive: the path handed back keeps the
// spelling the user typed and the one found on disk.
std::string lowerBase(std::string_view p) { return toLowerUnicode(path::base(p)); }

}  // namespace

Result<std::string> ResolveDataRoot(std::string_view entry) {
  std::string_view trimmed = trimSpaceUnicode(entry);
  if (trimmed.empty()) return fail("select target folder");

  auto abs = platform::absolutePath(trimmed);
  if (!abs) return std::unexpected(abs.error());
  auto st = platform::stat(*abs);
  if (!st) return std::unexpected(st.error());
  if (!st->isDir) return fail("target is not a folder");

  // A data folder spelt "Data" is the one the game reads.
  LetterCaseResolver cases;
  auto dataIn = [&](const std::string& mpq) -> Result<std::string> {
    auto name = cases.nameIn(mpq, "data");
    if (!name) return name;
    return path::join(mpq, *name);
  };
  Result<std::string> candidate;
  std::string name = lowerBase(*abs);
  if (name == "data") {
    candidate = *abs;
  } else if (endsWith(name, ".mpq")) {
    candidate = dataIn(*abs);
  } else {
    auto entries = platform::listDir(*abs);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> mpqFolders;
    for (const auto& e : *entries) {
      // A link to an .mpq folder elsewhere would take the install out of the
      // mod the user chose, so only real sub-folders are candidates.
      if (e.isDir && !e.isLink && endsWith(toLowerUnicode(e.name), ".mpq")) {
        mpqFolders.push_back(e.name);
      }
    }
    if (mpqFolders.empty()) {
      return fail("could not resolve target: select mod root, .mpq folder, or .mpq/data folder");
    }
    if (mpqFolders.size() > 1) {
      return fail("multiple .mpq folders found; select the intended .mpq or data folder");
    }
    candidate = dataIn(path::join(*abs, mpqFolders.front()));
  }
  if (!candidate) return candidate;

  if (auto ok = ValidateDataRoot(*candidate); !ok) return std::unexpected(ok.error());
  return candidate;
}

Status ValidateDataRoot(std::string_view p) {
  if (p.empty()) return fail("target data root is empty");
  auto st = platform::stat(p);
  if (!st) return wrap("target data folder not found: ", st.error());
  if (!st->isDir) return fail("target data root is not a folder");
  // Whether the parent is an .mpq folder is deliberately not checked: a bare
  // data folder is a valid target too.
  if (lowerBase(p) != "data") return fail("resolved target folder must be named data");
  return {};
}

bool overlaps(std::string_view a, std::string_view b) {
  const std::string ca = canonicalPath(a);
  const std::string cb = canonicalPath(b);
  auto inside = [](const std::string& child, const std::string& parent) {
    // A volume root already ends in a separator ("c:\", "/"); adding another
    // would make it overlap nothing.
    std::string prefix = parent;
    if (prefix.empty() || !path::isSeparator(prefix.back())) prefix += path::kSeparator;
    return child.size() > prefix.size() && child.compare(0, prefix.size(), prefix) == 0;
  };
  return ca == cb || inside(ca, cb) || inside(cb, ca);
}

}  // namespace vorn
