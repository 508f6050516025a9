#include "core/transaction/journal_scan.h"

#include <algorithm>
#include <optional>

#include "core/files/rel_path.h"
#include "core/plan/safety.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_rules.h"
#include "core/transaction/journal_state.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

// The errors of reading a file that another program holds for a moment:
// the journal stays for the next start.
bool mayPass(const Error& e) { return !e.notFound; }

// The journal files, newest operation first.
std::vector<std::string> journalFiles(std::string_view storeRoot, std::vector<std::string>& logs) {
  std::vector<std::string> files;
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (!entries && !entries.error().notFound) {
    logs.push_back(std::string(kJournalFolderUnreadableLog) +
                   entries.error().message);
  }
  if (entries) {
    for (const auto& e : *entries) {
      if (!e.isDir && !e.isLink && e.name.ends_with(kJournalSuffix)) {
        files.push_back(path::join(journalsRoot(storeRoot), e.name));
      }
    }
  }
  std::ranges::sort(files, [&](const std::string& a, const std::string& b) {
    return journalStamp(path::base(a)) > journalStamp(path::base(b));
  });
  return files;
}

// A journal that can never be used is moved out of the way (never deleted)
// so the program starts normally and does not report it again.
void setAside(const std::string& file, const Error& why, std::vector<std::string>& logs) {
  const std::string aside = file + ".unusable_" + timeStamp(platform::localNow());
  auto moved = platform::renameReplace(file, aside);
  logs.push_back(moved ? std::string(kJournalSetAsideLog) + why.message +
                             " → " + aside
                       : std::string(kJournalNotSetAsideLog) + why.message +
                             " / " + moved.error().message);
}

// A journal is written under a temporary name and renamed before the first
// change to its target: a ".json.tmp" left behind belongs to an operation
// that stopped before changing anything, and nothing ever reads it. Only the
// scan removes them, at a start, when no other installer of the family can
// be writing one.
void removeStaleJournalTemps(std::string_view storeRoot) {
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!e.isDir && !e.isLink && e.name.ends_with(std::string(kJournalSuffix) + ".tmp")) {
      // One that cannot go now is tried again at the next start.
      (void)platform::removeFile(path::join(journalsRoot(storeRoot), e.name));
    }
  }
}

// A target's journals, newest first, and why they wait when they do.
struct TargetJournals {
  std::string key;  // the journal names' target hash
  std::vector<FoundJournal> found;
  std::string waits;  // the log line of the first read that may pass
};

// Reads, decodes and checks one journal file. A journal that can never be
// used is set aside; a read that may pass makes its target wait.
std::optional<FoundJournal> readJournal(std::string_view storeRoot, const std::string& file, bool legacy,
                                        std::string& waits, std::vector<std::string>& logs) {
  auto text = platform::readFile(file);
  if (!text) {
    if (mayPass(text.error())) {
      waits = std::string(kJournalUnreadableLog) + text.error().message;
    }
    return std::nullopt;
  }
  auto journal = legacy ? decodeLegacyJournal(*text) : decodeJournal(*text);
  if (!journal) {
    setAside(file, journal.error(), logs);
    return std::nullopt;
  }
  Journal& j = *journal;
  // Only a backup of this program's own store may put a target back.
  auto dir = backupInStore(storeRoot, j.BackupDir);
  if (!dir) {
    setAside(file, dir.error(), logs);
    return std::nullopt;
  }
  j.BackupDir = *dir;
  bool readFailed = false;
  auto backup = LoadAndVerifyBackup(j.BackupDir, &readFailed);
  if (!backup) {
    if (readFailed) {
      waits = std::string(kJournalBackupUnreadableLog) +
              backup.error().message;
      return std::nullopt;
    }
    // Shown missing or damaged: nothing can put the target back, but the
    // journal still tells whether the target is mixed. It stays where it is,
    // named at each look until the target is found whole or the player
    // forgets it.
    FoundJournal f{file, std::move(*text), std::move(j), BackupInfo{}, {}, {}, backup.error().message};
    f.backup.Dir = f.journal.BackupDir;
    return f;
  }
  if (!sameDataRoot(backup->Manifest.DataRoot, j.DataRoot)) {
    setAside(file, Error{"operation journal and its backup name different data folders: " + j.DataRoot},
             logs);
    return std::nullopt;
  }
  if (!j.KnowsAfter) listLegacyEntries(j, backup->Manifest);
  return FoundJournal{file, std::move(*text), std::move(j), std::move(*backup), {}, {}};
}

