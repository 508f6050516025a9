#include "core/plan/safety.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "core/files/rel_path.h"
#include "core/payload/contract.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kReserve = 32 * kMiB;

// Walks from the contract file's folder up to the target root and tests every
// folder that exists on the way. `checked` remembers folders already walked for
// an earlier file: the contract files share most of their ancestors.
Result<std::optional<std::string>> linkOnTheWay(const std::string& root, const std::string& canonicalRoot,
                                                 std::string_view rel,
                                                 std::unordered_set<std::string>& checked) {
  std::string current = path::joinRel(root, rel);
  for (;;) {
    std::string parent = path::dir(current);
    if (parent == current || parent.size() < root.size()) return std::nullopt;
    if (platform::stat(parent) && checked.insert(parent).second) {
      auto link = firstReparsePoint(parent);
      if (!link || *link) return link;
    }
    if (canonicalPath(parent) == canonicalRoot) return std::nullopt;
    current = std::move(parent);
  }
}

}  // namespace

Result<uint32_t> getAttrs(std::string_view p) { return platform::fileAttributes(p); }

Result<std::optional<std::string>> firstReparsePoint(std::string_view p) {
  auto abs = platform::absolutePath(p);
  if (!abs) return std::unexpected(abs.error());

  const std::string volume = path::volumeName(*abs);
  std::string current = volume;
  current += path::kSeparator;
  std::string_view rest = std::string_view(*abs).substr(volume.size());

  // The volume root itself is never tested: only the elements below it.
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !path::isSeparator(rest[end])) ++end;
    std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) continue;

    if (!path::isSeparator(current.back())) current += path::kSeparator;
    current += element;

    auto st = platform::lstat(current);
    if (!st) {
      // Nothing below a missing element exists either, so nothing can be
      // redirected through it.
      if (st.error().notFound) return std::nullopt;
      return std::unexpected(st.error());
    }
    auto attrs = getAttrs(current);
    if (!attrs) return std::unexpected(attrs.error());
    if (*attrs & platform::kAttrReparsePoint) return current;
  }
  return std::nullopt;
}

Status checkPathNoReparse(std::string_view p) {
  auto link = firstReparsePoint(p);
  if (!link) return std::unexpected(link.error());
  if (*link) return fail("reparse/junction path is not allowed: " + **link);
  return {};
}

Status checkNoReparseContract(std::string_view sourceRoot) {
  if (auto ok = checkPathNoReparse(sourceRoot); !ok) return ok;
  for (const auto& rel : allContractFiles()) {
    if (auto ok = checkPathNoReparse(path::joinRel(sourceRoot, rel)); !ok) return ok;
  }
  return {};
}

Result<std::optional<std::string>> firstReparseAffected(std::string_view targetRoot) {
  auto link = firstReparsePoint(targetRoot);
  if (!link || *link) return link;
  // The climb compares lengths with the root's text, so the root must be in
  // the same absolute, cleaned form as the joined paths.
  auto root = platform::absolutePath(targetRoot);
  if (!root) return std::unexpected(root.error());
  const std::string canonicalRoot = canonicalPath(*root);

  std::unordered_set<std::string> checked;
  for (const auto& rel : allContractFiles()) {
    link = linkOnTheWay(*root, canonicalRoot, rel, checked);
    if (!link || *link) return link;
  }
  // Retired arrow files are deleted wherever they are found; a junction on
  // their way would make that delete land outside the target.
  for (std::string_view rel : retiredArrowFiles) {
    link = linkOnTheWay(*root, canonicalRoot, rel, checked);
    if (!link || *link) return link;
  }
  return std::nullopt;
}

Status checkNoReparseAffected(std::string_view targetRoot) {
  auto link = firstReparseAffected(targetRoot);
  if (!link) return std::unexpected(link.error());
  if (*link) return fail("reparse/junction path is not allowed: " + **link);
  return {};
}

Result<uint64_t> diskFree(std::string_view p) { return platform::diskFree(p); }

Status checkDiskSpace(std::string_view backupRoot, const InstallPlan& plan) {
  uint64_t writeTotal = 0;
  for (const auto& w : plan.Writes) writeTotal += w.Data.size();
  uint64_t backupTotal = 0;
  for (const auto& [rel, entry] : plan.Before) {
    if (entry.Exists && entry.Size > 0) backupTotal += static_cast<uint64_t>(entry.Size);
  }

  auto backupFree = diskFree(backupRoot);
  if (!backupFree) return std::unexpected(backupFree.error());
  auto targetFree = diskFree(plan.DataRoot);
  if (!targetFree) return std::unexpected(targetFree.error());

  // Each volume is held to its own need; when both lie on one volume the two
  // needs are not added.
  const uint64_t backupNeed = backupTotal + kReserve;
  if (*backupFree < backupNeed) {
    return fail("insufficient backup volume free space: need about " +
                std::to_string(backupNeed / kMiB) + " MB");
  }
  // Twice the writes: each one goes to a side file before it replaces the old.
  const uint64_t targetNeed = 2 * writeTotal + kReserve;
  if (*targetFree < targetNeed) {
    return fail("insufficient target volume free space: need about " +
                std::to_string(targetNeed / kMiB) + " MB");
  }
  return {};
}

}  // namespace vorn
