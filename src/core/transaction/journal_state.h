// A target's state against its journals: each listed file as it is now, and
// what that makes of the operation (unchanged, finished or cut off), by the
// rules in journal_rules.h.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/journal_record.h"

namespace vorn {

struct FileReading {
  FileState state;
  bool side = false;  // a side file of ours stands beside it
};

// Each listed file as it is now, in the journal's order. An error is one
// that may pass (a file held by another program).
[[nodiscard]] Result<std::vector<FileReading>> readFiles(const Journal& journal);

// What Yes compares: the readings as one text.
std::string describe(const std::vector<FileReading>& readings);

enum class Verdict { Unchanged, Finished, CutOff };

Verdict classify(const Journal& journal, const std::vector<FileReading>& readings);

// One journal as the start-up scan found it: its text, its backup verified,
// and the target's files as they are now.
struct FoundJournal {
  std::string file, text;
  Journal journal;  // the backup named by its path in this store
  BackupInfo backup;
  std::vector<FileReading> readings;
  Verdict verdict = Verdict::Unchanged;
  // Why its backup, shown missing or damaged, cannot put the target back;
  // empty when it can.
  std::string backupUnusable;
};

// Whether another program changed an affected file of an operation whose
// journals (the original first, then its recoveries and the operations that
// joined it) are members.
bool changedByAnother(const std::vector<const FoundJournal*>& members);

// Removes the side files an interrupted write can leave beside each affected
// file of a journal.
[[nodiscard]] Status removeSideFiles(const Journal& journal);

}  // namespace vorn