// One target's journals, newest first: tidies those the target is whole
// against and offers at most one.
void answerTarget(TargetJournals& t, JournalScan& scan, std::vector<std::string>& offerStamps) {
  std::vector<FoundJournal>& found = t.found;
  // A copy: journals whose backup is gone leave found below.
  const std::string dataRoot = found.front().journal.DataRoot;
  auto root = platform::stat(dataRoot);
  if (!root || !root->isDir) {
    // Each journal is named, so the player can end it by hand.
    for (const FoundJournal& f : found) {
      scan.logs.push_back(std::string(kJournalTargetGoneLog) + dataRoot + " (" +
                          f.file + ")");
    }
    return;
  }
  for (FoundJournal& f : found) {
    auto readings = readFiles(f.journal);
    if (!readings) {
      scan.logs.push_back(std::string(kJournalTargetUnreadableLog) + readings.error().message);
      return;
    }
    f.readings = std::move(*readings);
    f.verdict = classify(f.journal, f.readings);
  }
  // A journal whose backup is gone takes no part in an offer. While the
  // target is mixed against it (or, in the earlier format, which lists its
  // files only in that backup, always) it is named with why; the others of
  // the target are answered as if it were not there.
  std::erase_if(found, [&](const FoundJournal& f) {
    if (f.backupUnusable.empty() || (f.journal.KnowsAfter && f.verdict != Verdict::CutOff)) return false;
    scan.logs.push_back(std::string(kJournalBackupUnusableLog) + dataRoot + " (" + f.file + "): " +
                        f.backupUnusable);
    return true;
  });
  if (found.empty()) return;
  std::vector<bool> retired(found.size(), false);
  for (const JournalUnit& u : unitsOf(found)) {
    if (retired[u.original]) continue;
    const std::vector<const FoundJournal*> members = membersOf(found, u);
    const FoundJournal& original = *members.front();
    const bool cutOff = std::ranges::any_of(
        members, [](const FoundJournal* f) { return f->verdict == Verdict::CutOff; });
    if (cutOff && !original.backupUnusable.empty()) {
      // Cut off over a state whose backup is gone: nothing can reach the
      // state before the first operation.
      scan.logs.push_back(std::string(kJournalBackupUnusableLog) + dataRoot + " (" + original.file + "): " +
                          original.backupUnusable);
      return;
    }
    if (cutOff) {
      InterruptedOperation op{original.file, original.journal, original.backup,
                              changedByAnother(members), {}, {}};
      for (const FoundJournal* f : members) {
        op.Journals.emplace_back(f->file, f->text);
        op.TargetSeen += describe(f->readings);
      }
      // found is newest first: the unit's newest journal has its lowest index.
      const size_t newest = u.recoveries.empty() ? u.original : std::min(u.original, u.recoveries.front());
      offerStamps.push_back(journalStamp(path::base(found[newest].file)));
      scan.offers.push_back(std::move(op));
      // One answer per target: the older journals wait for it.
      return;
    }
    // The target is whole against every journal of the unit: only the
    // records and the side files are left. Another installer at work on this
    // target would own those files.
    auto lock = lockTarget(dataRoot);
    if (!lock) {
      scan.logs.push_back(std::string(kJournalTargetBusyLog) + dataRoot);
      return;
    }
    for (const FoundJournal* f : members) {
      if (auto ok = removeSideFiles(f->journal); !ok) {
        scan.logs.push_back(std::string(kJournalSideFilesLog) +
                            ok.error().message);
        return;
      }
    }
    const bool finished = original.verdict == Verdict::Finished;
    // A finished operation supersedes the older ones whose every file it
    // wrote.
    if (finished) markSuperseded(found, original, retired);
    for (const FoundJournal* f : members) removeJournal(f->file);
    for (size_t i = 0; i < found.size(); ++i) {
      if (retired[i] && removeSideFiles(found[i].journal)) removeJournal(found[i].file);
    }
    platform::releaseMutex(*lock);
    // The line says what was found. An operation that had nothing to change
    // (a reinstall of the same files) is as finished as it is unchanged, and
    // side files beside files in a recorded state show it was at work.
    const bool sideFiles = std::ranges::any_of(members, [](const FoundJournal* f) {
      return std::ranges::any_of(f->readings, &FileReading::side);
    });
    const bool nothingToChange = std::ranges::all_of(
        original.journal.Entries, [](const JournalEntry& e) { return e.Before == e.After; });
    const std::string_view line =
        finished || nothingToChange ? (sideFiles ? kJournalFinishedSideFilesLog : kJournalFinishedLog)
                                    : (sideFiles ? kJournalUnchangedSideFilesLog : kJournalUnchangedLog);
    scan.logs.push_back(std::string(line) + dataRoot);
  }
}

}  // namespace

