#include "cli/verbs.h"

#include <algorithm>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "cli/status.h"
#include "cli/verb_parts.h"
#include "cli/store.h"
#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/unicode.h"
#include "core/payload/source_check.h"
#include "core/plan/safety.h"
#include "core/plan/target.h"
#include "core/transaction/journal_scan.h"
#include "frontend/failure_log.h"
#include "frontend/operation.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn::cli {
namespace path = platform::path;
using app::asyncResult;

// Long work shows what it is at on the terminal's one progress line.
void step(Console& console, Text what) {
  if (console.progress) console.progress(say(console.language, what));
}
// Clears the progress line.
void endStep(Console& console) {
  if (console.progress) console.progress("");
}

namespace {

// A failure that left the target as it was is 1 when the operation was
// refused before it began, and 2, as after a rollback, when it had begun (its
// backup made) and failed before its first change.
int exitFor(const asyncResult& result) {
  switch (result.failure) {
    case FailureState::RolledBack: return kExitRolledBack;
    case FailureState::Mixed: return kExitMixed;
    case FailureState::Unchanged: break;
  }
  return result.begun || !result.backupDir.empty() ? kExitRolledBack : kExitRefused;
}

}  // namespace

Report refused(const Command& c, std::string message) {
  Report r;
  r.verb = c.verbName;
  r.exitCode = kExitRefused;
  r.message = std::move(message);
  return r;
}

// The report of one of the window's operations. A failure is reported as the
// window reports it: its message, and a failure log beside the backups; in
// English the window's words are the English words of the same outcome.
Report fromResult(const Command& c, const Places& places, asyncResult result, Language language) {
  Report r;
  r.verb = c.verbName;
  r.message = windowText(language, result.message);
  for (const auto& line : result.logs) r.logs.push_back(windowText(language, line));
  const bool changes = result.op == app::kOpInstall || result.op == app::kOpRestore || result.op == app::kOpRecover;
  r.changed = changes && (result.ok || result.failure == FailureState::Mixed);
  // Stopped before anything was made or changed: no failure to log.
  if (result.cancelled) {
    r.exitCode = kExitInterrupted;
    return r;
  }
  if (result.ok) {
    r.backup = std::move(result.backupDir);
    return r;
  }
  r.exitCode = exitFor(result);
  r.backup = std::move(result.backupDir);
  // The target is neither old nor new: the player needs the backup that
  // holds the state before, in the message itself.
  if (result.failure == FailureState::Mixed && !r.backup.empty()) {
    r.message += say(language, Text::MixedBackup, {r.backup});
  }
  r.failureLog = app::writeFailureLog(places.store, r.message, r.logs, platform::localNow());
  // The window's writer names the file also when it could not write it (a
  // store the player may not write to); a player must not go looking for it.
  if (auto st = platform::stat(r.failureLog); !st || !st->isRegular) {
    r.logs.push_back(say(language, Text::FailureLogNotWritten, {path::dir(r.failureLog)}));
    r.failureLog.clear();
  }
  return r;
}

// Verbs that change a target or the journals keep to the window's rule: one
// installer of the family at a time, so that neither takes the other's
// running operation for one cut off.
// With --wait a held lock is waited for, said once on standard error.
Result<platform::NamedMutex> familyLock(const Command& c, Console& console) {
  auto lock = platform::acquireNamedMutex(app::kInstallerFamilyLock);
  if (lock || !c.wait || lock.error().message != platform::kLockHeldMessage) return lock;
  if (!c.json) {
    const std::string atMost =
        c.waitSeconds ? say(console.language, Text::WaitingAtMost, {std::to_string(*c.waitSeconds)}) : "";
    console.err(say(console.language, Text::WaitingForFamily, {atMost}));
  }
  return platform::waitForNamedMutex(app::kInstallerFamilyLock, c.waitSeconds);
}

