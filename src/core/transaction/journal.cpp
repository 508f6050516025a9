#include "core/transaction/journal.h"

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/rollback.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn {
namespace path = platform::path;

namespace {

constexpr std::string_view kSideSuffixes[] = {".tql_installer_tmp", ".tql_installer_old",
                                              ".tql_copy_tmp"};

std::unexpected<Error> badJournal(std::string_view why) {
  return fail("operation journal " + std::string(why));
}

Result<std::string> textMember(const Object& obj, std::string_view key) {
  const Value* v = obj.find(key);
  if (!v || v->kind() != Kind::String || v->text().empty()) {
    return badJournal("has no \"" + std::string(key) + "\" text");
  }
  return v->text();
}

}  // namespace

std::string journalPath(std::string_view storeRoot) { return path::join(storeRoot, kJournalName); }

Status writeJournal(std::string_view storeRoot, const Journal& j) {
  const std::string text = "{\n  \"operation\": " + quoteJSON(j.Operation) +
                           ",\n  \"backupDir\": " + quoteJSON(j.BackupDir) +
                           ",\n  \"dataRoot\": " + quoteJSON(j.DataRoot) + "\n}\n";
  // Through a temporary name, so the journal is either whole or absent.
  const std::string final = journalPath(storeRoot);
  const std::string tmp = final + ".tmp";
  if (auto ok = platform::writeFileFlushed(tmp, text); !ok) return ok;
  return platform::renameReplace(tmp, final);
}

void removeJournal(std::string_view storeRoot) { (void)platform::removeFile(journalPath(storeRoot)); }

Result<std::optional<InterruptedOperation>> findInterruptedOperation(std::string_view storeRoot) {
  auto text = platform::readFile(journalPath(storeRoot));
  if (!text) {
    if (text.error().notFound) return std::optional<InterruptedOperation>{};
    return std::unexpected(text.error());
  }
  auto doc = parseJSONC(*text);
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
  // Only a backup of this program's own store may put a target back.
  if (canonicalPath(path::dir(j.BackupDir)) != canonicalPath(path::join(storeRoot, "backups"))) {
    return badJournal("names a backup outside this program's store: " + j.BackupDir);
  }
  auto backup = LoadAndVerifyBackup(j.BackupDir);
  if (!backup) return wrap("operation journal names an unusable backup: ", backup.error());
  if (canonicalPath(backup->Manifest.DataRoot) != canonicalPath(j.DataRoot)) {
    return badJournal("and its backup name different data folders: " + j.DataRoot);
  }
  return InterruptedOperation{std::move(j), std::move(*backup)};
}

Result<std::string> setJournalAside(std::string_view storeRoot) {
  const std::string aside =
      journalPath(storeRoot) + ".unusable_" + timeStamp(platform::localNow());
  if (auto ok = platform::renameReplace(journalPath(storeRoot), aside); !ok) {
    return std::unexpected(ok.error());
  }
  return aside;
}

Status recoverInterruptedOperation(std::string_view storeRoot, const InterruptedOperation& op) {
  auto lock = platform::acquireNamedMutex(targetLockName(op.journal.DataRoot));
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = RollbackFromBackup(op.journal.BackupDir, op.journal.DataRoot); !ok) return ok;
  for (const ManifestEntry& e : op.backup.Manifest.Entries) {
    const std::string target = path::joinRel(op.journal.DataRoot, e.Rel);
    for (std::string_view suffix : kSideSuffixes) {
      auto removed = platform::removeFile(target + std::string(suffix));
      if (!removed && !removed.error().notFound) return removed;
    }
  }
  removeJournal(storeRoot);
  return {};
}

}  // namespace vorn
