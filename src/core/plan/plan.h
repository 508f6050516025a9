// The install plan: every write and delete for one target data folder and a
// snapshot of every target file they touch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/payload/contract.h"
#include "core/plan/own_versions.h"
#include "core/plan/planned_bytes.h"
#include "base/error.h"

namespace vorn {

struct SnapshotEntry {
  bool Exists = false;
  int64_t Size = 0;
  std::string SHA256;

  bool operator==(const SnapshotEntry&) const = default;
};
using Snapshot = std::unordered_map<std::string, SnapshotEntry>;

struct PlannedWrite {
  std::string Rel;  // forward slashes, as in the contract tables
  PlannedBytes Data;
};

struct InstallPlan {
  std::string DataRoot;
  std::vector<PlannedWrite> Writes;
  std::vector<std::string> Deletes;
  // Folders the deletes leave empty that the mod did not have, deepest
  // first: removed after the deletes when they are still empty.
  std::vector<std::string> EmptiedFolders;
  Snapshot Before;
  InstallOptions Options;
  // SHA-256 of the very source bytes each write was made from, by relative
  // path, so the install can tie what it writes to the checked fingerprint.
  std::unordered_map<std::string, std::string> SourceDigests;
};

struct PlanResult {
  Result<InstallPlan> plan;        // the plan, or the first error
  std::vector<std::string> logs;   // all lines, or those made before the error
};
// The contract presets are merged or cleaned on up to threads threads side by
// side (0: one per processor); the plan and its lines are the same for any
// count. own: the mod's own versions of the files, read from the backup store
// by the caller; without them the areas turned off keep today's rules. The
// new contents wait out of memory in the system's temporary folder (see
// PlannedBytes); nothing is written anywhere else.
PlanResult BuildInstallPlan(std::string_view sourceRoot, std::string_view targetRoot,
                            const InstallOptions& options, unsigned threads = 0,
                            const OwnVersions* own = nullptr);

}  // namespace vorn
