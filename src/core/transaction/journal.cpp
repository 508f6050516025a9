#include "core/transaction/journal.h"

#include <algorithm>
#include <charconv>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/plan/safety.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kJournalSuffix = ".json";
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
  return v->text();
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
  const std::string& t = size->text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), s.Size);
  if (ec != std::errc{} || end != t.data() + t.size() || s.Size < 0) {
    return badJournal("has a malformed \"" + std::string(where) + "\" size: " + t);
  }
  auto sha = textMember(*o, "sha256", true);
  if (!sha) return std::unexpected(sha.error());
  s.SHA256 = std::move(*sha);
  return s;
}

// ---- the start-up scan ------------------------------------------------------

// The errors of reading a file that another program holds for a moment:
// the journal stays for the next start.
bool mayPass(const Error& e) { return !e.notFound; }

enum class TargetIs { After, Before, Mixed, Unreadable, Missing };

struct Reading {
  TargetIs state = TargetIs::Mixed;
  bool changedSince = false;
  std::string error;
};

Reading readTarget(const Journal& j) {
  auto root = platform::stat(j.DataRoot);
  if (!root || !root->isDir) return {TargetIs::Missing, false, {}};
  bool allAfter = j.KnowsAfter, allBefore = true, changed = false;
  for (const JournalEntry& e : j.Entries) {
    auto now = readFileHash(path::joinRel(j.DataRoot, e.Rel));
    if (!now) return {TargetIs::Unreadable, false, now.error().message};
    const FileState state{now->Exists, now->Size, now->SHA256};
    const bool isBefore = state == e.Before;
    const bool isAfter = j.KnowsAfter && state == e.After;
    allBefore = allBefore && isBefore;
    allAfter = allAfter && isAfter;
    changed = changed || (!isBefore && !isAfter);
  }
  if (allAfter) return {TargetIs::After, false, {}};
  if (allBefore) return {TargetIs::Before, false, {}};
  return {TargetIs::Mixed, changed, {}};
}

// The journal files, newest operation first. The legacy journal comes last:
// anything the new format records is newer.
std::vector<std::string> journalFiles(std::string_view storeRoot, std::vector<std::string>& logs) {
  std::vector<std::string> files;
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (!entries && !entries.error().notFound) {
    logs.push_back("[복구] 작업 기록 폴더를 읽지 못해 다음 시작 때 다시 봅니다: " +
                   entries.error().message);
  }
  if (entries) {
    for (const auto& e : *entries) {
      if (!e.isDir && !e.isLink && e.name.ends_with(kJournalSuffix)) {
        files.push_back(path::join(journalsRoot(storeRoot), e.name));
      }
    }
  }
  // Names are <hash>_<stamp>_<label>.json: the stamp orders them in time.
  auto stampOf = [](const std::string& p) {
    std::string name = path::base(p);
    auto cut = name.find('_');
    return cut == std::string::npos ? name : name.substr(cut + 1);
  };
  std::ranges::sort(files, [&](const std::string& a, const std::string& b) {
    return stampOf(a) > stampOf(b);
  });
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  if (platform::stat(legacy)) files.push_back(legacy);
  return files;
}

// A journal that can never be used is moved out of the way (never deleted)
// so the program starts normally and does not report it again.
void setAside(const std::string& file, const Error& why, std::vector<std::string>& logs) {
  const std::string aside = file + ".unusable_" + timeStamp(platform::localNow());
  auto moved = platform::renameReplace(file, aside);
  logs.push_back(moved ? "[복구] 중단 작업 기록을 쓸 수 없어 옆으로 옮겼습니다: " + why.message +
                             " → " + aside
                       : "[복구] 중단 작업 기록을 쓸 수 없는데 옮기지도 못했습니다: " + why.message +
                             " / " + moved.error().message);
}

// Both formats: the legacy journal names its backup and target but records no
// states (the backup's manifest then gives the state before).
Result<Journal> decodeAnyJournal(std::string_view text, bool legacy);

Result<Journal> decodeLegacyJournal(std::string_view text) { return decodeAnyJournal(text, true); }

}  // namespace

Journal installJournal(const InstallPlan& plan, std::string_view backupDir) {
  Journal j{std::string(kJournalInstall), std::string(backupDir), plan.DataRoot, {}, true};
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
                       const BackupManifest& after, std::string_view dataRoot) {
  Journal j{std::string(kJournalRestore), std::string(beforeDir), std::string(dataRoot), {}, true};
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
  doc.set("backupDir", Value::makeString(j.BackupDir));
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
  const std::string own = journalPath(storeRoot, completed);
  const std::string prefix = shortHash(canonicalPath(completed.DataRoot)) + "_";
  auto entries = platform::listDir(journalsRoot(storeRoot));
  if (entries) {
    for (const auto& e : *entries) {
      const std::string file = path::join(journalsRoot(storeRoot), e.name);
      // Names sort by time after the common prefix: only older ones go.
      if (!e.isDir && e.name.starts_with(prefix) && e.name.ends_with(kJournalSuffix) &&
          e.name < path::base(own)) {
        removeJournal(file);
      }
    }
  }
  // The earlier version's single journal, when it names this target.
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);
  if (auto text = platform::readFile(legacy)) {
    auto j = decodeLegacyJournal(*text);
    if (j && canonicalPath(j->DataRoot) == canonicalPath(completed.DataRoot)) removeJournal(legacy);
  }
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