// A yes from --yes or from the terminal; otherwise why not.
// what: the word of the verb (Text::WordInstall, ...).
std::optional<std::string> refusalToGoOn(const Command& c, Console& console, std::string_view question,
                                         Text what) {
  if (c.yes) return std::nullopt;
  auto answer = console.ask ? console.ask(question) : std::nullopt;
  const std::string word = say(console.language, what);
  if (!answer) return say(console.language, Text::NoTerminal, {word});
  if (!*answer) return say(console.language, Text::Cancelled, {word});
  return std::nullopt;
}

// The target as the player names it comes down to one real path, with every
// link above and at the named folder followed (on a Steam Deck ~/.steam/steam
// is a link), and everything after uses that path: locks, journals, backups
// and checks. The line saying so is one of the verb's details. A link at or
// below the data folder is refused, as in the window: it could send the
// writes somewhere outside the mod.
Result<std::string> targetDataRoot(std::string_view named, Report& r, Language language) {
  std::string entry(trimSpaceUnicode(named));
  if (auto abs = platform::absolutePath(entry)) {
    // A folder that cannot be resolved is left to ResolveDataRoot, whose
    // message says what is wrong with it.
    // On Windows the real path also brings each name's letter case as on
    // the disk; only another folder is worth a line.
    if (auto real = platform::realPath(*abs); real && canonicalPath(*real) != canonicalPath(*abs)) {
      r.notes.push_back(say(language, Text::RealPath, {*real}));
      r.facts.set("realTarget", str(*real));
      entry = std::move(*real);
    }
  }
  auto dataRoot = ResolveDataRoot(entry);
  if (!dataRoot) return dataRoot;
  auto link = firstReparseAffected(*dataRoot);
  if (!link) return std::unexpected(link.error());
  if (*link) {
    return fail(say(language, Text::LinkInsideData, {**link}));
  }
  return dataRoot;
}

// A journal left by an operation cut off on this target (a killed process,
// a power cut): said before anything else, with the way to put it back, so
// that a player who stopped an install knows where it stands.
std::vector<WaitingJournal> sayWaiting(const Command& c, const Places& places, std::string_view dataRoot,
                                       Report& r, Console& console) {
  auto waiting = waitingJournals(places.store, dataRoot);
  Array entries;
  for (const auto& w : waiting) {
    const Language language = console.language;
    const std::string word =
        say(language, w.Operation == kJournalRestore ? Text::WordRestore : Text::WordInstall);
    const std::string line =
        w.Operation.empty()         ? say(language, Text::JournalUnreadable, {w.Path})
        : w.BackupUnusable.empty() ? say(language, Text::CutOffWaits, {word, w.Backup})
                                   : say(language, Text::CutOffUnusable,
                                         {word, w.Backup, w.BackupUnusable, path::base(w.Path)});
    if (!c.json) console.err(line + "\n");
    Object o;
    o.set("journal", str(w.Path));
    o.set("operation", str(w.Operation));
    o.set("backup", str(w.Backup));
    o.set("message", str(line));
    entries.push_back(Value::makeObject(std::move(o)));
  }
  if (!entries.empty()) r.facts.set("cutOff", Value::makeArray(std::move(entries)));
  return waiting;
}

namespace {

// The question of an install or a restore over a cut-off operation says what
// going on means first: the new backup holds the half-done state, and the
// state before the cut stays in the backup named.
std::string questionOver(const std::vector<WaitingJournal>& waiting, std::string question, Language language) {
  if (waiting.empty()) return question;
  return say(language, Text::QuestionOverCutOff) +
         (waiting.size() == 1 && !waiting[0].Backup.empty()
              ? say(language, Text::CutOffKeptInBackup, {waiting[0].Backup})
              : say(language, Text::CutOffKeptInBackups)) +
         question;
}

}  // namespace

