#include "core/transaction/journal_state.h"

#include <algorithm>

#include "core/files/digest.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kSideSuffixes[] = {".tql_installer_tmp", ".tql_installer_old",
                                              ".tql_copy_tmp"};

}  // namespace

Result<std::vector<FileReading>> readFiles(const Journal& j) {
  std::vector<FileReading> out;
  out.reserve(j.Entries.size());
  for (const JournalEntry& e : j.Entries) {
    const std::string target = path::joinRel(j.DataRoot, e.Rel);
    auto now = readFileHash(target);
    if (!now) return std::unexpected(now.error());
    FileReading r{{now->Exists, now->Size, now->SHA256}, false};
    for (std::string_view suffix : kSideSuffixes) {
      auto st = platform::lstat(target + std::string(suffix));
      if (st) r.side = true;
      if (!st && !st.error().notFound) return std::unexpected(st.error());
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string describe(const std::vector<FileReading>& readings) {
  std::string out;
  for (const FileReading& r : readings) {
    out += (r.state.Exists ? "1:" : "0:") + std::to_string(r.state.Size) + ":" + r.state.SHA256 +
           (r.side ? ":side\n" : "\n");
  }
  return out;
}

Verdict classify(const Journal& j, const std::vector<FileReading>& readings) {
  bool allBefore = true, stillBefore = false, inFlight = false;
  for (size_t i = 0; i < j.Entries.size(); ++i) {
    const JournalEntry& e = j.Entries[i];
    const FileReading& r = readings[i];
    const bool isBefore = r.state == e.Before;
    const bool isAfter = r.state == e.After;
    allBefore = allBefore && isBefore;
    stillBefore = stillBefore || (isBefore && !isAfter);
    // Our own cut leaves a file in neither state only missing, with a side
    // file beside it: the writer between its two renames, a copy between the
    // removal and the rename. Every file we write is whole before its rename.
    // Any other file in neither state was changed by another program (see
    // changedByAnother).
    if (!isBefore && !isAfter && !r.state.Exists && r.side) inFlight = true;
  }
  if (allBefore) return Verdict::Unchanged;
  // The earlier format records no after state: any other state may be the
  // operation's own work, and the operation can only be found unchanged or
  // offered.
  if (!j.KnowsAfter) return Verdict::CutOff;
  if (stillBefore || inFlight) return Verdict::CutOff;
  return Verdict::Finished;
}

// A file of the original operation in neither of its states was changed by
// another program, unless a later journal of the unit (a recovery, or an
// operation that joined it) records that state, or a side file of ours
// stands beside it missing.
bool changedByAnother(const std::vector<const FoundJournal*>& members) {
  const FoundJournal& original = *members.front();
  if (!original.journal.KnowsAfter) return false;
  for (size_t k = 0; k < original.journal.Entries.size(); ++k) {
    const JournalEntry& e = original.journal.Entries[k];
    const FileReading& r = original.readings[k];
    if (r.state == e.Before || r.state == e.After || (!r.state.Exists && r.side)) continue;
    const bool ours = std::ranges::any_of(members, [&](const FoundJournal* f) {
      return std::ranges::any_of(f->journal.Entries, [&](const JournalEntry& later) {
        return later.Rel == e.Rel && (r.state == later.Before || r.state == later.After);
      });
    });
    if (!ours) return true;
  }
  return false;
}

Status removeSideFiles(const Journal& j) {
  for (const JournalEntry& e : j.Entries) {
    const std::string target = path::joinRel(j.DataRoot, e.Rel);
    for (std::string_view suffix : kSideSuffixes) {
      auto removed = platform::removeFile(target + std::string(suffix));
      if (!removed && !removed.error().notFound) return removed;
    }
  }
  return {};
}

}  // namespace vorn
