#include "core/transaction/journal.h"

#include <algorithm>
#include <charconv>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/plan/safety.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kJournalSuffix = ".json";
constexpr std::string_view kBackupsFolder = "backups";
constexpr std::string_view kSideSuffixes[] = {".tql_installer_tmp", ".tql_installer_old",
                                              ".tql_copy_tmp"};

FileState stateOf(const ManifestEntry& e) { return {e.Existed, e.Size, e.SHA256}; }
FileState stateOf(const SnapshotEntry& e) { return {e.Exists, e.Size, e.SHA256}; }

// ---- encoding ---------------------------------------------------------------

Value stateValue(const FileState& s) {
  Object o;
  o.set("exists", Value::makeBool(s.Exists));
  o.set("size", Value::makeNumber(std::to_string(s.Size)));
  o.set("sha256", Value::makeString(s.SHA256));
  return Value::makeObject(std::move(o));
}

std::unexpected<Error> badJournal(std::string_view why) {
  return fail("operation journal " + std::string(why));
}

Result<std::string> textMember(const Object& obj, std::string_view key, bool mayBeEmpty = false) {
  const Value* v = obj.find(key);
  if (!v || v->kind() != Kind::String || (!mayBeEmpty && v->text().empty())) {
    return badJournal("has no \"" + std::string(key) + "\" text");
  }
  return std::string(v->text());
}

Result<FileState> decodeState(const Value* v, std::string_view where) {
  const Object* o = v ? asObject(*v) : nullptr;
  if (!o) return badJournal("has no \"" + std::string(where) + "\" state");
  FileState s;
  const Value* exists = o->find("exists");
  const Value* size = o->find("size");
  if (!exists || exists->kind() != Kind::Bool || !size || size->kind() != Kind::Number) {
    return badJournal("has a malformed \"" + std::string(where) + "\" state");
  }
  s.Exists = exists->boolValue();
  const std::string t(size->text());
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), s.Size);
  if (ec != std::errc{} || end != t.data() + t.size() || s.Size < 0) {
    return badJournal("has a malformed \"" + std::string(where) + "\" size: " + t);
  }
  auto sha = textMember(*o, "sha256", true);
  if (!sha) return std::unexpected(sha.error());
  s.SHA256 = std::move(*sha);
  return s;
}

// ---- reading the target -----------------------------------------------------

// The errors of reading a file that another program holds for a moment:
// the journal stays for the next start.
bool mayPass(const Error& e) { return !e.notFound; }

struct FileReading {
  FileState state;
  bool side = false;  // a side file of ours stands beside it
};

// Each listed file as it is now, in the journal's order. An error is one
// that may pass (a file held by another program).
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

// What Yes compares: the readings as one text.
std::string describe(const std::vector<FileReading>& readings) {
  std::string out;
  for (const FileReading& r : readings) {
    out += (r.state.Exists ? "1:" : "0:") + std::to_string(r.state.Size) + ":" + r.state.SHA256 +
           (r.side ? ":side\n" : "\n");
  }
  return out;
}

enum class Verdict { Unchanged, Finished, CutOff };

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

// ---- the journal files ------------------------------------------------------

