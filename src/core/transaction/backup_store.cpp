#include "core/transaction/backup_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/payload/contract.h"
#include "core/transaction/atomic_writer.h"
#include "platform/path_rules.h"
#include "platform/thread.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kIncompleteMarker = "BACKUP_INCOMPLETE.txt";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kFilesFolder = "files";
constexpr std::string_view kCopySuffix = ".tql_copy_tmp";

std::string twoDigits(int v) {
  return {char('0' + v / 10 % 10), char('0' + v % 10)};
}

// ---- manifest writer -------------------------------------------------------
// The manifest keeps the table's key order, which marshalJSON (sorted keys)
// would not; strings still go through the writer's own escaper.

void putMember(std::string& out, int indent, std::string_view key, std::string_view rawValue,
               bool last) {
  out.append(size_t(indent) * 2, ' ');
  out += quoteJSON(key);
  out += ": ";
  out += rawValue;
  if (!last) out += ',';
  out += '\n';
}

std::string encodeEntry(const ManifestEntry& e) {
  // "size" and "sha256" are left out when they hold their zero value.
  std::vector<std::pair<std::string_view, std::string>> members;
  members.emplace_back("rel", quoteJSON(e.Rel));
  members.emplace_back("existed", e.Existed ? "true" : "false");
  if (e.Size != 0) members.emplace_back("size", std::to_string(e.Size));
  if (!e.SHA256.empty()) members.emplace_back("sha256", quoteJSON(e.SHA256));
  std::string out = "    {\n";
  for (size_t i = 0; i < members.size(); ++i) {
    putMember(out, 3, members[i].first, members[i].second, i + 1 == members.size());
  }
  out += "    }";
  return out;
}

// ---- manifest reader -------------------------------------------------------

// The member of obj whose key equals key without regard to case; an exact
// spelling wins over other spellings of the same key.
const Value* findFolded(const Object& obj, std::string_view key) {
  if (const Value* exact = obj.find(key)) return exact;
  const std::string folded = toLowerUnicode(key);
  for (const Member& m : obj.members) {
    if (toLowerUnicode(m.key) == folded) return &m.value;
  }
  return nullptr;
}

std::string_view kindName(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

std::unexpected<Error> typeError(const Value& v, std::string_view field, std::string_view want) {
  return fail("manifest: cannot read " + std::string(kindName(v)) + " \"" +
              std::string(field) + "\" as " + std::string(want));
}

// Each reader leaves its field as it is for a missing key or a null value.
struct FieldReader {
  const Object& obj;

  Status text(std::string_view key, std::string& out) const {
    const Value* v = findFolded(obj, key);
    if (!v || v->kind() == Kind::Null) return {};
    if (v->kind() != Kind::String) return typeError(*v, key, "text");
    out = v->text();
    return {};
  }

  Status flag(std::string_view key, bool& out) const {
    const Value* v = findFolded(obj, key);
    if (!v || v->kind() == Kind::Null) return {};
    if (v->kind() != Kind::Bool) return typeError(*v, key, "boolean");
    out = v->boolValue();
    return {};
  }

  // Integers are read strictly: a plain base-10 integer within 64 bits. A
  // fraction, an exponent or an out-of-range value is an error, never rounded
  // or clamped into a size that a damaged copy could then match.
  Status integer(std::string_view key, int64_t& out) const {
    const Value* v = findFolded(obj, key);
    if (!v || v->kind() == Kind::Null) return {};
    if (v->kind() != Kind::Number) return typeError(*v, key, "integer");
    const std::string t(v->text());
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) {
      return fail("manifest: \"" + std::string(key) + "\" is not a 64-bit integer: " + t);
    }
    out = n;
    return {};
  }
};

Result<ManifestEntry> decodeEntry(const Value& v) {
  const Object* obj = asObject(v);
  if (!obj) return typeError(v, "entries", "object");
  ManifestEntry e;
  FieldReader r{*obj};
  if (auto ok = r.text("rel", e.Rel); !ok) return std::unexpected(ok.error());
  if (auto ok = r.flag("existed", e.Existed); !ok) return std::unexpected(ok.error());
  if (auto ok = r.integer("size", e.Size); !ok) return std::unexpected(ok.error());
  if (auto ok = r.text("sha256", e.SHA256); !ok) return std::unexpected(ok.error());
  return e;
}

std::string filesRoot(std::string_view backupDir) {
  return path::join(backupDir, kFilesFolder);
}

}  // namespace

std::string timeStamp(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return buf;
}