JournalScan scanJournals(std::string_view storeRoot) {
  JournalScan scan;
  std::vector<std::string> offeredTargets;  // canonical data roots
  const std::string backupsRoot = canonicalPath(path::join(storeRoot, "backups"));
  const std::string legacy = path::join(storeRoot, kLegacyJournalName);

  for (const std::string& file : journalFiles(storeRoot, scan.logs)) {
    auto text = platform::readFile(file);
    if (!text) {
      if (mayPass(text.error())) {
        scan.logs.push_back("[복구] 작업 기록을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: " +
                            text.error().message);
      }
      continue;
    }
    auto journal = file == legacy ? decodeLegacyJournal(*text) : decodeJournal(*text);
    if (!journal) {
      setAside(file, journal.error(), scan.logs);
      continue;
    }
    Journal& j = *journal;
    // Only a backup of this program's own store may put a target back.
    if (canonicalPath(path::dir(j.BackupDir)) != backupsRoot) {
      setAside(file, Error{"operation journal names a backup outside this program's store: " + j.BackupDir},
               scan.logs);
      continue;
    }
    bool readFailed = false;
    auto backup = LoadAndVerifyBackup(j.BackupDir, &readFailed);
    if (!backup) {
      if (readFailed) {
        scan.logs.push_back("[복구] 작업 기록의 백업을 지금 읽을 수 없어 다음 시작 때 다시 봅니다: " +
                            backup.error().message);
      } else {
        setAside(file, Error{"operation journal names an unusable backup: " + backup.error().message},
                 scan.logs);
      }
      continue;
    }
    if (canonicalPath(backup->Manifest.DataRoot) != canonicalPath(j.DataRoot)) {
      setAside(file, Error{"operation journal and its backup name different data folders: " + j.DataRoot},
               scan.logs);
      continue;
    }
    if (!j.KnowsAfter) {
      for (const ManifestEntry& e : backup->Manifest.Entries) {
        j.Entries.push_back({e.Rel, stateOf(e), stateOf(e)});
      }
    }
    // An older journal of a target that already has an offer waits until
    // that one is answered: its state is the newer one's state before.
    const std::string target = canonicalPath(j.DataRoot);
    if (std::ranges::find(offeredTargets, target) != offeredTargets.end()) continue;

    Reading r = readTarget(j);
    switch (r.state) {
      case TargetIs::Missing:
        scan.logs.push_back("[복구] 중단된 작업의 대상 폴더가 없어 기록을 남겨 둡니다: " + j.DataRoot);
        continue;
      case TargetIs::Unreadable:
        scan.logs.push_back("[복구] 중단된 작업의 대상 파일을 지금 읽을 수 없어 다음 시작 때 다시 "
                            "봅니다: " + r.error);
        continue;
      case TargetIs::Mixed:
        offeredTargets.push_back(target);
        scan.offers.push_back({file, std::move(j), std::move(*backup), r.changedSince});
        continue;
      case TargetIs::After:
      case TargetIs::Before:
        break;
    }
    // The target is whole: only the record and the side files are left.
    // Another installer at work on this target would own those files.
    auto lock = platform::acquireNamedMutex(targetLockName(j.DataRoot));
    if (!lock) {
      scan.logs.push_back("[복구] 대상이 사용 중이라 작업 기록을 남겨 둡니다: " + j.DataRoot);
      continue;
    }
    if (auto ok = removeSideFiles(j); !ok) {
      scan.logs.push_back("[복구] 남은 임시 파일을 지우지 못해 기록을 남겨 둡니다: " +
                          ok.error().message);
      continue;
    }
    if (r.state == TargetIs::After) {
      // A finished operation supersedes the earlier ones on its target.
      retireOlderJournals(storeRoot, j);
    }
    removeJournal(file);
    scan.logs.push_back(r.state == TargetIs::After
                            ? "[복구] 지난 작업은 끝까지 완료돼 있어 남은 기록만 정리했습니다: " +
                                  j.DataRoot
                            : "[복구] 지난 작업은 대상을 바꾸기 전에 멈춰 남은 기록만 정리했습니다: " +
                                  j.DataRoot);
  }
  return scan;
}

RestoreResult recoverInterruptedOperation(std::string_view storeRoot,
                                          const InterruptedOperation& op) {
  const Journal& j = op.journal;
  auto lock = platform::acquireNamedMutex(targetLockName(j.DataRoot));
  if (!lock) return {"", std::unexpected(lock.error())};
  // The same checks as every other write: a mod folder deleted since must
  // not be made again, and a link made since must not redirect the copies.
  auto root = platform::stat(j.DataRoot);
  if (!root || !root->isDir) {
    return {"", fail("target data folder no longer exists: " + j.DataRoot, true)};
  }
  if (auto ok = checkNoReparseAffected(j.DataRoot); !ok) return {"", std::unexpected(ok.error())};
  RestoreResult restored = restoreFromBackup(storeRoot, j.BackupDir, j.DataRoot, false);
  if (!restored.status) return restored;
  // The target is back as before. A side file that cannot go yet keeps the
  // journal, and the next start, finding the target whole, removes both.
  if (removeSideFiles(j)) removeJournal(op.JournalPath);
  return restored;
}

}  // namespace vorn