// Journal names are <target hash>_<backup folder>.json, the folder beginning
// with its time stamp: the prefix groups a target's journals, the rest orders
// them in time.
std::string targetOf(std::string_view name) { return std::string(name.substr(0, name.find('_'))); }
std::string stampOf(std::string_view name) {
  auto cut = name.find('_');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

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
    return stampOf(path::base(a)) > stampOf(path::base(b));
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

// The folder of the backup a journal names, in this store. A folder name is
// looked up here; so is the absolute path an older journal holds, which may
// spell the store otherwise or name it where it was before it moved.
Result<std::string> backupInStore(std::string_view storeRoot, const std::string& named) {
  const std::string backups = path::join(storeRoot, kBackupsFolder);
  std::string here = path::join(backups, path::isAbs(named) ? path::base(named) : named);
  const bool inside = canonicalPath(path::dir(here)) == canonicalPath(backups);
  if (inside && path::isAbs(named) && canonicalPath(path::dir(named)) != canonicalPath(backups)) {
    // Another spelling or an earlier place of this store only when the
    // folder is here; otherwise the journal names another store's backup.
    auto st = platform::stat(here);
    if (!st && st.error().notFound) here.clear();
  }
  if (!inside || here.empty()) {
    return fail("operation journal names a backup outside this program's store: " + named);
  }
  return here;
}

// Both formats: the legacy journal names its backup and target but records no
// states (the backup's manifest then gives the state before).
Result<Journal> decodeAnyJournal(std::string_view text, bool legacy);

Result<Journal> decodeLegacyJournal(std::string_view text) { return decodeAnyJournal(text, true); }

// The files a journal lists, for comparing what operations covered.
std::vector<std::string> relsOf(const Journal& j) {
  std::vector<std::string> rels;
  for (const JournalEntry& e : j.Entries) rels.push_back(e.Rel);
  std::ranges::sort(rels);
  return rels;
}

bool covers(const std::vector<std::string>& completed, const std::vector<std::string>& listed) {
  return std::ranges::includes(completed, listed);
}

}  // namespace

Journal installJournal(const InstallPlan& plan, std::string_view backupDir) {
  Journal j{std::string(kJournalInstall), std::string(backupDir), plan.DataRoot, {}, true, {}};
  std::unordered_map<std::string, FileState> after;
  for (const auto& w : plan.Writes) {
    after[w.Rel] = FileState{true, int64_t(w.Data.size()), sha256Bytes(w.Data)};
  }
  for (const auto& d : plan.Deletes) after[d] = FileState{};
  for (const auto& [rel, snap] : plan.Before) {
    auto it = after.find(rel);
    j.Entries.push_back({rel, stateOf(snap), it != after.end() ? it->second : stateOf(snap)});
  }
  std::ranges::sort(j.Entries, {}, &JournalEntry::Rel);
  return j;
}

Journal restoreJournal(const Snapshot& before, std::string_view beforeDir,
                       const BackupManifest& after, std::string_view dataRoot,
                       std::string_view repairs) {
  Journal j{std::string(kJournalRestore), std::string(beforeDir), std::string(dataRoot), {}, true,
            std::string(repairs)};
  std::unordered_map<std::string, FileState> target;
  for (const auto& e : after.Entries) target[e.Rel] = stateOf(e);
  for (const auto& [rel, snap] : before) {
    auto it = target.find(rel);
    j.Entries.push_back({rel, stateOf(snap), it != target.end() ? it->second : stateOf(snap)});
  }
  std::ranges::sort(j.Entries, {}, &JournalEntry::Rel);
  return j;
}

std::string journalsRoot(std::string_view storeRoot) { return path::join(storeRoot, kJournalFolder); }

std::string journalPath(std::string_view storeRoot, const Journal& j) {
  return path::join(journalsRoot(storeRoot), shortHash(canonicalPath(j.DataRoot)) + "_" +
                                                 path::base(j.BackupDir) + std::string(kJournalSuffix));
}