std::string rfc3339(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string out = buf;
  if (t.utcOffsetMinutes == 0) return out + "Z";
  int offset = t.utcOffsetMinutes;
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + twoDigits(offset / 60) + ":" + twoDigits(offset % 60);
}

std::string encodeManifest(const BackupManifest& m) {
  std::string out = "{\n";
  putMember(out, 1, "schemaVersion", std::to_string(m.SchemaVersion), false);
  putMember(out, 1, "installerFamilyId", quoteJSON(m.InstallerFamilyID), false);
  putMember(out, 1, "appVersion", quoteJSON(m.AppVersion), false);
  putMember(out, 1, "modVersion", quoteJSON(m.ModVersion), false);
  putMember(out, 1, "backupType", quoteJSON(m.BackupType), false);
  putMember(out, 1, "createdAt", quoteJSON(m.CreatedAt), false);
  putMember(out, 1, "dataRoot", quoteJSON(m.DataRoot), false);
  putMember(out, 1, "targetMode", quoteJSON(m.TargetMode), false);
  if (m.Entries.empty()) {
    putMember(out, 1, "entries", "[]", true);
  } else {
    std::string entries = "[\n";
    for (size_t i = 0; i < m.Entries.size(); ++i) {
      entries += encodeEntry(m.Entries[i]);
      entries += i + 1 == m.Entries.size() ? "\n" : ",\n";
    }
    entries += "  ]";
    putMember(out, 1, "entries", entries, true);
  }
  out += "}\n";
  return out;
}

Result<BackupManifest> decodeManifest(std::string_view text) {
  auto doc = parseJSONC(text);
  if (!doc) return std::unexpected(doc.error());
  const Object* obj = asObject(*doc);
  if (!obj) return typeError(*doc, "manifest", "object");
  BackupManifest m;
  FieldReader r{*obj};
  for (auto ok : {r.integer("schemaVersion", m.SchemaVersion),
                  r.text("installerFamilyId", m.InstallerFamilyID),
                  r.text("appVersion", m.AppVersion), r.text("modVersion", m.ModVersion),
                  r.text("backupType", m.BackupType), r.text("createdAt", m.CreatedAt),
                  r.text("dataRoot", m.DataRoot), r.text("targetMode", m.TargetMode)}) {
    if (!ok) return std::unexpected(ok.error());
  }
  const Value* entries = findFolded(*obj, "entries");
  if (entries && entries->kind() != Kind::Null) {
    const Array* list = asArray(*entries);
    if (!list) return typeError(*entries, "entries", "array");
    m.Entries.reserve(list->size());
    for (const Value& item : *list) {
      auto e = decodeEntry(item);
      if (!e) return std::unexpected(e.error());
      m.Entries.push_back(std::move(*e));
    }
  }
  return m;
}

platform::LocalTime nextMillisecond(platform::LocalTime t) {
  auto daysIn = [](int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) return 31;
    return month == 2 && leap ? 29 : kDays[month - 1];
  };
  if (++t.millisecond < 1000) return t;
  t.millisecond = 0;
  if (++t.second < 60) return t;
  t.second = 0;
  if (++t.minute < 60) return t;
  t.minute = 0;
  if (++t.hour < 24) return t;
  t.hour = 0;
  if (++t.day <= daysIn(t.year, t.month)) return t;
  t.day = 1;
  if (++t.month <= 12) return t;
  t.month = 1;
  ++t.year;
  return t;
}

Status copyFile(std::string_view src, std::string_view dst, bool* replaced) {
  if (auto ok = platform::createDirectories(path::dir(dst)); !ok) return ok;
  // The temporary copy is flushed before the rename makes it final, so a
  // power cut cannot leave an empty file under the real name. A part of it
  // (a full disk) never outlives a failure.
  const std::string tmp = std::string(dst) + std::string(kCopySuffix);
  if (auto ok = platform::copyFileFlushed(src, tmp); !ok) {
    (void)removeSideFile(tmp);
    return ok;
  }
  // The rename replaces dst anyway; removing it first also clears the way
  // when dst is read-only. The player's read-only mark stays with the name.
  const bool marked = platform::isMarkedReadOnly(dst);
  if (platform::removeFile(dst) && replaced) *replaced = true;
  if (auto ok = platform::renameReplace(tmp, dst); !ok) {
    // With dst gone, the whole copy beside it is what tells the next start
    // that our own cut left the gap; whoever rolls back replaces or removes
    // it. With dst still there it is only a leftover.
    if (auto st = platform::stat(dst); st || !st.error().notFound) (void)removeSideFile(tmp);
    return ok;
  }
  if (marked) platform::markReadOnly(dst);
  if (replaced) *replaced = true;
  return {};
}