std::vector<WaitingJournal> waitingJournals(std::string_view storeRoot, std::string_view dataRoot) {
  // What the scan would say of the journal's backup, without acting on it.
  auto backupState = [&](WaitingJournal& w, const Journal& j) {
    w.Operation = j.Operation;
    w.Backup = path::base(j.BackupDir);
    auto dir = backupInStore(storeRoot, j.BackupDir);
    if (!dir) return;
    bool readFailed = false;
    if (auto backup = LoadAndVerifyBackup(*dir, &readFailed); !backup && !readFailed) {
      w.BackupUnusable = backup.error().message;
    }
  };
  std::vector<std::string> ignoredLogs;
  const std::string prefix = shortHash(canonicalPath(dataRoot)) + "_";
  std::vector<WaitingJournal> out;
  for (auto& file : journalFiles(storeRoot, ignoredLogs)) {
    if (!path::base(file).starts_with(prefix)) continue;
    WaitingJournal w{std::move(file), "", "", ""};
    if (auto text = platform::readFile(w.Path)) {
      if (auto j = decodeJournal(*text)) backupState(w, *j);
    }
    out.push_back(std::move(w));
  }
  // Which target the earlier version's journal names is unknown while it
  // cannot be read, so then it waits for every target, as in the scan.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  auto text = platform::readFile(legacy);
  if (!text && text.error().notFound) return out;
  WaitingJournal w{legacy, "", "", ""};
  if (text) {
    auto j = decodeLegacyJournal(*text);
    if (j && canonicalPath(j->DataRoot) != canonicalPath(dataRoot)) return out;
    if (j) backupState(w, *j);
  }
  out.push_back(std::move(w));
  return out;
}

JournalScan scanJournals(std::string_view storeRoot) {
  JournalScan scan;
  removeStaleJournalTemps(storeRoot);
  std::vector<TargetJournals> targets;
  auto targetFor = [&](const std::string& key) -> TargetJournals& {
    for (auto& t : targets) {
      if (t.key == key) return t;
    }
    return targets.emplace_back(TargetJournals{key, {}, {}});
  };
  for (const std::string& file : journalFiles(storeRoot, scan.logs)) {
    TargetJournals& t = targetFor(journalTargetKey(path::base(file)));
    // A target that waits reads nothing more this start.
    if (!t.waits.empty()) continue;
    if (auto f = readJournal(storeRoot, file, false, t.waits, scan.logs)) t.found.push_back(std::move(*f));
  }
  // The earlier version's single journal is older than anything the new
  // format records. Which target it names is unknown while it cannot be
  // read, so then every target waits.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  if (platform::stat(legacy)) {
    std::string waits;
    auto f = readJournal(storeRoot, legacy, true, waits, scan.logs);
    if (!waits.empty()) {
      scan.logs.push_back(waits);
      return scan;
    }
    if (f) {
      TargetJournals& t = targetFor(shortHash(canonicalPath(f->journal.DataRoot)));
      if (t.waits.empty()) t.found.push_back(std::move(*f));
    }
  }
  std::vector<std::string> offerStamps;
  for (TargetJournals& t : targets) {
    if (!t.waits.empty()) {
      scan.logs.push_back(t.waits);
      continue;
    }
    if (!t.found.empty()) answerTarget(t, scan, offerStamps);
  }
  // Newest first across targets, by each offer's newest journal.
  std::vector<size_t> order(scan.offers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return offerStamps[a] > offerStamps[b]; });
  std::vector<InterruptedOperation> sorted;
  for (size_t i : order) sorted.push_back(std::move(scan.offers[i]));
  scan.offers = std::move(sorted);
  return scan;
}

