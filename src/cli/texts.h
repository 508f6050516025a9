// The language of a run and the program's own texts in it. A run speaks one
// language: English, or Korean in a Korean locale. Codes for scripts (the
// JSON field names, results, exit codes) never follow it.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/transaction/journal_scan.h"

namespace vorn::cli {

enum class Language { English, Korean };

// LC_ALL, else LC_MESSAGES, else LANG (the first one set and not empty):
// Korean when it starts with "ko". None set: systemKorean, the user's
// display language where the system has one (Windows).
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
Language languageFrom(const EnvReader& env, bool systemKorean);
// "en" or "ko", for scripts.
std::string_view languageCode(Language language);

// The program's own texts. Each has one entry in every language's table;
// %s marks where say() puts its arguments, in order.
enum class Text {
  // progress
  HashingSource, PlanningMerge, Installing, VerifyingBackups, Restoring, ReadingJournals, PuttingBack,
  // outcomes and their lines
  StoppedTag, LogTag, MixedBackup, FailureLogNotWritten, StoppedAfterFinished, StoppedAfterRolledBack,
  HoldNotice, CancelNotice, TryHelp,
  // the family lock and confirmations
  WaitingForFamily, WaitingAtMost, WordInstall, WordRestore, NoTerminal, Cancelled,
  // targets and cut-off operations
  RealPath, LinkInsideData, JournalUnreadable, CutOffWaits, QuestionOverCutOff, CutOffKeptInBackup,
  CutOffKeptInBackups, CutOffUnusable,
  // verbs' facts and refusals
  Fingerprint, PlanTarget, PlanWrite, PlanDelete, PlanLeave, BackupCount, Unusable, BackupNotUsable,
  BackupNotFound, JournalForgotten, RecoverLine, RecoverNote, LeftAsTheyAre, NothingCutOff, PutBack,
  JournalsStuck, StoppedDuringRecover, TargetGoneTag, SummaryTarget, SummaryTotal,
  RestoreIntoAnother,
  // prune
  WordPrune, PruneKeep, PruneRemove, ReasonNewest, ReasonWithinKeep, ReasonJournal, ReasonModsOwn,
  ReasonUnusable, NothingToPrune, PruneWouldFree, PruneFreed, PruneFailed, PruneQuestion, PruneAfterInstall,
  KeepCount, KeepWithoutPrune, HelpPrune, HelpPruneExit,
  // usage errors
  NoVerb, UnexpectedArgument, UnknownVerb, NeedsValue, DoesNotApply, TakesNoValue, WaitSeconds,
  UnknownArea, UnknownSwitch, NeedsTarget, RestoreNeedsBackup, RestoreNeedsTarget, YesWithForget,
  // help
  HelpUsage, HelpExample, HelpAreas, HelpExitCodes, HelpCheck, HelpPlan, HelpInstall, HelpBackups,
  HelpRestore, HelpRecover, HelpAll, HelpDefaultStore, HelpExitReadOnly,
  // status and install --same
  ChangedTag, SameWithOff, LookingAtTarget, StatusTarget, StatusArea, StatusOwned, StatusOwnedFrom,
  OffGivesBackWhole, OffGivesBackPart, StatusChange,
  SameNothingToInstall, SameWouldInstall, NewestNone, NewestBackup, LaunchOptions, NothingInstalled,
  WholeInstalled, WouldChange, WouldChangeOverCutOff, SameFoundNothing, SameAreas, SameOverCutOff, SameWhole,
  HelpStatus, HelpStatusExit, HelpBusyExit,
  Count
};

// text in language, each %s replaced by the next of args.
std::string say(Language language, Text text, std::initializer_list<std::string_view> args = {});

// A text of the window (a result, a log line of the operations the window
// and vorn-arrow share) in the run's language: unchanged in Korean; in
// English the English text of the same outcome, with the cause that follows
// the window's words (an error of the logic, already English) kept as is.
// A text the window does not use is returned unchanged.
std::string windowText(Language language, std::string_view text);

// The window's questions, built from data as the window builds them: the
// window's own in Korean.
std::string planQuestion(Language language, std::string_view dataRoot);
std::string restoreQuestion(Language language);
std::string recoveryQuestion(Language language, const InterruptedOperation& op);

}  // namespace vorn::cli