Status discardBackup(std::string_view dir) {
  // The marker that makes it count goes first: a removal cut short leaves a
  // folder every listing shows as unusable, never a backup missing copies.
  if (auto ok = removeSideFile(path::join(dir, kCompleteMarker)); !ok) return ok;
  std::function<Status(const std::string&)> removeTree = [&](const std::string& folder) -> Status {
    auto entries = platform::listDir(folder);
    if (!entries) return entries.error().notFound ? Status{} : std::unexpected(entries.error());
    for (const auto& e : *entries) {
      const std::string p = path::join(folder, e.name);
      if (auto ok = e.isDir && !e.isLink ? removeTree(p) : removeSideFile(p); !ok) return ok;
    }
    return removeSideFile(folder);
  };
  return removeTree(std::string(dir));
}

Result<std::optional<std::string>> backupUnlessStopped(std::string_view root, const InstallPlan& plan,
                                                       std::string_view label, const StopRequest& stopRequested) {
  auto stopped = [&] { return stopRequested && stopRequested(); };
  if (stopped()) return std::nullopt;
  auto made = MakeBackup(root, plan, label);
  if (!made) return std::unexpected(made.error());
  // Making the backup is most of the time before the first change: a request
  // that came meanwhile ends the operation here, without it.
  if (stopped()) {
    (void)discardBackup(*made);
    return std::nullopt;
  }
  return std::optional<std::string>(std::move(*made));
}

Result<std::string> MakeBackup(std::string_view root, const InstallPlan& plan,
                               std::string_view label) {
  const std::string backups = path::join(root, "backups");
  if (auto ok = platform::createDirectories(backups); !ok) return std::unexpected(ok.error());
  // A backup folder is made new or not at all: a name taken already (another
  // backup in the same millisecond, a clock set back) moves on to the next
  // millisecond's, so names still sort in the order the backups were made.
  platform::LocalTime when = platform::localNow();
  std::string dir;
  for (int tries = 0;; ++tries) {
    dir = path::join(backups, timeStamp(when) + "_" + std::string(label));
    auto made = platform::createNewDirectory(dir);
    if (!made) return std::unexpected(made.error());
    if (*made) break;
    if (tries == 1000) return fail("no free backup folder name near " + dir);
    when = nextMillisecond(when);
  }
  // A backup that fails halfway is no backup: its folder goes with it, so
  // the store holds only backups an operation relied on.
  auto failed = [&](const Error& why) -> Result<std::string> {
    (void)discardBackup(dir);
    return std::unexpected(why);
  };
  const std::string incomplete = path::join(dir, kIncompleteMarker);
  if (auto ok = platform::writeFile(incomplete, "incomplete\n"); !ok) return failed(ok.error());

  BackupManifest m;
  m.SchemaVersion = 1;
  m.InstallerFamilyID = std::string(kFamilyId);
  m.AppVersion = std::string(kAppVersion);
  m.ModVersion = std::string(kAppVersion);
  m.BackupType = std::string(label);
  m.CreatedAt = rfc3339(platform::localNow());
  m.DataRoot = canonicalPath(plan.DataRoot);
  m.TargetMode = "mod";

  std::vector<const std::string*> rels;
  rels.reserve(plan.Before.size());
  for (const auto& [rel, entry] : plan.Before) rels.push_back(&rel);
  std::ranges::sort(rels, [](const std::string* a, const std::string* b) { return *a < *b; });

  const std::string files = filesRoot(dir);
  m.Entries.reserve(rels.size());
  // The copies' names reach the disk together, before the marker below.
  platform::FolderFlushBatch copies;
  for (const std::string* rel : rels) {
    const SnapshotEntry& snap = plan.Before.at(*rel);
    m.Entries.push_back(ManifestEntry{*rel, snap.Exists, snap.Size, snap.SHA256});
    if (!snap.Exists) continue;
    const std::string copy = path::joinRel(files, *rel);
    if (auto ok = copyFile(path::joinRel(plan.DataRoot, *rel), copy); !ok) return failed(ok.error());
    auto hash = readFileHash(copy);
    if (!hash) return failed(hash.error());
    if (hash->SHA256 != snap.SHA256) return failed(Error{"backup hash mismatch: " + *rel});
  }
  if (auto ok = copies.commit(); !ok) return failed(ok.error());

  // The manifest is on the disk before the marker that makes the backup count.
  if (auto ok = platform::writeFileFlushed(path::join(dir, kManifestName), encodeManifest(m));
      !ok) {
    return failed(ok.error());
  }
  // Flushed as well, with the folder that holds both names: the journal
  // written next relies on this backup being listed after a power cut.
  if (auto ok = platform::writeFileFlushed(path::join(dir, kCompleteMarker), "complete\n"); !ok) {
    return failed(ok.error());
  }
  if (auto ok = platform::flushDirectory(dir); !ok) return failed(ok.error());
  // A stale incomplete marker beside the completion marker is harmless.
  (void)platform::removeFile(incomplete);
  return dir;
}

