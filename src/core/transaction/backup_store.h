// The backup store: one folder per backup under <root>/backups, a manifest of
// every affected file, two markers, and the verifying loader and listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/plan/plan.h"
#include "platform/platform.h"

namespace vorn {

inline constexpr std::string_view kLabelBeforeInstall = "BeforeInstall";
inline constexpr std::string_view kLabelBeforeRestore = "BeforeRestore";

struct ManifestEntry {
  std::string Rel;
  bool Existed = false;
  int64_t Size = 0;
  std::string SHA256;

  bool operator==(const ManifestEntry&) const = default;
};

struct BackupManifest {
  int64_t SchemaVersion = 0;
  std::string InstallerFamilyID;
  std::string AppVersion;
  std::string ModVersion;
  std::string BackupType;
  std::string CreatedAt;
  std::string DataRoot;
  std::string TargetMode;
  std::vector<ManifestEntry> Entries;

  bool operator==(const BackupManifest&) const = default;
};

struct BackupInfo {
  std::string Dir;  // as the caller named it
  BackupManifest Manifest;
  std::string Label;  // the folder name: stamp + "_" + label
};

// "20261214_091601.123": the stamp of backup folders and failure logs.
std::string timeStamp(const platform::LocalTime& t);
// One millisecond later, carried into the second, ..., the year.
platform::LocalTime nextMillisecond(platform::LocalTime t);
// "2026-12-14T09:16:01+09:00" (whole seconds, Z for a zero offset).
std::string rfc3339(const platform::LocalTime& t);

// The manifest file's exact bytes, final line feed included.
std::string encodeManifest(const BackupManifest& manifest);
[[nodiscard]] Result<BackupManifest> decodeManifest(std::string_view text);

// Returns the new backup folder's path: <root>/backups/<stamp>_<label>, a
// folder that did not exist before (a taken name moves on a millisecond).
[[nodiscard]] Result<std::string> MakeBackup(std::string_view root, const InstallPlan& plan,
                                             std::string_view label);
// *replaced, when given, is set once dst was removed or replaced.
[[nodiscard]] Status copyFile(std::string_view src, std::string_view dst, bool* replaced = nullptr);
// Removes a backup this run made and no longer needs (its attempt changed
// nothing, or was cancelled before its first change).
[[nodiscard]] Status discardBackup(std::string_view dir);
// readFailed, when given, is set when the failure was an error reading a
// file that exists (which may pass), not a missing, foreign or damaged backup.
[[nodiscard]] Result<BackupInfo> LoadAndVerifyBackup(std::string_view dir,
                                                     bool* readFailed = nullptr);
// Usable backups, newest first.
[[nodiscard]] Result<std::vector<BackupInfo>> ListBackups(std::string_view root);
// The newest complete backup of dataRoot, its copies not checked (a listing
// checks them, at the cost of hashing every copy); nullopt when there is none.
std::optional<BackupInfo> NewestBackupOf(std::string_view root, std::string_view dataRoot);

}  // namespace vorn
