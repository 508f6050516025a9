#include "core/plan/safety.h"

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
Status checkAncestorsUpTo(const std::string& root, const std::string& canonicalRoot,
                          std::string_view rel, std::unordered_set<std::string>& checked) {
  std::string current = path::joinRel(root, rel);
  for (;;) {
    std::string parent = path::dir(current);
    if (parent == current || parent.size() < root.size()) return {};
    if (platform::stat(parent) && checked.insert(parent).second) {
      if (auto ok = checkPathNoReparse(parent); !ok) return ok;
    }
    if (canonicalPath(parent) == canonicalRoot) return {};
    current = std::move(parent);
  }
}

}  // namespace

Result<uint32_t> getAttrs(std::string_view p) { return platform::fileAttributes(p); }

Status checkPathNoReparse(std::string_view p) {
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
      if (st.error().notFound) return {};
      return std::unexpected(st.error());
    }
    auto attrs = getAttrs(current);
    if (!attrs) return std::unexpected(attrs.error());
    if (*attrs & platform::kAttrReparsePoint) {
      return fail("reparse/junction path is not allowed: " + current);
    }
  }
  return {};
}

Status checkNoReparseContract(std::string_view sourceRoot) {
  if (auto ok = checkPathNoReparse(sourceRoot); !ok) return ok;
  for (const auto& rel : allContractFiles()) {
    if (auto ok = checkPathNoReparse(path::joinRel(sourceRoot, rel)); !ok) return ok;
  }
  return {};
}

Status checkNoReparseAffected(std::string_view targetRoot) {
  if (auto ok = checkPathNoReparse(targetRoot); !ok) return ok;
  // The climb compares lengths with the root's text, so the root must be in
  // the same absolute, cleaned form as the joined paths.
  auto root = platform::absolutePath(targetRoot);
  if (!root) return std::unexpected(root.error());
  const std::string canonicalRoot = canonicalPath(*root);

  std::unordered_set<std::string> checked;
  for (const auto& rel : allContractFiles()) {
    if (auto ok = checkAncestorsUpTo(*root, canonicalRoot, rel, checked); !ok) return ok;
  }
  // Retired arrow files are deleted wherever they are found; a junction on
  // their way would make that delete land outside the target.
  for (std::string_view rel : retiredArrowFiles) {
    if (auto ok = checkAncestorsUpTo(*root, canonicalRoot, rel, checked); !ok) return ok;
  }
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