namespace {

// A backup's markers and manifest, its copies not read.
Result<BackupManifest> loadManifest(std::string_view dir, bool* readFailed) {
  // Only what is shown makes a backup missing or incomplete: a marker or a
  // folder that cannot be looked at now (a permission or a sharing error
  // that passes) is a read error, and a journal that names the backup waits.
  auto readError = [&](const Error& e) {
    if (readFailed) *readFailed = true;
    return std::unexpected(e);
  };
  if (auto marker = platform::stat(path::join(dir, kCompleteMarker)); !marker) {
    if (!marker.error().notFound) return readError(marker.error());
    // A folder deleted whole was once complete; only one left half-made is not.
    auto folder = platform::stat(dir);
    if (!folder && folder.error().notFound) return fail("backup is missing", true);
    if (!folder) return readError(folder.error());
    return fail("backup is incomplete");
  }
  auto text = platform::readFile(path::join(dir, kManifestName));
  if (!text && !text.error().notFound) return readError(text.error());
  if (!text) return std::unexpected(text.error());
  auto manifest = decodeManifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->InstallerFamilyID != kFamilyId) return fail("different installer family");
  return manifest;
}

}  // namespace

Result<BackupInfo> LoadAndVerifyBackup(std::string_view dir, bool* readFailed) {
  // Reading errors other than a missing file may pass (a file held open by
  // another program); the caller may want to try again rather than give up.
  auto unreadable = [&](const Error& e) {
    if (readFailed && !e.notFound) *readFailed = true;
    return std::unexpected(e);
  };
  auto manifest = loadManifest(dir, readFailed);
  if (!manifest) return std::unexpected(manifest.error());

  const std::string files = filesRoot(dir);
  for (const ManifestEntry& e : manifest->Entries) {
    if (auto ok = safeRel(e.Rel); !ok) return std::unexpected(ok.error());
    if (!e.Existed) continue;
    auto hash = readFileHash(path::joinRel(files, e.Rel));
    if (!hash) return unreadable(hash.error());
    if (!hash->Exists || hash->Size != e.Size || hash->SHA256 != e.SHA256) {
      return fail("backup file damaged: " + e.Rel);
    }
  }
  return BackupInfo{std::string(dir), std::move(*manifest), path::base(dir)};
}

Result<std::vector<BackupInfo>> ListBackups(std::string_view root) {
  const std::string backups = path::join(root, "backups");
  auto entries = platform::listDir(backups);
  if (!entries) {
    if (entries.error().notFound) return std::vector<BackupInfo>{};
    return std::unexpected(entries.error());
  }
  std::vector<std::string> dirs;
  for (const platform::DirEntry& entry : *entries) {
    // A link is not a backup folder of ours, wherever it points.
    if (entry.isDir && !entry.isLink) dirs.push_back(path::join(backups, entry.name));
  }
  // Every listing re-hashes every copy of every backup, and backups are never
  // pruned. A player's backups hold megabytes of presets and textures, so
  // hashing is the cost, and the backups are verified side by side on every
  // core.
  std::vector<std::optional<BackupInfo>> verified(dirs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < dirs.size();) {
      if (auto info = LoadAndVerifyBackup(dirs[i])) verified[i] = std::move(*info);
    }
  };
  const size_t cores = platform::processorCount();
  const size_t helpers = dirs.empty() ? 0 : std::min({cores, size_t(8), dirs.size()}) - 1;
  platform::runSideBySide(helpers, work);
  std::vector<BackupInfo> list;
  for (auto& info : verified) {
    if (info) list.push_back(std::move(*info));
  }
  std::ranges::sort(list, [](const BackupInfo& a, const BackupInfo& b) { return a.Label > b.Label; });
  return list;
}