RecoveryResult recoverInterruptedOperation(std::string_view storeRoot, const InterruptedOperation& op) {
  const Journal& j = op.journal;
  auto lock = lockTarget(j.DataRoot);
  if (!lock) return {{"", std::unexpected(lock.error())}};
  // The same checks as every other write: a mod folder deleted since must
  // not be made again, and a link made since must not redirect the copies.
  auto root = platform::stat(j.DataRoot);
  if (!root || !root->isDir) {
    return {{"", fail("target data folder no longer exists: " + j.DataRoot, true)}};
  }
  if (auto ok = checkNoReparseAffected(j.DataRoot); !ok) return {{"", std::unexpected(ok.error())}};
  // The answer was given to the offer as it was shown: the journals and the
  // target must still be what it was made from.
  std::vector<Journal> journals{j};
  std::string seen;
  for (const auto& [file, text] : op.Journals) {
    auto now = platform::readFile(file);
    if (!now && !now.error().notFound) return {{"", std::unexpected(now.error())}};
    if (!now || *now != text) return {{"", std::unexpected(Error{std::string(kOfferOutdatedMessage)})}, true};
    if (file != op.JournalPath) {
      auto recovery = decodeJournal(text);
      if (!recovery) return {{"", std::unexpected(recovery.error())}};
      journals.push_back(std::move(*recovery));
    }
  }
  for (const Journal& each : journals) {
    auto readings = readFiles(each);
    if (!readings) return {{"", std::unexpected(readings.error())}};
    seen += describe(*readings);
  }
  if (seen != op.TargetSeen) return {{"", std::unexpected(Error{std::string(kOfferOutdatedMessage)})}, true};

  RecoveryResult result{restoreFromBackup(storeRoot, op.backup.Dir, j.DataRoot, path::base(op.JournalPath))};
  if (!result.restored.status) return result;
  // The target is back as before the operation. A side file that cannot go
  // yet keeps the journals, and the next start, finding the target whole,
  // removes them all.
  for (const Journal& each : journals) {
    if (!removeSideFiles(each)) return result;
  }
  // The recoveries first: the original left alone still describes the
  // state before, which the next start finds whole.
  for (const auto& [file, text] : op.Journals) {
    if (file != op.JournalPath) removeJournal(file);
  }
  removeJournal(op.JournalPath);
  return result;
}

Status forgetJournal(std::string_view storeRoot, std::string_view file) {
  // The command deletes the file it is given: a slip of the hand must not
  // reach a backup, a preset or another store's journal.
  const auto refuse = [&] { return fail("not an operation journal of this store: " + std::string(file)); };
  const bool legacy = canonicalPath(file) == canonicalPath(path::join(storeRoot, kLegacyJournalName));
  if (!legacy && (canonicalPath(path::dir(file)) != canonicalPath(journalsRoot(storeRoot)) ||
                  !isJournalName(path::base(file)))) {
    return refuse();
  }
  auto st = platform::lstat(file);
  if (!st) {
    if (st.error().notFound) return fail("no such operation journal: " + std::string(file), true);
    return std::unexpected(st.error());
  }
  if (!st->isRegular || st->isLink) return refuse();
  return platform::removeFile(file);
}

}  // namespace vorn