// A verb's report with what was said about its target before it: the
// real-path line and the cut-off operations.
Report withNotes(Report r, Report& notes) {
  r.details.insert(r.details.begin(), notes.details.begin(), notes.details.end());
  r.notes.insert(r.notes.begin(), notes.notes.begin(), notes.notes.end());
  for (std::string_view key : {"realTarget", "cutOff", "intoAnotherFolder"}) {
    if (Value* v = notes.facts.find(key)) r.facts.set(key, std::move(*v));
  }
  return r;
}

namespace {

// A request to stop that was held: the outcome stands (a mixed target keeps
// its own exit code and the backup in its message), otherwise the target is
// whole and the run ends as stopped.
void endAsStopped(const platform::InterruptHold& hold, Report& r, Language language) {
  if (!hold.interrupted() || r.exitCode == kExitMixed || r.exitCode == kExitInterrupted) return;
  r.message = say(language, r.exitCode == kExitDone ? Text::StoppedAfterFinished : Text::StoppedAfterRolledBack,
                  {r.message});
  r.exitCode = kExitInterrupted;
}

// Runs a verb's checks while the requests to stop are held: one that comes
// meanwhile cancels the verb once they are done, before anything was made.
// Returns whether one came. The question after them is asked without a hold.
bool stopAskedDuring(Console& console, const std::function<void()>& checks) {
  platform::InterruptHold hold{say(console.language, Text::CancelNotice)};
  checks();
  return hold.interrupted();
}

// A verb stopped on request before its first change: exit 130, the window's
// words for it, and nothing changed.
void cancel(Report& r, Language language, std::string_view windowMessage) {
  r.exitCode = kExitInterrupted;
  r.message = windowText(language, windowMessage);
  r.changed = false;
}

// One digest over the whole fingerprint, so two payloads compare at a glance.
std::string fingerprintDigest(const SourceFingerprint& fp) {
  std::map<std::string, std::string> sorted(fp.begin(), fp.end());
  std::string text;
  for (const auto& [rel, digest] : sorted) text += rel + " " + digest + "\n";
  return sha256Bytes(text);
}

struct Checked {
  Report report;
  std::shared_ptr<const SourceFingerprint> fingerprint;
};

Checked checkVerb(const Command& c, const Places& places, Console& console) {
  step(console, Text::HashingSource);
  asyncResult result = app::checkSource(places.source);
  auto fp = result.fp;
  Checked out{fromResult(c, places, std::move(result), console.language), fp};
  if (!fp) return out;
  const std::string digest = fingerprintDigest(*fp);
  out.report.details.push_back(say(console.language, Text::Fingerprint, {std::to_string(fp->size()), digest}));
  Object f;
  f.set("files", num(int64_t(fp->size())));
  f.set("sha256", str(digest));
  out.report.facts.set("fingerprint", Value::makeObject(std::move(f)));
  out.report.facts.set("source", str(places.source));
  return out;
}

Value fileEntry(std::string_view rel, std::optional<int64_t> size) {
  Object o;
  o.set("path", str(rel));
  o.set("size", size ? num(*size) : Value());
  return Value::makeObject(std::move(o));
}

// What the plan writes, deletes and leaves of the contract's files, with
// sizes: the new size of a write, the present size of the rest.
void describePlan(const InstallPlan& plan, Report& r, Language language) {
  Array writes, deletes, left;
  std::set<std::string> touched;
  r.details.push_back(say(language, Text::PlanTarget, {plan.DataRoot}));
  for (const auto& w : plan.Writes) {
    touched.insert(toLowerUnicode(w.Rel));
    r.details.push_back(say(language, Text::PlanWrite, {std::to_string(w.Data.size()), w.Rel}));
    writes.push_back(fileEntry(w.Rel, int64_t(w.Data.size())));
  }
  for (const auto& d : plan.Deletes) {
    touched.insert(toLowerUnicode(d));
    auto before = plan.Before.find(d);
    const int64_t size = before == plan.Before.end() ? 0 : before->second.Size;
    r.details.push_back(say(language, Text::PlanDelete, {std::to_string(size), d}));
    deletes.push_back(fileEntry(d, size));
  }
  for (const auto& rel : allContractFiles()) {
    if (touched.contains(toLowerUnicode(rel))) continue;
    auto st = platform::stat(path::joinRel(plan.DataRoot, rel));
    std::optional<int64_t> size;
    if (st && st->isRegular) size = st->size;
    r.details.push_back(say(language, Text::PlanLeave, {size ? std::to_string(*size) : "-", rel}));
    left.push_back(fileEntry(rel, size));
  }
  r.facts.set("dataRoot", str(plan.DataRoot));
  r.facts.set("writes", Value::makeArray(std::move(writes)));
  r.facts.set("deletes", Value::makeArray(std::move(deletes)));
  r.facts.set("left", Value::makeArray(std::move(left)));
}

struct Planned {
  Report report;
  std::shared_ptr<const SourceFingerprint> fingerprint;
  std::shared_ptr<const InstallPlan> plan;
  std::vector<WaitingJournal> waiting;
};

// Check and preflight, as Check and then Install do in the window.
Planned planVerb(const Command& c, const Places& places, Console& console) {
  Checked checked = checkVerb(c, places, console);
  if (!checked.fingerprint) return {std::move(checked.report), nullptr, nullptr, {}};
  Report named;
  auto dataRoot = targetDataRoot(c.target, named, console.language);
  if (!dataRoot) {
    return {withNotes(refused(c, dataRoot.error().message), named), nullptr, nullptr, {}};
  }
  endStep(console);
  auto waiting = sayWaiting(c, places, *dataRoot, named, console);
  step(console, Text::PlanningMerge);
  asyncResult result = app::preflightInstall(
      {places.source, places.store, *dataRoot, checked.fingerprint, c.options});
  auto plan = result.plan;
  Planned out{withNotes(fromResult(c, places, std::move(result), console.language), named),
              checked.fingerprint, plan, std::move(waiting)};
  if (plan) describePlan(*plan, out.report, console.language);
  return out;
}

Report installVerb(const Command& c, const Places& places, Console& console) {
  auto lock = familyLock(c, console);
  if (!lock) return refused(c, lock.error().message);
  Planned planned;
  const bool stoppedWhilePlanning = stopAskedDuring(console, [&] { planned = planVerb(c, places, console); });
  if (!planned.plan) return std::move(planned.report);
  Report r = std::move(planned.report);
  endStep(console);
  if (stoppedWhilePlanning) {
    cancel(r, console.language, kCancelledMessage);
    return r;
  }
  if (app::gameRunning()) {
    r.exitCode = kExitBusy;
    r.message = windowText(console.language, app::kGameRunningMessage);
    return r;
  }
  const std::string question = questionOver(
      planned.waiting, planQuestion(console.language, planned.plan->DataRoot), console.language);
  // The player reads what will change before answering, as the window shows
  // the plan before its box. Printed now, so not again with the outcome.
  if (console.ask && !c.yes && !c.json) {
    Report shown;
    shown.exitCode = kExitDone;
    shown.logs = std::exchange(r.logs, {});
    shown.details = std::exchange(r.details, {});
    renderText(shown, console);
  }
  if (auto no = refusalToGoOn(c, console, question, Text::WordInstall)) {
    r.exitCode = kExitRefused;
    r.message = *no;
    return r;
  }
  step(console, Text::Installing);
  platform::InterruptHold hold{say(console.language, Text::HoldNotice)};
  InstallContext context{places.source, places.store, [&hold] { return hold.interrupted(); }};
  asyncResult outcome;
  performInstall(*planned.plan, *planned.fingerprint, context,
                 [&](InstallResult result) { outcome = app::installOutcome(std::move(result)); });
  Report done = fromResult(c, places, std::move(outcome), console.language);
  endAsStopped(hold, done, console.language);
  // The plan's lines first: what was meant, then what happened.
  done.logs.insert(done.logs.begin(), r.logs.begin(), r.logs.end());
  done.details = std::move(r.details);
  done.facts = std::move(r.facts);
  return done;
}

// The backups folder's other folders, each with why it cannot be used (a
// copy edited since, a manifest missing): a listing never drops one without
// saying so when asked.
void listUnusable(const Places& places, const std::vector<BackupInfo>& usable, Report& r, Language language) {
  std::set<std::string> listed;
  for (const auto& b : usable) listed.insert(b.Label);
  Array entries;
  const std::string folder = path::join(places.store, "backups");
  if (auto found = platform::listDir(folder)) {
    for (const auto& e : *found) {
      if (!e.isDir || e.isLink || listed.contains(e.name)) continue;
      auto checked = LoadAndVerifyBackup(path::join(folder, e.name));
      if (checked) continue;  // made since the listing
      r.details.push_back(say(language, Text::Unusable, {e.name, checked.error().message}));
      Object o;
      o.set("label", str(e.name));
      o.set("path", str(path::join(folder, e.name)));
      o.set("reason", str(checked.error().message));
      entries.push_back(Value::makeObject(std::move(o)));
    }
  }
  r.facts.set("unusable", Value::makeArray(std::move(entries)));
}

Report backupsVerb(const Command& c, const Places& places, Console& console) {
  step(console, Text::VerifyingBackups);
  asyncResult listed = app::listBackups(places.store, true);
  if (!listed.ok) return refused(c, listed.message);
  std::vector<BackupInfo> shown = std::move(listed.backups);
  Report r;
  r.verb = c.verbName;
  if (!c.target.empty()) {
    auto dataRoot = targetDataRoot(c.target, r, console.language);
    if (!dataRoot) return refused(c, dataRoot.error().message);
    sayWaiting(c, places, *dataRoot, r, console);
    std::erase_if(shown, [&](const BackupInfo& b) {
      return !sameDataRoot(b.Manifest.DataRoot, *dataRoot);
    });
  }
  r.message = say(console.language, Text::BackupCount, {std::to_string(shown.size())});
  Array entries;
  for (const auto& b : shown) {
    r.details.push_back(listedLine(b, console.language));
    entries.push_back(listedEntry(b));
  }
  r.facts.set("backups", Value::makeArray(std::move(entries)));
  if (c.all) listUnusable(places, shown, r, console.language);
  // Last, where a player's eye and a script's tail land.
  summarizeBackups(shown, r, console.language);
  return r;
}

namespace {

// What a restore goes on with once its checks passed.
struct ChosenBackup {
  std::string dataRoot;
  BackupInfo backup;
  RestoreInto into = RestoreInto::ItsOwnTarget;
  std::string intoAnother;  // the line that says so, when into another folder
  std::vector<WaitingJournal> waiting;
};

// The backup the restore names and the folder it goes into, checked; or the
// refusal. What is said about the target goes into notes.
std::expected<ChosenBackup, Report> chooseBackup(const Command& c, const Places& places, Console& console,
                                                 Report& notes) {
  const Language language = console.language;
  ChosenBackup chosen;
  auto dataRoot = targetDataRoot(c.target, notes, language);
  if (!dataRoot) return std::unexpected(refused(c, dataRoot.error().message));
  chosen.dataRoot = std::move(*dataRoot);
  chosen.waiting = sayWaiting(c, places, chosen.dataRoot, notes, console);
  step(console, Text::VerifyingBackups);
  auto list = ListBackups(places.store);
  endStep(console);
  if (!list) return std::unexpected(withNotes(refused(c, list.error().message), notes));
  // A label, or a path in any spelling the platform takes for the same.
  auto named = std::find_if(list->begin(), list->end(), [&](const BackupInfo& b) {
    return b.Label == c.backup || canonicalPath(b.Dir) == canonicalPath(c.backup);
  });
  if (named == list->end()) {
    // A backup that is there but fails its check is named with the reason
    // (the file whose copy no longer matches), not as missing.
    std::string dir = path::base(c.backup) == c.backup ? path::join(path::join(places.store, "backups"), c.backup)
                                                       : platform::absolutePath(c.backup).value_or(c.backup);
    if (auto st = platform::stat(dir); st && st->isDir) {
      if (auto checked = LoadAndVerifyBackup(dir); !checked) {
        return std::unexpected(
            withNotes(refused(c, say(language, Text::BackupNotUsable, {checked.error().message})), notes));
      }
    }
    return std::unexpected(withNotes(refused(c, say(language, Text::BackupNotFound, {c.backup})), notes));
  }
  chosen.backup = *named;
  // Into another folder only when the backup's own is gone (a mod moved or
  // renamed): otherwise one mod's files would overwrite another's. The
  // folder written is backed up first either way.
  if (!sameDataRoot(named->Manifest.DataRoot, chosen.dataRoot)) {
    if (!targetGone(*named)) {
      return std::unexpected(withNotes(refused(c, windowText(language, app::kOtherTargetBackupMessage)), notes));
    }
    chosen.into = RestoreInto::AnotherFolder;
    chosen.intoAnother =
        say(language, Text::RestoreIntoAnother, {named->Label, named->Manifest.DataRoot, chosen.dataRoot});
    notes.notes.push_back(chosen.intoAnother);
    notes.facts.set("intoAnotherFolder", Value::makeBool(true));
  }
  return chosen;
}

}  // namespace

Report restoreVerb(const Command& c, const Places& places, Console& console) {
  auto lock = familyLock(c, console);
  if (!lock) return refused(c, lock.error().message);
  const Language language = console.language;
  Report notes;
  std::expected<ChosenBackup, Report> chosen = std::unexpected(Report{});
  const bool stoppedWhileChecking =
      stopAskedDuring(console, [&] { chosen = chooseBackup(c, places, console, notes); });
  if (!chosen) return std::move(chosen.error());
  if (stoppedWhileChecking) {
    Report r = refused(c, "");
    cancel(r, language, app::kRestoreCancelledMessage);
    return withNotes(std::move(r), notes);
  }
  if (app::gameRunning()) {
    Report busy = refused(c, windowText(language, app::kGameRunningMessage));
    busy.exitCode = kExitBusy;
    return withNotes(std::move(busy), notes);
  }
  const std::string question = questionOver(chosen->waiting, restoreQuestion(language), language);
  if (auto no = refusalToGoOn(c, console,
                              chosen->intoAnother.empty() ? question : chosen->intoAnother + "\n" + question,
                              Text::WordRestore)) {
    return withNotes(refused(c, *no), notes);
  }
  step(console, Text::Restoring);
  // Ctrl-C while the BeforeRestore backup is made cancels the restore; once
  // the restore changes the target it is held until the target is whole.
  platform::InterruptHold hold{say(language, Text::HoldNotice)};
  Report r = withNotes(fromResult(c, places,
                                  app::restoreBackup(places.store, chosen->backup, chosen->dataRoot, chosen->into,
                                                     [&hold] { return hold.interrupted(); }),
                                  language),
                       notes);
  endAsStopped(hold, r, language);
  r.facts.set("restored", listedEntry(chosen->backup));
  return r;
}

}  // namespace