namespace {

// The complete backups of dataRoot, newest first, up to limit of them.
std::vector<BackupInfo> backupsOf(std::string_view root, std::string_view dataRoot, std::size_t limit) {
  std::vector<BackupInfo> found;
  const std::string backups = path::join(root, "backups");
  auto entries = platform::listDir(backups);
  if (!entries) return found;
  std::vector<std::string> labels;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.isDir && !entry.isLink) labels.push_back(entry.name);
  }
  // Labels begin with their time stamp, so the newest sorts first this way.
  std::ranges::sort(labels, std::greater<>());
  for (const std::string& label : labels) {
    if (found.size() == limit) break;
    const std::string dir = path::join(backups, label);
    auto manifest = loadManifest(dir, nullptr);
    if (manifest && sameDataRoot(manifest->DataRoot, dataRoot)) {
      found.push_back(BackupInfo{dir, std::move(*manifest), label});
    }
  }
  return found;
}

// The verified bytes of a backup's copy; nullopt when it cannot be read or
// is not what the manifest says.
std::optional<std::string> verifiedCopy(const BackupInfo& backup, const ManifestEntry& e) {
  if (!safeRel(e.Rel)) return std::nullopt;
  auto bytes = platform::readFile(path::joinRel(filesRoot(backup.Dir), e.Rel));
  if (!bytes || int64_t(bytes->size()) != e.Size || sha256Bytes(*bytes) != e.SHA256) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<BackupInfo> NewestBackupOf(std::string_view root, std::string_view dataRoot) {
  auto found = backupsOf(root, dataRoot, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<BackupInfo> CompleteBackupsOf(std::string_view root, std::string_view dataRoot) {
  return backupsOf(root, dataRoot, std::numeric_limits<std::size_t>::max());
}

std::vector<OwnVersionSource> ModsOwnVersionSources(
    const std::vector<BackupInfo>& newestFirst, std::span<const std::string_view> contractRels,
    const std::unordered_map<std::string, std::string>& payloadDigests) {
  std::vector<OwnVersionSource> sources;
  for (std::string_view contractRel : contractRels) {
    auto digest = payloadDigests.find(std::string(contractRel));
    const std::string_view payloadDigest =
        digest == payloadDigests.end() ? std::string_view() : std::string_view(digest->second);
    for (const BackupInfo& backup : newestFirst) {
      // Manifests name files as they were on disk, in their letter case.
      auto entry = std::ranges::find_if(backup.Manifest.Entries, [&](const ManifestEntry& e) {
        return toLowerUnicode(e.Rel) == contractRel;
      });
      if (entry == backup.Manifest.Entries.end()) continue;
      OwnVersionSource source{std::string(contractRel), backup.Label, backup.Dir, entry->Existed, {}};
      if (entry->Existed) {
        // The payload's own bytes are known from the digest alone.
        if (!payloadDigest.empty() && entry->SHA256 == payloadDigest) continue;
        auto bytes = verifiedCopy(backup, *entry);
        if (!bytes) break;
        auto family = holdsFamilyWork(contractRel, *bytes, payloadDigest);
        if (!family) break;
        if (*family) continue;
        source.Bytes = std::move(*bytes);
      }
      sources.push_back(std::move(source));
      break;
    }
  }
  return sources;
}

OwnVersions ReadOwnVersions(std::string_view root, std::string_view dataRoot, const InstallOptions& options,
                            const std::unordered_map<std::string, std::string>& payloadDigests) {
  OwnVersions own;
  const std::vector<std::string_view> files = ownVersionFiles(options);
  if (files.empty()) return own;
  for (OwnVersionSource& s : ModsOwnVersionSources(CompleteBackupsOf(root, dataRoot), files, payloadDigests)) {
    own[s.Rel] = OwnVersion{std::move(s.Label), s.Existed, std::move(s.Bytes)};
  }
  return own;
}

std::vector<std::string> BackupsHoldingModsOwn(std::string_view root, std::string_view dataRoot,
                                               const std::unordered_map<std::string, std::string>& payloadDigests) {
  std::vector<std::string> labels;
  const std::vector<std::string_view> files = ownVersionFiles(InstallOptions{});
  for (const OwnVersionSource& s : ModsOwnVersionSources(CompleteBackupsOf(root, dataRoot), files, payloadDigests)) {
    if (std::ranges::find(labels, s.Label) == labels.end()) labels.push_back(s.Label);
  }
  return labels;
}

}  // namespace vorn