std::vector<WaitingJournal> waitingJournals(std::string_view storeRoot, std::string_view dataRoot) {
  std::vector<std::string> ignoredLogs;
  const std::string prefix = shortHash(canonicalPath(dataRoot)) + "_";
  std::vector<WaitingJournal> out;
  for (auto& file : journalFiles(storeRoot, ignoredLogs)) {
    if (!path::base(file).starts_with(prefix)) continue;
    WaitingJournal w{std::move(file), "", ""};
    if (auto text = platform::readFile(w.Path)) {
      if (auto j = decodeJournal(*text)) {
        w.Operation = j->Operation;
        w.Backup = path::base(j->BackupDir);
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string encodeJournal(const Journal& j) {
  Array entries;
  for (const JournalEntry& e : j.Entries) {
    Object o;
    o.set("rel", Value::makeString(e.Rel));
    o.set("before", stateValue(e.Before));
    o.set("after", stateValue(e.After));
    entries.push_back(Value::makeObject(std::move(o)));
  }
  Object doc;
  doc.set("operation", Value::makeString(j.Operation));
  // The folder name is what this program reads; the path as the operation
  // named it stays for earlier versions, which read nothing else.
  doc.set("backup", Value::makeString(path::base(j.BackupDir)));
  doc.set("backupDir", Value::makeString(j.BackupDir));
  if (!j.Repairs.empty()) doc.set("repairs", Value::makeString(j.Repairs));
  doc.set("dataRoot", Value::makeString(j.DataRoot));
  doc.set("entries", Value::makeArray(std::move(entries)));
  // Nothing in the document can fail to encode: plain strings, booleans and
  // integers.
  return marshalJSON(Value::makeObject(std::move(doc))).value_or("");
}

Result<Journal> decodeJournal(std::string_view text) { return decodeAnyJournal(text, false); }

namespace {

Result<Journal> decodeAnyJournal(std::string_view text, bool legacy) {
  auto doc = parseJSONC(text);
  if (!doc) return wrap("operation journal unreadable: ", doc.error());
  const Object* obj = asObject(*doc);
  if (!obj) return badJournal("is not an object");
  Journal j;
  for (auto [key, field] : {std::pair{"operation", &j.Operation}, std::pair{"backupDir", &j.BackupDir},
                            std::pair{"dataRoot", &j.DataRoot}}) {
    auto value = textMember(*obj, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // A folder name in this store, and the journal a recovery repairs: plain
  // names, never paths.
  for (auto [key, field] : {std::pair{"backup", &j.BackupDir}, std::pair{"repairs", &j.Repairs}}) {
    if (!obj->find(key)) continue;
    auto value = textMember(*obj, key);
    if (!value) return std::unexpected(value.error());
    if (*value != path::base(*value) || *value == "." || *value == ".." ||
        value->find_first_of("/\\") != std::string::npos) {
      return badJournal("names a path as its \"" + std::string(key) + "\": " + *value);
    }
    *field = std::move(*value);
  }
  if (j.Operation != kJournalInstall && j.Operation != kJournalRestore) {
    return badJournal("names an unknown operation: " + j.Operation);
  }
  if (legacy) {
    j.KnowsAfter = false;
    return j;
  }
  const Value* entries = obj->find("entries");
  const Array* list = entries ? asArray(*entries) : nullptr;
  if (!list) return badJournal("has no \"entries\" list");
  for (const Value& item : *list) {
    const Object* e = asObject(item);
    if (!e) return badJournal("has an entry that is not an object");
    JournalEntry entry;
    auto rel = textMember(*e, "rel");
    if (!rel) return std::unexpected(rel.error());
    if (auto ok = safeRel(*rel); !ok) return wrap("operation journal: ", ok.error());
    entry.Rel = std::move(*rel);
    auto before = decodeState(e->find("before"), "before");
    if (!before) return std::unexpected(before.error());
    auto after = decodeState(e->find("after"), "after");
    if (!after) return std::unexpected(after.error());
    entry.Before = std::move(*before);
    entry.After = std::move(*after);
    j.Entries.push_back(std::move(entry));
  }
  return j;
}

}  // namespace

Status writeJournal(std::string_view storeRoot, const Journal& j) {
  const std::string final = journalPath(storeRoot, j);
  // Each operation has a backup folder of its own, so a journal of that name
  // belongs to another operation, whose record must not be lost.
  if (platform::stat(final)) return fail("operation journal already exists: " + final);
  if (auto ok = platform::createDirectories(journalsRoot(storeRoot)); !ok) return ok;
  // Through a temporary name, so the journal is either whole or absent.
  const std::string tmp = final + ".tmp";
  if (auto ok = platform::writeFileFlushed(tmp, encodeJournal(j)); !ok) {
    (void)platform::removeFile(tmp);
    return ok;
  }
  // The rename flushes the journals folder (POSIX; Windows writes it
  // through), so the journal's name is on the disk before the first change
  // to the target. When that fails the journal, which did not exist before,
  // is taken back: the operation does not begin.
  auto renamed = platform::renameReplace(tmp, final);
  if (!renamed) {
    (void)platform::removeFile(final);
    (void)platform::removeFile(tmp);
  }
  return renamed;
}

// removeFile flushes the journals folder once the journal is gone (POSIX), so
// a finished operation is not found again after a power cut.
void removeJournal(std::string_view path) { (void)platform::removeFile(path); }

void retireOlderJournals(std::string_view storeRoot, const Journal& completed) {
  const std::string own = path::base(journalPath(storeRoot, completed));
  const std::string prefix = targetOf(own) + "_";
  const std::vector<std::string> wrote = relsOf(completed);
  std::vector<std::string> retired;
  // Each older journal is read first: one that cannot be read now may list
  // a file this operation did not touch, and the target keeps all of them.
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.isDir || !e.name.starts_with(prefix) || !e.name.ends_with(kJournalSuffix) ||
        stampOf(e.name) >= stampOf(own)) {
      continue;
    }
    const std::string file = path::join(journalsRoot(storeRoot), e.name);
    auto text = platform::readFile(file);
    if (!text && text.error().notFound) continue;
    if (!text) return;
    // A journal that does not decode is left to the start-up scan.
    auto j = decodeJournal(*text);
    // Its side files stand beside files this operation has just written:
    // leftovers, which go first (a journal whose side file stays is kept).
    if (j && covers(wrote, relsOf(*j)) && removeSideFiles(*j)) retired.push_back(file);
  }
  // The earlier version's single journal lists its files in its backup.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  auto text = platform::readFile(legacy);
  if (!text && !text.error().notFound) return;
  auto j = text ? decodeLegacyJournal(*text) : Result<Journal>(std::unexpected(text.error()));
  if (j && canonicalPath(j->DataRoot) == canonicalPath(completed.DataRoot)) {
    auto dir = backupInStore(storeRoot, j->BackupDir);
    auto manifest = dir ? platform::readFile(path::join(*dir, "manifest.json"))
                        : Result<std::string>(std::unexpected(dir.error()));
    if (!manifest && !manifest.error().notFound) return;
    auto m = manifest ? decodeManifest(*manifest) : Result<BackupManifest>(std::unexpected(manifest.error()));
    if (m) {
      std::vector<std::string> listed;
      for (const ManifestEntry& e : m->Entries) listed.push_back(e.Rel);
      std::ranges::sort(listed);
      if (covers(wrote, listed)) retired.push_back(legacy);
    }
  }
  for (const std::string& file : retired) removeJournal(file);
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

namespace {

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

// One journal of the scan, with its backup found and verified.
struct Found {
  std::string file, text;
  Journal journal;  // the backup named by its path in this store
  BackupInfo backup;
  std::vector<FileReading> readings;
  Verdict verdict = Verdict::Unchanged;
};

// A target's journals, newest first, and why they wait when they do.
struct TargetJournals {
  std::string key;  // the journal names' target hash
  std::vector<Found> found;
  std::string waits;  // the log line of the first read that may pass
};

// Reads, decodes and checks one journal file. A journal that can never be
// used is set aside; a read that may pass makes its target wait.
std::optional<Found> readJournal(std::string_view storeRoot, const std::string& file, bool legacy,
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
    } else {
      setAside(file, Error{"operation journal names an unusable backup: " + backup.error().message}, logs);
    }
    return std::nullopt;
  }
  if (!sameDataRoot(backup->Manifest.DataRoot, j.DataRoot)) {
    setAside(file, Error{"operation journal and its backup name different data folders: " + j.DataRoot},
             logs);
    return std::nullopt;
  }
  if (!j.KnowsAfter) {
    for (const ManifestEntry& e : backup->Manifest.Entries) {
      j.Entries.push_back({e.Rel, stateOf(e), stateOf(e)});
    }
  }
  return Found{file, std::move(*text), std::move(j), std::move(*backup), {}, {}};
}

// An operation and the recoveries of it that were cut off in turn: one
// answer puts the target back as it was before the operation.
struct Unit {
  size_t original;
  std::vector<size_t> recoveries;
};

// An operation begun on a target that an older operation had left cut off
// (the player answered No and restored a backup instead, say) and cut off in
// turn is part of that older one's repair: the target it started from was
// the older one's cut-off state, and the older one's backup covers every file
// it touched, so one answer puts the target back as it was before both.
// found is newest first and read; returns, for each journal, the older one it
// joins.
std::vector<std::optional<size_t>> joinsOf(const std::vector<Found>& found) {
  std::vector<std::optional<size_t>> joins(found.size());
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    const Found& later = found[i];
    const Found& older = found[i + 1];
    if (!later.journal.Repairs.empty() || !later.journal.KnowsAfter) continue;
    if (!covers(relsOf(older.journal), relsOf(later.journal))) continue;
    // The older journal's files as the later operation found them.
    std::vector<FileReading> atStart = older.readings;
    for (size_t k = 0; k < older.journal.Entries.size(); ++k) {
      for (const JournalEntry& e : later.journal.Entries) {
        if (e.Rel == older.journal.Entries[k].Rel) atStart[k] = FileReading{e.Before, false};
      }
    }
    if (classify(older.journal, atStart) == Verdict::CutOff) joins[i] = i + 1;
  }
  return joins;
}

// Whether another program changed an affected file of the unit: a file of
// the original operation in neither of its states, unless a later journal of
// the unit (a recovery, or an operation that joined it) records that state,
// or a side file of ours stands beside it missing.
bool changedByAnother(const std::vector<const Found*>& members) {
  const Found& original = *members.front();
  if (!original.journal.KnowsAfter) return false;
  for (size_t k = 0; k < original.journal.Entries.size(); ++k) {
    const JournalEntry& e = original.journal.Entries[k];
    const FileReading& r = original.readings[k];
    if (r.state == e.Before || r.state == e.After || (!r.state.Exists && r.side)) continue;
    const bool ours = std::ranges::any_of(members, [&](const Found* f) {
      return std::ranges::any_of(f->journal.Entries, [&](const JournalEntry& later) {
        return later.Rel == e.Rel && (r.state == later.Before || r.state == later.After);
      });
    });
    if (!ours) return true;
  }
  return false;
}

std::vector<Unit> unitsOf(const std::vector<Found>& found) {
  const std::vector<std::optional<size_t>> joins = joinsOf(found);
  auto indexOf = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < found.size(); ++i) {
      if (path::base(found[i].file) == name) return i;
    }
    return std::nullopt;
  };
  std::vector<Unit> units;  // in the order of their newest journal
  std::vector<std::optional<size_t>> unitOf(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (unitOf[i]) continue;
    std::optional<size_t> original = i;
    // A recovery's chain ends at the journal it repairs (found, and not a
    // recovery of itself); a journal that joined an older one goes on there.
    for (size_t hops = 0; hops < found.size(); ++hops) {
      const std::string& repairs = found[*original].journal.Repairs;
      auto up = repairs.empty() ? joins[*original] : indexOf(repairs);
      if (!up || *up == *original) break;
      original = up;
    }
    if (unitOf[*original]) {
      units[*unitOf[*original]].recoveries.push_back(i);
      unitOf[i] = unitOf[*original];
      continue;
    }
    unitOf[*original] = units.size();
    units.push_back({*original, {}});
    if (*original != i) {
      units.back().recoveries.push_back(i);
      unitOf[i] = unitOf[*original];
    }
  }
  return units;
}

// The unit's journals: the original first.
std::vector<const Found*> membersOf(const std::vector<Found>& found, const Unit& u) {
  std::vector<const Found*> out{&found[u.original]};
  for (size_t i : u.recoveries) out.push_back(&found[i]);
  return out;
}

// One target's journals, newest first: tidies those the target is whole
// against and offers at most one.
void answerTarget(TargetJournals& t, JournalScan& scan, std::vector<std::string>& offerStamps) {
  std::vector<Found>& found = t.found;
  const std::string& dataRoot = found.front().journal.DataRoot;
  auto root = platform::stat(dataRoot);
  if (!root || !root->isDir) {
    // Each journal is named, so the player can end it by hand.
    for (const Found& f : found) {
      scan.logs.push_back(std::string(kJournalTargetGoneLog) + dataRoot + " (" +
                          f.file + ")");
    }
    return;
  }
  for (Found& f : found) {
    auto readings = readFiles(f.journal);
    if (!readings) {
      scan.logs.push_back(std::string(kJournalTargetUnreadableLog) + readings.error().message);
      return;
    }
    f.readings = std::move(*readings);
    f.verdict = classify(f.journal, f.readings);
  }
  std::vector<bool> retired(found.size(), false);
  for (const Unit& u : unitsOf(found)) {
    if (retired[u.original]) continue;
    const std::vector<const Found*> members = membersOf(found, u);
    const Found& original = *members.front();
    const bool cutOff = std::ranges::any_of(
        members, [](const Found* f) { return f->verdict == Verdict::CutOff; });
    if (cutOff) {
      InterruptedOperation op{original.file, original.journal, original.backup,
                              changedByAnother(members), {}, {}};
      for (const Found* f : members) {
        op.Journals.emplace_back(f->file, f->text);
        op.TargetSeen += describe(f->readings);
      }
      // found is newest first: the unit's newest journal has its lowest index.
      const size_t newest = u.recoveries.empty() ? u.original : std::min(u.original, u.recoveries.front());
      offerStamps.push_back(stampOf(path::base(found[newest].file)));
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
    for (const Found* f : members) {
      if (auto ok = removeSideFiles(f->journal); !ok) {
        scan.logs.push_back(std::string(kJournalSideFilesLog) +
                            ok.error().message);
        return;
      }
    }
    const bool finished = original.verdict == Verdict::Finished;
    if (finished) {
      // A finished operation supersedes the older ones whose every file it
      // wrote.
      const std::vector<std::string> wrote = relsOf(original.journal);
      for (size_t i = 0; i < found.size(); ++i) {
        if (stampOf(path::base(found[i].file)) < stampOf(path::base(original.file)) &&
            covers(wrote, relsOf(found[i].journal))) {
          retired[i] = true;
        }
      }
    }
    for (const Found* f : members) removeJournal(f->file);
    for (size_t i = 0; i < found.size(); ++i) {
      if (retired[i] && removeSideFiles(found[i].journal)) removeJournal(found[i].file);
    }
    platform::releaseMutex(*lock);
    scan.logs.push_back(finished ? std::string(kJournalFinishedLog) +
                                       dataRoot
                                 : std::string(kJournalUnchangedLog) +
                                       dataRoot);
  }
}

}  // namespace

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
    TargetJournals& t = targetFor(targetOf(path::base(file)));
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

namespace {

// <16 hex digits of the target's hash>_<backup folder name>.json, as
// journalPath makes them.
bool isJournalName(std::string_view name) {
  constexpr size_t kHash = 16;
  if (name.size() <= kHash + 1 + kJournalSuffix.size() || !name.ends_with(kJournalSuffix)) return false;
  if (name[kHash] != '_') return false;
  return std::ranges::all_of(name.substr(0, kHash),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Status forgetJournal(std::string_view storeRoot, std::string_view file) {
  // The command deletes the file it is given: a slip of the hand must not
  // reach a backup, a preset or another store's journal.
  const auto refuse = [&] { return fail("not an operation journal of this store: " + std::string(file)); };
  if (canonicalPath(path::dir(file)) != canonicalPath(journalsRoot(storeRoot)) ||
      !isJournalName(path::base(file))) {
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