std::string defaultStore(std::string_view programDir) {
#ifdef _WIN32
  // Shared with the window, which keeps its backups beside the program.
  return std::string(programDir);
#else
  // A store an earlier version kept beside the program stays in use: its
  // backups must still be listed, and a journal of an operation cut off
  // there must still be offered.
  for (std::string_view kept : {std::string_view("backups"), kJournalFolder, kLegacyJournalName}) {
    if (platform::lstat(path::join(programDir, kept))) return std::string(programDir);
  }
  // A program unpacked where the player cannot write (or kept read-only)
  // still has a store: the user's data folder, as the XDG layout names it.
  if (auto data = platform::getEnv("XDG_DATA_HOME"); data && path::isAbs(*data)) {
    return path::join(*data, "vorn-arrow");
  }
  if (auto home = platform::getEnv("HOME"); home && path::isAbs(*home)) {
    return path::join(path::join(*home, ".local/share"), "vorn-arrow");
  }
  return std::string(programDir);
#endif
}

Result<Places> placesFor(const Command& command, std::string_view programDir, std::string_view store) {
  Places p;
  auto absolute = [](const std::optional<std::string>& given,
                     std::string fallback) -> Result<std::string> {
    if (!given) return fallback;
    return platform::absolutePath(*given);
  };
  auto storeDir = absolute(command.store, std::string(store));
  if (!storeDir) return std::unexpected(storeDir.error());
  auto source = absolute(command.source, path::join(programDir, "data"));
  if (!source) return std::unexpected(source.error());
  return Places{std::move(*source), std::move(*storeDir)};
}

