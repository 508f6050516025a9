// What vorn-arrow says about the store as a whole: the summary that ends a
// listing of backups, and `prune`, which keeps the store within bounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/verbs.h"
#include "core/transaction/backup_store.h"

namespace vorn::cli {

// "4.5 MB": a size as people read it.
std::string sizeText(int64_t bytes);
// The bytes a backup's copies take.
int64_t backupBytes(const BackupInfo& backup);
// The data folder a backup was made of no longer exists (a mod deleted, a
// drive unplugged). The backup stays usable for another folder.
bool targetGone(const BackupInfo& backup);

// A listing's line and JSON entry for one backup.
std::string listedLine(const BackupInfo& backup, Language language);
Value listedEntry(const BackupInfo& backup);
// Ends a listing: one line per target (its backups and their size, and a
// folder gone), the total in the message, and the same as "summary".
void summarizeBackups(const std::vector<BackupInfo>& shown, Report& r, Language language);

// prune: the older backups of each target beyond the newest N go, never
// one that a journal names, that holds the mod's own files, the newest of
// its target or (unless asked) an unusable one.
Report pruneVerb(const Command& c, const Places& places, Console& console);
// install --prune: after an install that succeeded, the same for its
// target, said in the install's report.
Report withPrune(const Command& c, const Places& places, Console& console, Report installed);

}  // namespace vorn::cli
