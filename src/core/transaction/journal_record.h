// Operation journals: one small file per install or restore, in the folder
// "journals" beside the program, that exists while the operation may have
// changed its target without having finished. It names the backup that puts
// the target back and records, for every affected file, the state before and
// the state the operation was writing, so the next start can tell a finished
// operation from one cut off halfway.
//
// This file holds the record itself: its fields, its file and name, both
// formats. The rules every path keeps are stated in journal_rules.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/plan/plan.h"
#include "core/transaction/backup_store.h"

namespace vorn {

inline constexpr std::string_view kJournalFolder = "journals";
inline constexpr std::string_view kJournalSuffix = ".json";
inline constexpr std::string_view kJournalInstall = "install";
inline constexpr std::string_view kJournalRestore = "restore";
// The single journal an earlier version kept beside the program; still read.
inline constexpr std::string_view kLegacyJournalName = "operation_journal.json";

struct FileState {
  bool Exists = false;
  int64_t Size = 0;
  std::string SHA256;

  bool operator==(const FileState&) const = default;
};

struct JournalEntry {
  std::string Rel;
  FileState Before;
  FileState After;

  bool operator==(const JournalEntry&) const = default;
};

struct Journal {
  std::string Operation;  // "install" or "restore"
  // The backup that puts the target back. Decoded: its folder name in this
  // store (an older journal: the absolute path it was written with); in an
  // offer, the folder's path in this store.
  std::string BackupDir;
  std::string DataRoot;   // the target data folder, as the operation named it
  std::vector<JournalEntry> Entries;  // ascending by Rel
  // A journal of the earlier format records no after state: it can only be
  // found unchanged or offered.
  bool KnowsAfter = true;
  // A recovery's own journal: the file name of the journal it repairs.
  std::string Repairs;

  bool operator==(const Journal&) const = default;
};

// The journal of an install of plan whose backup is backupDir; digests:
// those of the plan's writes in its order (writeDigests), when the caller
// has them already.
Journal installJournal(const InstallPlan& plan, std::string_view backupDir,
                       const std::vector<std::string>* digests = nullptr);
// The journal of a restore: before is the state the BeforeRestore backup at
// beforeDir recorded, after the chosen backup's manifest; repairs, for a
// recovery, the file name of the journal it repairs.
Journal restoreJournal(const Snapshot& before, std::string_view beforeDir,
                       const BackupManifest& after, std::string_view dataRoot,
                       std::string_view repairs = {});

std::string journalsRoot(std::string_view storeRoot);
// journals/<short hash of the data root>_<backup folder name>.json: one per
// operation, and a target's journals share their prefix.
std::string journalPath(std::string_view storeRoot, const Journal& journal);
// The parts of a journal's file name: the target hash its target's journals
// share, and the rest, which begins with the backup's time stamp and so
// orders them in time.
std::string journalTargetKey(std::string_view name);
std::string journalStamp(std::string_view name);
// Whether name has the form journalPath gives.
bool isJournalName(std::string_view name);

std::string encodeJournal(const Journal& journal);
[[nodiscard]] Result<Journal> decodeJournal(std::string_view text);
// The earlier format names its backup and target but records no states:
// decoded without entries, which its backup's manifest gives
// (listLegacyEntries).
[[nodiscard]] Result<Journal> decodeLegacyJournal(std::string_view text);
void listLegacyEntries(Journal& journal, const BackupManifest& manifest);

// The folder of the backup a journal names, in this store; an error when it
// names another store's backup.
[[nodiscard]] Result<std::string> backupInStore(std::string_view storeRoot, const std::string& named);

// Written and flushed before the first change to the target. Never replaces
// a journal that is already there.
[[nodiscard]] Status writeJournal(std::string_view storeRoot, const Journal& journal);
// Removes one journal; a failure leaves a journal the next start finds whole
// (every file in one of its states) and removes quietly.
void removeJournal(std::string_view path);

}  // namespace vorn