namespace {

// The verbs that back up, or check the room a backup needs, make the store
// when it is not there yet: a new player's first plan must not fail for the
// want of a folder nothing has made.
bool needsStore(Verb verb) { return verb == Verb::Plan || verb == Verb::Install || verb == Verb::Restore; }

}  // namespace

Report runVerb(const Command& command, const Places& places, Console& console) {
  if (needsStore(command.verb)) {
    if (auto made = platform::createPrivateDirectories(places.store); !made) {
      return refused(command, made.error().message);
    }
  }
  switch (command.verb) {
    case Verb::Check: return checkVerb(command, places, console).report;
    case Verb::Plan: return planVerb(command, places, console).report;
    case Verb::Install:
      return withLaunchHint(command,
                            withPrune(command, places, console,
                                      command.same ? installSameVerb(command, places, console, installVerb)
                                                   : installVerb(command, places, console)),
                            console.language);
    case Verb::Prune: return pruneVerb(command, places, console);
    case Verb::Backups: return backupsVerb(command, places, console);
    case Verb::Restore: return withLaunchHint(command, restoreVerb(command, places, console), console.language);
    case Verb::Status: return statusVerb(command, places, console);
    case Verb::Recover:
      return command.forget ? forgetVerb(command, places, console) : recoverVerb(command, places, console);
    case Verb::Help:
    case Verb::Version: break;
  }
  return Report{};
}

