#include "core/transaction/journal_record.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/transaction/atomic_writer.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kBackupsFolder = "backups";

FileState stateOf(const ManifestEntry& e) { return {e.Existed, e.Size, e.SHA256}; }
FileState stateOf(const SnapshotEntry& e) { return {e.Exists, e.Size, e.SHA256}; }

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

// Both formats: the legacy journal names its backup and target but records no
// states.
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

Journal installJournal(const InstallPlan& plan, std::string_view backupDir,
                       const std::vector<std::string>* digests) {
  Journal j{std::string(kJournalInstall), std::string(backupDir), plan.DataRoot, {}, true, {}};
  std::vector<std::string> made;
  if (!digests || digests->size() != plan.Writes.size()) digests = &(made = writeDigests(plan));
  std::unordered_map<std::string, FileState> after;
  for (std::size_t i = 0; i < plan.Writes.size(); ++i) {
    const PlannedWrite& w = plan.Writes[i];
    after[w.Rel] = FileState{true, int64_t(w.Data.size()), (*digests)[i]};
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

std::string journalTargetKey(std::string_view name) { return std::string(name.substr(0, name.find('_'))); }

std::string journalStamp(std::string_view name) {
  auto cut = name.find('_');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// <16 hex digits of the target's hash>_<backup folder name>.json.
bool isJournalName(std::string_view name) {
  constexpr size_t kHash = 16;
  if (name.size() <= kHash + 1 + kJournalSuffix.size() || !name.ends_with(kJournalSuffix)) return false;
  if (name[kHash] != '_') return false;
  return std::ranges::all_of(name.substr(0, kHash),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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

Result<Journal> decodeLegacyJournal(std::string_view text) { return decodeAnyJournal(text, true); }

// The backup's manifest gives the state before; the earlier format never
// says what was being written, so the after state is the same.
void listLegacyEntries(Journal& j, const BackupManifest& manifest) {
  for (const ManifestEntry& e : manifest.Entries) {
    j.Entries.push_back({e.Rel, stateOf(e), stateOf(e)});
  }
}

// A folder name is looked up here; so is the absolute path an older journal
// holds, which may spell the store otherwise or name it where it was before
// it moved.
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

}  // namespace vorn
