// The backup store: one folder per backup under <root>/backups, a manifest of
// every affected file, two markers, and the verifying loader and listing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/plan/plan.h"
#include "platform/platform.h"

namespace vorn {

inline constexpr std::string_view kLabelBeforeInstall = "BeforeInstall";
inline constexpr std::string_view kLabelBeforeRestore = "BeforeRestore";
// The marker that makes a backup folder count: written last, removed first.
inline constexpr std::string_view kCompleteMarker = "BACKUP_COMPLETE.txt";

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

// Asked at an operation's safe points before its first change to the target:
// true stops it there, and whatever it made for itself goes. Empty: never.
using StopRequest = std::function<bool()>;
// MakeBackup as the last step before an operation's first change, between
// two safe points: nullopt when a stop was asked for before it or while it
// was made (the backup is then gone again).
[[nodiscard]] Result<std::optional<std::string>> backupUnlessStopped(std::string_view root,
                                                                     const InstallPlan& plan,
                                                                     std::string_view label,
                                                                     const StopRequest& stopRequested);
// readFailed, when given, is set when the failure was an error reading a
// file that exists (which may pass), not a missing, foreign or damaged backup.
[[nodiscard]] Result<BackupInfo> LoadAndVerifyBackup(std::string_view dir,
                                                     bool* readFailed = nullptr);
// Usable backups, newest first.
[[nodiscard]] Result<std::vector<BackupInfo>> ListBackups(std::string_view root);
// The newest complete backup of dataRoot, its copies not checked (a listing
// checks them, at the cost of hashing every copy); nullopt when there is none.
std::optional<BackupInfo> NewestBackupOf(std::string_view root, std::string_view dataRoot);
// Every complete backup of dataRoot, newest first, their copies not checked.
std::vector<BackupInfo> CompleteBackupsOf(std::string_view root, std::string_view dataRoot);

// Where the mod's own version of one file is: its newest record, among the
// complete backups of a target, that holds none of the family's work.
struct OwnVersionSource {
  std::string Rel;    // as the contract spells it
  std::string Label;  // the backup's folder name
  std::string Dir;    // the backup folder
  bool Existed = false;
  std::string Bytes;  // the copy, verified against the manifest (when Existed)
};
// payloadDigests: the payload's SHA-256 by contract path (a source
// fingerprint), against which the owned files are told apart. A file whose
// newest candidate copy cannot be read, fails its digest or cannot be judged
// has no record: an older one might be from before an update of the mod.
// Copies of backups older than a file's record are never read.
std::vector<OwnVersionSource> ModsOwnVersionSources(
    const std::vector<BackupInfo>& newestFirst, std::span<const std::string_view> contractRels,
    const std::unordered_map<std::string, std::string>& payloadDigests);
// The mod's own versions of the files a plan with these switches may use,
// for the plan builder; empty without a backup of dataRoot.
OwnVersions ReadOwnVersions(std::string_view root, std::string_view dataRoot, const InstallOptions& options,
                            const std::unordered_map<std::string, std::string>& payloadDigests);
// The folder names of dataRoot's backups that hold the newest record of the
// mod's own version of some file: the way back that turning every area off
// reads, which nothing may remove.
std::vector<std::string> BackupsHoldingModsOwn(std::string_view root, std::string_view dataRoot,
                                               const std::unordered_map<std::string, std::string>& payloadDigests);

}  // namespace vorn