int runProgram(std::span<const std::string> args, std::string_view programDir, Console& given,
               std::string_view store) {
  if (store.empty()) store = programDir;
  Console console = given;
  // A script reading JSON gets nothing else, even on a terminal.
  if (asksForJson(args)) console.progress = nullptr;
  auto parsed = parseArguments(args, console.language);
  if (parsed && parsed->verb == Verb::Help) {
    console.out(parsed->helpFor.empty() ? helpText(console.language, store)
                                        : verbHelpText(console.language, parsed->helpFor));
    return kExitDone;
  }
  if (parsed && parsed->verb == Verb::Version) {
    const std::string version = "vorn-arrow " + std::string(kAppVersion);
    if (!asksForJson(args)) {
      console.out(version + "\n");
      return kExitDone;
    }
    Report r;
    r.verb = "version";
    r.message = version;
    r.facts.set("version", str(kAppVersion));
    console.out(renderJson(r, console.language));
    return kExitDone;
  }
  Result<Places> places = parsed ? placesFor(*parsed, programDir, store) : std::unexpected(parsed.error());
  Report report;
  if (!places) {
    report.verb = parsed ? parsed->verbName : "";
    report.exitCode = parsed ? kExitRefused : kExitUsage;
    report.message = places.error().message;
  } else {
    report = runVerb(*parsed, *places, console);
    // The progress line goes before the outcome is printed.
    endStep(console);
  }
  if (asksForJson(args)) {
    console.out(renderJson(report, console.language));
  } else {
    renderText(report, console);
    if (report.exitCode == kExitUsage) console.err(say(console.language, Text::TryHelp));
  }
  return report.exitCode;
}

}  // namespace vorn::cli
