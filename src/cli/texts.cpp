/*
 * Chooses the language vorn-arrow speaks and turns text keys, outcome messages and confirmation
 * questions into finished strings in it. languageFrom settles a Language once from the
 * environment, and the other functions take it as their first argument. say fills a format from
 * one of two constant tables, indexed directly by the number of the Text key, which is why the
 * order of those tables is checked at compile time. windowText works the other way round: it gets
 * a message that is already Korean and looks up English words for it. The three question functions
 * hand Korean to the app functions and build only the English here. Nothing here keeps changing
 * state, so the calls need no order among themselves.
 */
#include "cli/texts.h"

#include <array>
#include <cstddef>

#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
#include "frontend/operation.h"
#include "platform/path_rules.h"

namespace vorn::cli {

// Walks the three locale variables and lets the first non-empty one decide alone; systemKorean
// counts only when none of them holds anything. With LC_ALL unset, LC_MESSAGES "en_US.UTF-8" and
// LANG "ko_KR.UTF-8", the answer is English, because LC_MESSAGES is met first. The environment
// comes in through env rather than being read here, so the result depends on the two arguments
// alone.
Language languageFrom(const EnvReader& env, bool systemKorean) {
  // POSIX order: the first variable set wins, even when it names another
  // language than the ones after it.
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    // A variable that is set but empty counts as unset and the loop goes on to the next name. Only
    // the first two letters matter, so "ko", "ko_KR" and "ko_KR.UTF-8" give Korean. Any other
    // value, "C" included, gives English at once, even on a system that is Korean, and the later
    // variables are not asked.
    if (value && !value->empty()) return value->starts_with("ko") ? Language::Korean : Language::English;
  }
  // Reached only when all three variables are unset or empty, as for a program started without a
  // locale in its environment. Then the caller's knowledge of the system decides.
  return systemKorean ? Language::Korean : Language::English;
}

// Tests for Korean and lets everything else be "en", the same split that tableOf and windowText
// make. A third Language would pass as English in all of them without a compile error, so each of
// these places has to be visited when one is added. The result views a string literal and stays
// valid for the whole run.
std::string_view languageCode(Language language) { return language == Language::Korean ? "ko" : "en"; }

namespace {

// One row of a language's table. The text is a view, not a copy, which suits the string literals
// the tables are filled with; a view of a temporary string would dangle.
struct Phrase {
  // Read only by complete, to prove that the row stands at the index its key names. say never
  // looks at it: it trusts the position, so without that proof a shifted row would show the wrong
  // message.
  Text key;
  // A format for say: each "%s" is a place for one argument, and no other conversion exists. It
  // carries its own line breaks, since say adds none; some texts therefore end in "\n" and others
  // leave the end of the line to whoever prints them.
  std::string_view text;
};
using Table = std::array<Phrase, std::size_t(Text::Count)>;

// Each table lists every text once, in the order of Text, none empty: a text
// added to Text and left out of a language does not compile.
constexpr bool complete(const Table& table) {
  // Runs over the declared size, Text::Count, not over the rows written down. Rows left out at the
  // end are still there as zero-filled ones with an empty text, so they are looked at too and
  // refused.
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Comparing the key with the index catches a missing, doubled or swapped row alike. If LogTag,
    // number 8, were left out, MixedBackup with key 9 would land at index 8 and the check would
    // fail there. The empty text catches a row written without words, and also covers a table cut
    // short. The "%s" places are not compared between languages; keeping those in step is up to
    // whoever edits a text.
    if (std::size_t(table[i].key) != i || table[i].text.empty()) return false;
  }
  return true;
}

// The order of the rows is that of Text, so a new text goes in at the place of its key, not at the
// end. Some texts are pieces of others: WaitingAtMost and TargetGoneTag start with a space, so
// that the sentence around them reads well both with the piece and with nothing in its place. The
// padding after words such as "keep", "remove", "area" and "owned" lines the columns up. HelpAll
// names the default of 5 backups in plain words while HelpPrune gets it as an argument, so a new
// default means editing HelpAll in both languages.
constexpr Table kEnglish{{
    {Text::HashingSource, "hashing the source..."},
    {Text::PlanningMerge, "planning the merge..."},
    {Text::Installing, "backing up, writing and verifying..."},
    {Text::VerifyingBackups, "verifying the backups..."},
    {Text::Restoring, "backing up and restoring..."},
    {Text::ReadingJournals, "reading the journals..."},
    {Text::PuttingBack, "putting the target back..."},

    {Text::StoppedTag, "[STOPPED] "},
    {Text::LogTag, "[log] "},
    {Text::MixedBackup, " (backup: %s)"},
    {Text::FailureLogNotWritten, "the failure log could not be written in %s"},
    {Text::StoppedAfterFinished, "stopped on request after the change was finished: %s"},
    {Text::StoppedAfterRolledBack, "stopped on request after the change was rolled back: %s"},
    {Text::HoldNotice,
     "\nvorn-arrow: stopping at the next safe point: before the first change nothing is changed, and a "
     "change under way is finished or rolled back, so that the mod is left whole; a second Ctrl-C does not "
     "cut it short\n"},
    {Text::CancelNotice, "\nvorn-arrow: stopping before anything is changed\n"},
    {Text::TryHelp, "Try 'vorn-arrow --help'.\n"},

    {Text::WaitingForFamily,
     "another vorn-arrow or the installer's window is at work; waiting for it to finish%s...\n"},
    {Text::WaitingAtMost, " (at most %s s)"},
    {Text::WordInstall, "install"},
    {Text::WordRestore, "restore"},
    {Text::NoTerminal, "no terminal to confirm on; nothing was changed (confirm the %s with --yes)"},
    {Text::Cancelled, "%s cancelled; nothing was changed"},

    {Text::RealPath, "real path: %s (reached through a link)"},
    {Text::LinkInsideData,
     "link inside the mod's data folder: %s (it could send the writes outside the mod; nothing is "
     "written through a link)"},
    {Text::JournalUnreadable,
     "an operation journal waits for this target and cannot be read now (%s); `vorn-arrow recover` "
     "looks at it again"},
    {Text::CutOffWaits,
     "a cut-off %s waits for this target; backup %s holds the state before it, and `vorn-arrow "
     "recover` puts it back"},
    {Text::QuestionOverCutOff,
     "The target holds a cut-off operation (see above). Going on changes it as it is now; "},
    {Text::CutOffKeptInBackup, "backup %s keeps the state before the cut.\n"},
    {Text::CutOffKeptInBackups, "the backups named above keep the state before the cut.\n"},
    {Text::CutOffUnusable,
     "a cut-off %s waits for this target, but its backup %s cannot put it back (%s), so the target may "
     "be mixed; `vorn-arrow recover --forget %s` ends the journal"},

    {Text::Fingerprint, "fingerprint: %s files, sha256 %s"},
    {Text::PlanTarget, "target: %s"},
    {Text::PlanWrite, "write  %s  %s"},
    {Text::PlanDelete, "delete %s  %s"},
    {Text::PlanLeave, "leave  %s  %s"},
    {Text::BackupCount, "%s usable backup(s)"},
    {Text::Unusable, "[unusable] %s | %s"},
    {Text::BackupNotUsable, "backup not usable: %s"},
    {Text::BackupNotFound, "backup not found: %s"},
    {Text::JournalForgotten, "operation journal forgotten (its backup stays in the list): %s"},
    {Text::RecoverLine, "[recover] %s | %s | %s"},
    {Text::RecoverNote, "[recover] %s"},
    {Text::LeftAsTheyAre,
     "%s cut-off operation(s) left as they are; answer yes or use --yes to put them back"},
    {Text::NothingCutOff, "no operation was cut off"},
    {Text::PutBack, "%s cut-off operation(s) put back"},
    {Text::JournalsStuck,
     "%s operation journal(s) could not be acted on now; the lines above say why (`vorn-arrow "
     "recover --forget JOURNAL` ends one whose target folder or backup is gone)"},
    {Text::StoppedDuringRecover,
     "stopped on request after the put-back under way was finished; `vorn-arrow recover` looks at "
     "what is left"},
    {Text::TargetGoneTag, " [target folder gone]"},
    // %s: the data folder, the count, the size, the tag of a folder gone.
    {Text::SummaryTarget, "[summary] %s: %s backup(s), %s%s"},
    {Text::SummaryTotal, ", %s in all"},
    {Text::RestoreIntoAnother, "backup %s was made of %s, which is gone; it is restored into %s"},

    {Text::WordPrune, "prune"},
    // %s: the label, the data folder, the size, why it is kept.
    {Text::PruneKeep, "keep   %s | %s | %s | %s"},
    {Text::PruneRemove, "remove %s | %s | %s"},
    {Text::ReasonNewest, "the newest of its target"},
    {Text::ReasonWithinKeep, "among the newest %s of its target"},
    {Text::ReasonJournal, "an operation journal names it (`vorn-arrow recover`)"},
    {Text::ReasonModsOwn, "it holds the mod's own version of a file"},
    {Text::ReasonUnusable, "unusable (%s); `prune --unusable` removes it"},
    {Text::NothingToPrune, "nothing to remove; %s backup(s) kept"},
    {Text::PruneWouldFree, "dry run: %s backup(s) would be removed, freeing %s; nothing was changed"},
    {Text::PruneFreed, "%s backup(s) removed, %s freed"},
    {Text::PruneFailed,
     "backup %s could not be removed: %s (%s removed before it, %s freed; every backup kept is whole, "
     "and a backup half removed is no longer listed as usable)"},
    {Text::PruneQuestion, "Remove %s old backup(s), %s? The backups marked keep stay."},
    {Text::PruneAfterInstall, "[prune] %s"},
    {Text::KeepCount, "--keep takes a number of backups, 1 or more: %s"},
    {Text::KeepWithoutPrune, "--keep applies to install only with --prune"},
    // %s: the default count kept.
    {Text::HelpPrune,
     "Removes the older backups of each target beyond the newest N (--keep N,\n"
     "default %s); backups are grouped by the data folder they were made of,\n"
     "and --target keeps to one. Never removed: the newest backup of a target,\n"
     "a backup an operation journal names, a backup that holds the mod's own\n"
     "version of a file, and an unusable backup unless --unusable is given.\n"
     "Prints what it keeps and why, what it removes and the space freed;\n"
     "asks y/N on a terminal (--yes answers yes). --dry-run changes nothing.\n"
     "A removal cut off halfway leaves a backup that is no longer listed as\n"
     "usable (`backups --all` shows it; `prune --unusable` ends it).\n"
     "`install TARGET --prune [--keep N]` prunes TARGET after a successful install.\n"},
    {Text::HelpPruneExit,
     "Exit codes: 0 done (also when nothing was to go), 1 refused, or a removal\n"
     "failed (the message names it), 64 usage error.\n"},

    {Text::NoVerb, "no verb given"},
    {Text::UnexpectedArgument, "unexpected argument: %s"},
    {Text::UnknownVerb, "unknown verb: %s"},
    {Text::NeedsValue, "%s needs a value"},
    {Text::DoesNotApply, "%s does not apply to %s"},
    {Text::TakesNoValue, "%s takes no value"},
    {Text::WaitSeconds, "--wait takes a number of seconds: %s"},
    {Text::UnknownArea, "unknown area: %s"},
    {Text::UnknownSwitch, "unknown switch: %s"},
    {Text::NeedsTarget, "%s needs a TARGET"},
    {Text::RestoreNeedsBackup, "restore needs a BACKUP"},
    {Text::RestoreNeedsTarget, "restore needs --target TARGET"},
    {Text::YesWithForget, "--yes does not apply to recover --forget"},

    {Text::HelpUsage, "Usage: "},
    {Text::HelpExample, "Example:"},
    {Text::HelpAreas, "Every area is on unless turned off with --off. Areas:"},
    {Text::HelpExitCodes,
     "Exit codes: 0 done, 1 refused before any change, 2 failed with the target\n"
     "as before (rolled back, or nothing had changed), 3 rollback failed (the\n"
     "message names the backup), 130 stopped on request (before the first change,\n"
     "or once the target was whole again), 64 usage error.\n"},
    {Text::HelpCheck,
     "Checks the installation source (the payload's data folder) and prints its\n"
     "fingerprint. Changes nothing.\n"},
    {Text::HelpPlan,
     "Shows what an install into TARGET would write, delete and leave. Changes\n"
     "nothing. TARGET is a mod folder, its .mpq folder or that folder's data\n"
     "folder; links above it are followed to its real path.\n"},
    {Text::HelpInstall,
     "Backs TARGET up, merges the payload into it and verifies what it wrote.\n"
     "Asks y/N on a terminal after printing the plan; --yes answers yes.\n"
     "--same installs the areas `status` finds in TARGET (refused when it holds\n"
     "none of the arrows), to put back what an update of the base mod undid.\n"
     "--wait waits for another installer of the family to finish first.\n"
     "--prune then removes TARGET's older backups as `prune --target` does.\n"
     "Once done it prints the game's launch options for the mod (JSON: launch).\n"},
    {Text::HelpBackups,
     "Lists the usable backups, newest first, or those of TARGET; --all also\n"
     "lists the unusable ones with the reason.\n"},
    {Text::HelpRestore,
     "Puts TARGET back as BACKUP (a label from `backups`, or its path)\n"
     "recorded it; the state before is saved as a BeforeRestore backup first.\n"
     "Once done it prints the game's launch options for the mod (JSON: launch).\n"},
    {Text::HelpRecover,
     "Offers to put back each install or restore that was cut off halfway.\n"
     "--forget ends the journal of a target folder that is gone (its backup\n"
     "stays in the list); JOURNAL is the file name recover names, or its path.\n"},
    // %s: the areas, one a line; then the default store.
    {Text::HelpAll,
     "Usage: vorn-arrow VERB [ARGUMENTS] [--json] [--source DIR] [--store DIR]\n"
     "\n"
     "Verbs:\n"
     "  check                               check the installation source\n"
     "  plan TARGET [--off AREA]...         show what an install would change\n"
     "  install TARGET [--off AREA]... [--yes]\n"
     "                                      back up, merge and verify\n"
     "  install TARGET --same [--yes]       install again the areas the target holds\n"
     "  status TARGET                       what the target holds of the arrows, and\n"
     "                                      what an update of the base mod undid\n"
     "  backups [--target TARGET] [--all]   list the usable backups (--all: and the\n"
     "                                      unusable ones, with the reason)\n"
     "  restore BACKUP --target TARGET [--yes]\n"
     "                                      put a target back as a backup recorded it\n"
     "  prune [--target TARGET] [--keep N] [--dry-run] [--unusable] [--yes]\n"
     "                                      remove older backups beyond the newest N\n"
     "                                      of each target (default 5)\n"
     "  recover [--yes]                     put back installs and restores cut off halfway\n"
     "  recover --forget JOURNAL            end the journal of a target folder that is gone\n"
     "                                      (its backup stays in the list)\n"
     "  help [VERB]                         this help, or one verb's\n"
     "\n"
     "TARGET is a mod folder, its .mpq folder or that folder's data folder.\n"
     "BACKUP is a backup's label (its folder name) or its path.\n"
     "JOURNAL is a journal's file name in the store's journals folder, or its\n"
     "path; recover names it when its target folder is gone.\n"
     "Every area is on unless turned off with --off. Areas:\n"
     "%s"
     "\n"
     "  --yes         answer yes to the confirmation (needed without a terminal)\n"
     "  --wait[=SECONDS]\n"
     "                install, restore, recover, prune: wait for another\n"
     "                vorn-arrow or the window to finish (at most SECONDS)\n"
     "                instead of refusing at once\n"
     "  --json        print one JSON object for scripts\n"
     "  --version     print the program's version\n"
     "  --source DIR  the payload's data folder (default: data beside the program)\n"
     "  --store DIR   the folder that holds backups, journals and failure logs\n"
     "                (default: %s)\n"
     "\n"
     "`vorn-arrow help VERB` or `vorn-arrow VERB --help` tells more of one verb.\n"
     "The language follows LC_ALL, LC_MESSAGES or LANG: Korean for ko*, else English.\n"
     "\n"},
    {Text::HelpDefaultStore, "the program's folder"},
    {Text::HelpExitReadOnly, "Exit codes: 0 done, 1 refused (nothing was changed), 64 usage error.\n"},

    {Text::ChangedTag, "[CHANGED] "},
    {Text::SameWithOff, "--off does not apply to install --same"},
    {Text::LookingAtTarget, "looking at the target..."},
    {Text::StatusTarget, "target: %s"},
    {Text::StatusArea, "area   %s"},
    {Text::StatusOwned, "owned  %s"},
    {Text::StatusOwnedFrom, "owned  %s (the mod's own is in backup %s)"},
    {Text::OffGivesBackWhole, "turning every area off gives the mod back as it was before the arrows"},
    {Text::OffGivesBackPart, "turning every area off gives back only part of the mod as it was before the arrows"},
    {Text::StatusChange, "change %s"},
    {Text::SameNothingToInstall, "install --same: nothing of the arrows to install again"},
    {Text::SameWouldInstall, "install --same would install: %s"},
    {Text::NewestNone, "newest backup: none"},
    {Text::NewestBackup, "newest backup: %s (%s)"},
    {Text::LaunchOptions, "game launch options for this mod: %s"},
    {Text::NothingInstalled, "no area of the arrows is installed"},
    {Text::WholeInstalled, "the arrows are whole in every area installed"},
    {Text::WouldChange,
     "installing the same areas again would change %s file(s); `vorn-arrow install TARGET --same` puts "
     "them back"},
    {Text::WouldChangeOverCutOff,
     "installing the same areas again would change %s file(s); a cut-off operation waits for this "
     "target: `vorn-arrow recover` puts it back first (see above)"},
    {Text::SameFoundNothing,
     "--same found nothing of the arrows installed in %s; name the areas with install and --off instead"},
    {Text::SameAreas, "--same: the areas installed are %s"},
    {Text::SameOverCutOff,
     "install --same does not go over a cut-off operation: `vorn-arrow recover` puts the target back "
     "first (see above)"},
    {Text::SameWhole, "install --same: the arrows are whole in every area installed; nothing to install "
                      "again, nothing was changed"},
    // %s: the areas, each after a space.
    {Text::HelpStatus,
     "Says what TARGET holds of the arrows, and what an update of the base mod\n"
     "undid. Changes nothing: no backup, no journal, no log. Each area is\n"
     "  on       every preset holds the arrows as this payload installs them,\n"
     "           and the owned files equal the payload's\n"
     "  off      nothing of the area\n"
     "  partial  some of it (an update of the base mod put back its presets)\n"
     "  stale    the arrows, but not as this payload installs them (another\n"
     "           version, or edited)\n"
     "Areas:%s\n"
     "Also: each owned file (equal, different, missing, or replaced: the mod's\n"
     "own version, kept in the backup named, differs from what is there),\n"
     "whether turning every area off gives the mod back as it was, the areas\n"
     "`install TARGET --same` would install (every area not off), the files\n"
     "that install would change, the newest backup of TARGET (its copies are\n"
     "checked by `vorn-arrow backups`), a cut-off operation waiting for it, and\n"
     "the game's launch options for the mod (-mod NAME -txt, NAME from the\n"
     "mod's modinfo.json, else its folder's name).\n"
     "\n"
     "Exit codes: 0 whole (or nothing installed), 5 installing the same areas\n"
     "again would change something, 1 error (the source, the target or the\n"
     "lock), 64 usage error.\n"
     "\n"
     "--json members, besides verb, result (done, would-change, refused),\n"
     "exitCode, message, language, logs, backup (the newest backup's path),\n"
     "failureLog and changed (false: status changes nothing):\n"
     "  dataRoot      the target's data folder\n"
     "  areas         [{area, state}], state: on, off, partial or stale\n"
     "  owned         [{path, state, backup}], state: equal, different, missing\n"
     "                or replaced (backup: the label holding the mod's own)\n"
     "  offGivesBack  true when every area off gives the mod back as it was,\n"
     "                false when only in part, null without its backups\n"
     "  switches      [area], what install --same would install\n"
     "  changes       [path], files that install would write anew or delete\n"
     "  newestBackup  {label, type, createdAt, path}, or null\n"
     "  launch        the game's launch options, \"-mod NAME -txt\"\n"
     "  cutOff        [{journal, operation, backup, message}], when one waits\n"
     "  realTarget    the real path, when TARGET was reached through a link\n"},
    {Text::HelpStatusExit, "status exits 5 when installing the same areas again would change something.\n"},
    {Text::HelpBusyExit,
     "install and restore exit 4 (busy: nothing changed; try again) while the game\n"
     "(D2R.exe) runs: close it first.\n"},
}};

// Holds the same keys in the same order as kEnglish. Since say fills the places from left to right
// and a caller passes one list of arguments for either language, each sentence here has to take
// its arguments in the English order: RestoreIntoAnother names the backup, then the folder that is
// gone, then the new target in both. Counts are followed directly by their counting word, so the
// argument is the bare number. Verbs, switches, area states and JSON members stay in English,
// because people type them and scripts read them.
constexpr Table kKorean{{
    {Text::HashingSource, "설치 원본 해시 계산 중..."},
    {Text::PlanningMerge, "병합 계획 준비 중..."},
    {Text::Installing, "백업, 쓰기, 검증 중..."},
    {Text::VerifyingBackups, "백업 검증 중..."},
    {Text::Restoring, "백업 후 복구 중..."},
    {Text::ReadingJournals, "작업 기록 읽는 중..."},
    {Text::PuttingBack, "대상을 되돌리는 중..."},

    {Text::StoppedTag, "[중단] "},
    {Text::LogTag, "[로그] "},
    {Text::MixedBackup, " (백업: %s)"},
    {Text::FailureLogNotWritten, "실패 로그를 %s에 쓰지 못했습니다"},
    {Text::StoppedAfterFinished, "요청에 따라 멈췄습니다. 변경은 끝까지 마쳤습니다: %s"},
    {Text::StoppedAfterRolledBack, "요청에 따라 멈췄습니다. 변경은 롤백했습니다: %s"},
    {Text::HoldNotice,
     "\nvorn-arrow: 안전한 지점에서 멈춥니다. 첫 변경 전이면 아무것도 바꾸지 않고, 진행 중인 변경은 "
     "모드가 온전히 남도록 끝내거나 롤백합니다. Ctrl-C를 한 번 더 눌러도 중간에 끊지 않습니다\n"},
    {Text::CancelNotice, "\nvorn-arrow: 아무것도 바꾸기 전에 멈춥니다\n"},
    {Text::TryHelp, "'vorn-arrow --help'를 참고하세요.\n"},

    {Text::WaitingForFamily, "다른 vorn-arrow 또는 설치기 창이 작업 중입니다. 끝날 때까지 기다립니다%s...\n"},
    {Text::WaitingAtMost, " (최대 %s초)"},
    {Text::WordInstall, "설치"},
    {Text::WordRestore, "복구"},
    {Text::NoTerminal, "확인할 터미널이 없어 아무것도 바꾸지 않았습니다 (%s를 --yes로 확인하세요)"},
    {Text::Cancelled, "%s를 취소했습니다. 아무것도 바꾸지 않았습니다"},

    {Text::RealPath, "실제 경로: %s (링크를 거쳐 도달)"},
    {Text::LinkInsideData,
     "모드의 data 폴더 안에 링크가 있습니다: %s (쓰기가 모드 밖으로 나갈 수 있어 링크를 거쳐서는 "
     "아무것도 쓰지 않습니다)"},
    {Text::JournalUnreadable,
     "이 대상의 작업 기록이 남아 있지만 지금은 읽을 수 없습니다 (%s). `vorn-arrow recover`가 다시 "
     "살펴봅니다"},
    {Text::CutOffWaits,
     "이 대상에 중단된 %s가 남아 있습니다. 그 전 상태는 백업 %s에 있고, `vorn-arrow recover`로 "
     "되돌립니다"},
    {Text::QuestionOverCutOff, "대상에 중단된 작업이 남아 있습니다(위 참조). 계속하면 지금 상태의 대상을 바꿉니다. "},
    {Text::CutOffKeptInBackup, "중단 전 상태는 백업 %s에 남아 있습니다.\n"},
    {Text::CutOffKeptInBackups, "중단 전 상태는 위에 적은 백업에 남아 있습니다.\n"},
    {Text::CutOffUnusable,
     "이 대상에 중단된 %s가 남아 있지만 백업 %s로 되돌릴 수 없어 (%s) 대상이 섞여 있을 수 있습니다. "
     "`vorn-arrow recover --forget %s`로 기록을 끝냅니다"},

    {Text::Fingerprint, "지문: 파일 %s개, sha256 %s"},
    {Text::PlanTarget, "대상: %s"},
    {Text::PlanWrite, "쓰기  %s  %s"},
    {Text::PlanDelete, "삭제  %s  %s"},
    {Text::PlanLeave, "유지  %s  %s"},
    // As the window says it (app::backupCountMessage).
    {Text::BackupCount, "정상 백업 %s개"},
    {Text::Unusable, "[사용 불가] %s | %s"},
    {Text::BackupNotUsable, "쓸 수 없는 백업입니다: %s"},
    {Text::BackupNotFound, "백업을 찾을 수 없습니다: %s"},
    {Text::JournalForgotten, "작업 기록을 지웠습니다 (백업은 목록에 남습니다): %s"},
    {Text::RecoverLine, "[복구] %s | %s | %s"},
    {Text::RecoverNote, "[복구] %s"},
    {Text::LeftAsTheyAre, "중단된 작업 %s개를 그대로 두었습니다. 되돌리려면 예로 답하거나 --yes를 쓰세요"},
    {Text::NothingCutOff, "중단된 작업이 없습니다"},
    {Text::PutBack, "중단된 작업 %s개를 되돌렸습니다"},
    {Text::JournalsStuck,
     "작업 기록 %s개를 지금 처리할 수 없습니다. 이유는 위의 줄에 있습니다 (대상 폴더나 백업이 없어진 기록은 "
     "`vorn-arrow recover --forget JOURNAL`로 끝냅니다)"},
    {Text::StoppedDuringRecover,
     "요청에 따라 진행 중인 되돌리기를 마친 뒤 멈췄습니다. 남은 것은 `vorn-arrow recover`가 "
     "살펴봅니다"},
    {Text::TargetGoneTag, " [대상 폴더 없음]"},
    {Text::SummaryTarget, "[요약] %s: 백업 %s개, %s%s"},
    {Text::SummaryTotal, ", 모두 %s"},
    {Text::RestoreIntoAnother, "백업 %s는 지금은 없는 %s에서 만들었습니다. %s에 복구합니다"},

    {Text::WordPrune, "정리"},
    {Text::PruneKeep, "유지   %s | %s | %s | %s"},
    {Text::PruneRemove, "삭제   %s | %s | %s"},
    {Text::ReasonNewest, "대상의 최신 백업"},
    {Text::ReasonWithinKeep, "대상의 최신 %s개 안"},
    {Text::ReasonJournal, "작업 기록이 가리키는 백업 (`vorn-arrow recover`)"},
    {Text::ReasonModsOwn, "모드 자체 파일 버전을 담은 백업"},
    {Text::ReasonUnusable, "쓸 수 없음 (%s). `prune --unusable`로 지웁니다"},
    {Text::NothingToPrune, "지울 백업이 없습니다. 백업 %s개를 유지합니다"},
    {Text::PruneWouldFree, "시험 실행: 백업 %s개를 지우면 %s를 확보합니다. 아무것도 바꾸지 않았습니다"},
    {Text::PruneFreed, "백업 %s개를 지워 %s를 확보했습니다"},
    {Text::PruneFailed,
     "백업 %s를 지우지 못했습니다: %s (그 전에 %s개를 지워 %s 확보. 유지한 백업은 모두 온전하고, "
     "반쯤 지운 백업은 더 이상 쓸 수 있는 백업으로 나오지 않습니다)"},
    {Text::PruneQuestion, "오래된 백업 %s개(%s)를 지울까요? 유지로 표시한 백업은 남습니다."},
    {Text::PruneAfterInstall, "[정리] %s"},
    {Text::KeepCount, "--keep에는 1 이상의 백업 개수가 필요합니다: %s"},
    {Text::KeepWithoutPrune, "--keep은 install에서 --prune과 함께만 쓸 수 있습니다"},
    {Text::HelpPrune,
     "대상마다 최신 N개(--keep N, 기본값 %s)를 넘는 오래된 백업을 지웁니다.\n"
     "백업은 만들어진 data 폴더별로 묶이며, --target은 그 대상만 다룹니다.\n"
     "지우지 않는 백업: 대상의 최신 백업, 작업 기록이 가리키는 백업, 모드 자체\n"
     "파일 버전을 담은 백업, 쓸 수 없는 백업 (--unusable을 주면 지움).\n"
     "유지하는 백업과 이유, 지우는 백업, 확보한 공간을 보여 줍니다. 터미널에서는\n"
     "y/N으로 묻고 --yes는 예로 답합니다. --dry-run은 아무것도 바꾸지 않습니다.\n"
     "중간에 끊긴 삭제는 쓸 수 있는 백업으로 나오지 않는 폴더를 남깁니다\n"
     "(`backups --all`이 보여 주고 `prune --unusable`이 지웁니다).\n"
     "`install TARGET --prune [--keep N]`은 설치가 성공한 뒤 TARGET을 정리합니다.\n"},
    {Text::HelpPruneExit,
     "종료 코드: 0 완료 (지울 것이 없을 때도), 1 거부 또는 삭제 실패 (메시지에\n"
     "백업이 있음), 64 사용법 오류.\n"},

    {Text::NoVerb, "동사가 없습니다"},
    {Text::UnexpectedArgument, "예상하지 못한 인수: %s"},
    {Text::UnknownVerb, "알 수 없는 동사: %s"},
    {Text::NeedsValue, "%s에는 값이 필요합니다"},
    {Text::DoesNotApply, "%s는 %s에 쓸 수 없습니다"},
    {Text::TakesNoValue, "%s는 값을 받지 않습니다"},
    {Text::WaitSeconds, "--wait에는 초 단위 숫자가 필요합니다: %s"},
    {Text::UnknownArea, "알 수 없는 영역: %s"},
    {Text::UnknownSwitch, "알 수 없는 스위치: %s"},
    {Text::NeedsTarget, "%s에는 TARGET이 필요합니다"},
    {Text::RestoreNeedsBackup, "restore에는 BACKUP이 필요합니다"},
    {Text::RestoreNeedsTarget, "restore에는 --target TARGET이 필요합니다"},
    {Text::YesWithForget, "--yes는 recover --forget에 쓸 수 없습니다"},

    {Text::HelpUsage, "사용법: "},
    {Text::HelpExample, "예:"},
    {Text::HelpAreas, "--off로 끄지 않은 영역은 모두 켜집니다. 영역:"},
    {Text::HelpExitCodes,
     "종료 코드: 0 완료, 1 아무것도 바꾸기 전에 거부, 2 실패했지만 대상은 그대로\n"
     "(롤백했거나 바뀐 것이 없음), 3 롤백 실패 (메시지에 백업이 있음), 130 요청에\n"
     "따라 멈춤 (처음 바꾸기 전, 또는 대상이 온전해진 뒤), 64 사용법 오류.\n"},
    {Text::HelpCheck,
     "설치 원본(페이로드의 data 폴더)을 검사하고 지문을 보여 줍니다.\n"
     "아무것도 바꾸지 않습니다.\n"},
    {Text::HelpPlan,
     "TARGET에 설치하면 무엇을 쓰고 지우고 남기는지 보여 줍니다. 아무것도\n"
     "바꾸지 않습니다. TARGET은 모드 폴더, 그 .mpq 폴더 또는 그 안의 data\n"
     "폴더이며, 위쪽의 링크는 실제 경로까지 따라갑니다.\n"},
    {Text::HelpInstall,
     "TARGET을 백업하고 페이로드를 병합한 뒤 쓴 내용을 검증합니다.\n"
     "터미널에서는 계획을 보여 준 뒤 y/N으로 묻고, --yes는 예로 답합니다.\n"
     "--same은 `status`가 TARGET에서 찾은 영역을 설치합니다 (화살표가 하나도\n"
     "없으면 거부). 기본 모드 업데이트가 되돌린 것을 다시 넣을 때 씁니다.\n"
     "--wait는 같은 계열의 다른 설치기가 끝나기를 먼저 기다립니다.\n"
     "--prune은 설치 뒤 `prune --target`처럼 TARGET의 오래된 백업을 지웁니다.\n"
     "끝나면 모드의 게임 실행 옵션을 보여 줍니다 (JSON: launch).\n"},
    {Text::HelpBackups,
     "쓸 수 있는 백업을 최신순으로, 또는 TARGET의 백업만 보여 줍니다. --all은\n"
     "쓸 수 없는 백업도 이유와 함께 보여 줍니다.\n"},
    {Text::HelpRestore,
     "TARGET을 BACKUP(`backups`의 이름표 또는 그 경로)에 기록된 상태로\n"
     "되돌립니다. 그 전 상태는 먼저 BeforeRestore 백업으로 남깁니다.\n"
     "끝나면 모드의 게임 실행 옵션을 보여 줍니다 (JSON: launch).\n"},
    {Text::HelpRecover,
     "중간에 끊긴 설치나 복구를 하나씩 되돌릴지 묻습니다.\n"
     "--forget은 없어진 대상 폴더의 작업 기록을 끝냅니다 (백업은 목록에\n"
     "남습니다). JOURNAL은 recover가 알려 주는 파일 이름 또는 그 경로입니다.\n"},
    {Text::HelpAll,
     "사용법: vorn-arrow VERB [ARGUMENTS] [--json] [--source DIR] [--store DIR]\n"
     "\n"
     "동사:\n"
     "  check                               설치 원본 검사\n"
     "  plan TARGET [--off AREA]...         설치하면 바뀔 내용 보기\n"
     "  install TARGET [--off AREA]... [--yes]\n"
     "                                      백업, 병합, 검증\n"
     "  install TARGET --same [--yes]       대상에 설치된 영역을 다시 설치\n"
     "  status TARGET                       대상의 화살표 상태와 기본 모드 업데이트가\n"
     "                                      되돌린 것 보기\n"
     "  backups [--target TARGET] [--all]   쓸 수 있는 백업 목록 (--all: 쓸 수 없는\n"
     "                                      백업도 이유와 함께)\n"
     "  restore BACKUP --target TARGET [--yes]\n"
     "                                      대상을 백업에 기록된 상태로 되돌리기\n"
     "  prune [--target TARGET] [--keep N] [--dry-run] [--unusable] [--yes]\n"
     "                                      대상마다 최신 N개(기본 5개)를 넘는 오래된\n"
     "                                      백업 지우기\n"
     "  recover [--yes]                     중간에 끊긴 설치와 복구 되돌리기\n"
     "  recover --forget JOURNAL            없어진 대상 폴더의 작업 기록 끝내기\n"
     "                                      (백업은 목록에 남음)\n"
     "  help [VERB]                         이 도움말, 또는 동사 하나의 도움말\n"
     "\n"
     "TARGET은 모드 폴더, 그 .mpq 폴더 또는 그 안의 data 폴더입니다.\n"
     "BACKUP은 백업의 이름표(폴더 이름) 또는 그 경로입니다.\n"
     "JOURNAL은 저장소 journals 폴더 안의 작업 기록 파일 이름 또는 그 경로이며,\n"
     "대상 폴더가 없어졌을 때 recover가 알려 줍니다.\n"
     "--off로 끄지 않은 영역은 모두 켜집니다. 영역:\n"
     "%s"
     "\n"
     "  --yes         확인 질문에 예로 답하기 (터미널이 없으면 필요)\n"
     "  --wait[=SECONDS]\n"
     "                install, restore, recover, prune: 다른 vorn-arrow나 창이 끝나기를\n"
     "                (최대 SECONDS초) 기다린 뒤 진행, 없으면 곧바로 거부\n"
     "  --json        스크립트용 JSON 객체 하나를 출력\n"
     "  --version     프로그램 버전을 출력\n"
     "  --source DIR  페이로드의 data 폴더 (기본값: 프로그램 옆의 data)\n"
     "  --store DIR   백업, 작업 기록, 실패 로그를 두는 폴더\n"
     "                (기본값: %s)\n"
     "\n"
     "`vorn-arrow help VERB` 또는 `vorn-arrow VERB --help`로 동사 하나를 자세히 봅니다.\n"
     "언어는 LC_ALL, LC_MESSAGES, LANG을 따릅니다: ko*이면 한국어, 아니면 영어.\n"
     "\n"},
    {Text::HelpDefaultStore, "프로그램 폴더"},
    {Text::HelpExitReadOnly, "종료 코드: 0 완료, 1 거부 (아무것도 바꾸지 않음), 64 사용법 오류.\n"},

    {Text::ChangedTag, "[변경] "},
    {Text::SameWithOff, "--off는 install --same에 쓸 수 없습니다"},
    {Text::LookingAtTarget, "대상을 살펴보는 중..."},
    {Text::StatusTarget, "대상: %s"},
    {Text::StatusArea, "영역   %s"},
    {Text::StatusOwned, "소유   %s"},
    {Text::StatusOwnedFrom, "소유   %s (모드 원본은 백업 %s에 있음)"},
    {Text::OffGivesBackWhole, "모든 영역을 끄면 모드가 화살표 설치 전 그대로 돌아갑니다"},
    {Text::OffGivesBackPart, "모든 영역을 꺼도 모드의 일부만 화살표 설치 전 그대로 돌아갑니다"},
    {Text::StatusChange, "변경   %s"},
    {Text::SameNothingToInstall, "install --same: 다시 설치할 화살표가 없습니다"},
    {Text::SameWouldInstall, "install --same이 설치할 영역: %s"},
    {Text::NewestNone, "최신 백업: 없음"},
    {Text::NewestBackup, "최신 백업: %s (%s)"},
    {Text::LaunchOptions, "이 모드의 게임 실행 옵션: %s"},
    {Text::NothingInstalled, "설치된 화살표 영역이 없습니다"},
    {Text::WholeInstalled, "설치된 모든 영역의 화살표가 온전합니다"},
    {Text::WouldChange,
     "같은 영역을 다시 설치하면 파일 %s개가 바뀝니다. `vorn-arrow install TARGET --same`으로 "
     "되돌릴 수 있습니다"},
    {Text::WouldChangeOverCutOff,
     "같은 영역을 다시 설치하면 파일 %s개가 바뀝니다. 이 대상에 중단된 작업이 남아 있어 먼저 "
     "`vorn-arrow recover`로 되돌려야 합니다(위 참조)"},
    {Text::SameFoundNothing,
     "--same: %s에 설치된 화살표가 없습니다. install과 --off로 영역을 직접 정하세요"},
    {Text::SameAreas, "--same: 설치된 영역은 %s입니다"},
    {Text::SameOverCutOff,
     "install --same은 중단된 작업 위에 설치하지 않습니다. 먼저 `vorn-arrow recover`로 대상을 "
     "되돌리세요(위 참조)"},
    {Text::SameWhole, "install --same: 설치된 모든 영역의 화살표가 온전해 다시 설치할 것이 없습니다. 아무것도 "
                      "바꾸지 않았습니다"},
    {Text::HelpStatus,
     "TARGET에 화살표가 어떻게 설치돼 있는지, 기본 모드 업데이트가 무엇을\n"
     "되돌렸는지 보여 줍니다. 아무것도 바꾸지 않습니다 (백업, 작업 기록, 로그\n"
     "없음). 영역마다\n"
     "  on       모든 프리셋에 이 페이로드가 설치한 그대로 화살표가 있고,\n"
     "           소유 파일이 페이로드와 같음\n"
     "  off      그 영역의 것이 하나도 없음\n"
     "  partial  일부만 있음 (기본 모드 업데이트가 프리셋을 되돌림)\n"
     "  stale    화살표가 있지만 이 페이로드가 설치한 모양이 아님 (다른 버전,\n"
     "           또는 편집됨)\n"
     "영역:%s\n"
     "그 밖에: 소유 파일마다 (equal 같음, different 다름, missing 없음,\n"
     "replaced 백업에 있는 모드 원본과 다름), 모든 영역을 끄면 모드가 설치 전\n"
     "그대로 돌아가는지,\n"
     "`install TARGET --same`이 설치할 영역 (off가 아닌 모든 영역), 그 설치가\n"
     "바꿀 파일, TARGET의 최신 백업 (사본 검사는 `vorn-arrow backups`), 기다리는\n"
     "중단 작업, 게임 실행 옵션 (-mod NAME -txt, NAME은 모드의 modinfo.json,\n"
     "없으면 폴더 이름).\n"
     "\n"
     "종료 코드: 0 온전함 (또는 설치된 것 없음), 5 같은 영역을 다시 설치하면\n"
     "바뀌는 것이 있음, 1 오류 (원본, 대상 또는 잠금), 64 사용법 오류.\n"
     "\n"
     "--json 멤버 (verb, result (done, would-change, refused), exitCode, message,\n"
     "language, logs, backup (최신 백업의 경로), failureLog, changed (status는 아무것도\n"
     "바꾸지 않으므로 false) 외에):\n"
     "  dataRoot      대상의 data 폴더\n"
     "  areas         [{area, state}], state: on, off, partial, stale\n"
     "  owned         [{path, state, backup}], state: equal, different, missing,\n"
     "                replaced (backup: 모드 원본이 있는 백업)\n"
     "  offGivesBack  모든 영역을 끄면 모드가 그대로 돌아가면 true, 일부만이면\n"
     "                false, 그 백업이 없으면 null\n"
     "  switches      [area], install --same이 설치할 영역\n"
     "  changes       [path], 그 설치가 새로 쓰거나 지울 파일\n"
     "  newestBackup  {label, type, createdAt, path} 또는 null\n"
     "  launch        게임 실행 옵션, \"-mod NAME -txt\"\n"
     "  cutOff        [{journal, operation, backup, message}], 기다리는 중단 작업\n"
     "  realTarget    TARGET이 링크를 거쳤을 때의 실제 경로\n"},
    {Text::HelpStatusExit, "status는 같은 영역을 다시 설치하면 바뀌는 것이 있을 때 5로 끝납니다.\n"},
    {Text::HelpBusyExit,
     "install과 restore는 게임(D2R.exe)이 실행 중이면 4로 끝납니다 (사용 중: 아무것도\n"
     "바꾸지 않았으니 게임을 먼저 종료하고 다시 하세요).\n"},
}};

// Both tables are constexpr, so the check costs nothing at run time and a bad table stops the
// build. say indexes the tables without any check of its own and relies on these two lines. The
// message cannot say which row is at fault; the first row whose key differs from its position is
// the place to look.
static_assert(complete(kEnglish), "an English text is missing or out of the order of Text");
static_assert(complete(kKorean), "a Korean text is missing or out of the order of Text");

// The window's words for each outcome, and the English words of the same
// outcome. withCause: the window's words are followed by a cause (or data),
// which stays as it is.
struct WindowWords {
  // korean is the key of the row and english the answer. The key is taken from the shared constant
  // the message itself is made from, so a change to the Korean wording is followed here without an
  // edit. The English is written by hand and has to be brought along when the meaning of the
  // constant changes.
  std::string_view korean, english;
  // When true, a message that merely begins with the Korean words matches as well, and what
  // follows them is carried over. The English of these rows ends in ": " so that the carried part
  // reads on. When false, only the whole message matches, and one with anything added goes through
  // untranslated.
  bool withCause;
};
// Searched from the top by windowText, and the first match wins. If the words of a withCause row
// are also the beginning of another row's words, the longer row has to stand first, or the shorter
// one would take its messages and leave a Korean remainder behind the English. A new outcome
// message needs a row here, since nothing at compile time notices one that is absent; it would
// then appear in Korean in an English run.
const WindowWords kWindowWords[] = {
    {kInstalledMessage, "installed: the glowing arrows are merged into the mod", false},
    {kRolledBackMessage, "install failed and was rolled back from its BeforeInstall backup", false},
    {kRollbackFailedMessage, "install failed and so did its rollback; the backup and the logs are kept",
     false},
    {kUnchangedMessage, "install failed; the target folder was not changed: ", true},
    {kCancelledMessage, "install cancelled on request; the target folder was not changed", false},
    {app::kGameRunningMessage,
     "Diablo II: Resurrected (D2R.exe) is running; nothing was changed. Close the game first, then try again",
     false},
    {app::kSourceCheckedMessage, "installation source checked", false},
    {app::kPlanReadyMessage, "install plan ready", false},
    {app::kSameDataFolderMessage,
     "the installation source's data and the target's data are the same folder; with the release "
     "ZIP's data copied straight over the target's, a safe merge cannot be promised",
     false},
    {app::kContractCollisionMessage,
     "the installation source and the target collide on the real paths of contract files; unpack "
     "the release ZIP into another working folder and run again",
     false},
    {app::kNestedFoldersLog,
     "[path] source and target are nested folders, but no real contract file path collides; going on",
     false},
    {app::kOtherTargetBackupMessage, "the chosen backup was made of another target", false},
    {app::kRestoredMessage, "backup restored", false},
    {app::kRestoreUnchangedMessage, "restore failed; the target folder was not changed: ", true},
    {app::kRestoreCancelledMessage, "restore cancelled on request; the target folder was not changed", false},
    {app::kRecoveredInstallMessage, "the cut-off install was put back as it was before", false},
    {app::kRecoveredRestoreMessage, "the cut-off restore was put back as it was before", false},
    {app::kRecoverInstallFailedMessage, "putting back the cut-off install failed: ", true},
    {app::kRecoverRestoreFailedMessage, "putting back the cut-off restore failed: ", true},
    {app::kRecoveryBackupLog, "backup: ", true},
    {app::kSideFileStaysLog, "[install] a side file could not be removed; the next start removes it: ", true},
    {kJournalFolderUnreadableLog, "[recover] the journals folder could not be read; looked at again next time: ",
     true},
    {kJournalSetAsideLog, "[recover] an unusable operation journal was moved aside: ", true},
    {kJournalNotSetAsideLog, "[recover] an unusable operation journal could not even be moved aside: ", true},
    {kJournalUnreadableLog, "[recover] an operation journal cannot be read now; looked at again next time: ",
     true},
    {kJournalBackupUnreadableLog,
     "[recover] the backup of an operation journal cannot be read now; looked at again next time: ", true},
    {kJournalBackupUnusableLog,
     "[recover] the backup of a cut-off operation is missing or damaged, so nothing can put it back; the "
     "target may be mixed and the journal is kept (`vorn-arrow recover --forget JOURNAL` ends it): ",
     true},
    {kJournalTargetGoneLog, "[recover] the target folder of a cut-off operation is gone; its journal is kept: ",
     true},
    {kJournalTargetUnreadableLog,
     "[recover] the target files of a cut-off operation cannot be read now; looked at again next time: ", true},
    {kJournalTargetBusyLog, "[recover] the target is in use; its journal is kept: ", true},
    {kJournalSideFilesLog, "[recover] leftover temporary files could not be removed; the journal is kept: ",
     true},
    {kJournalFinishedLog, "[recover] the last operation had finished; only its journal was cleaned up: ", true},
    {kJournalUnchangedLog,
     "[recover] the last operation stopped before changing the target; only its journal was cleaned up: ",
     true},
    {kJournalFinishedSideFilesLog,
     "[recover] the last operation had finished; its leftover temporary files and its journal were cleaned "
     "up: ",
     true},
    {kJournalUnchangedSideFilesLog,
     "[recover] the last operation stopped before changing the target; its leftover temporary files and its "
     "journal were cleaned up: ",
     true},
    {kOfferOutdatedMessage,
     "the target or the journal changed after the offer; nothing was written. Looking again.", false},
};

// Returns a reference to a constant that lives as long as the program, so say can keep a view into
// it without copying the table.
const Table& tableOf(Language language) { return language == Language::Korean ? kKorean : kEnglish; }

}  // namespace

// Copies the format character by character and puts the next argument in wherever "%s" stands. For
// WaitingAtMost with the argument "30" it gives " (at most 30 s)"; for DoesNotApply with "--keep"
// and "plan" it gives "--keep does not apply to plan". Too few arguments leave the remaining "%s"
// as written, and surplus ones are dropped, both without an error. The arguments are only viewed
// during the call, and the string returned owns all of its characters.
std::string say(Language language, Text text, std::initializer_list<std::string_view> args) {
  // The number of the key is the index, which holds because both tables passed complete. The key
  // has to be one of the real texts: Text::Count is the size of the table and lies one past its
  // last row.
  std::string_view format = tableOf(language)[std::size_t(text)].text;
  std::string out;
  // One cursor for the whole format: arguments are used up in the order given and none is used
  // twice. A text that names the same thing in two places needs it passed twice.
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The length is tested before the next character is read, so a "%" at the very end of a format
    // is not followed past its end. A "%" before any other letter is ordinary text and needs no
    // doubling; "%%" would come out as two signs.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      // The argument goes to the output and is not looked at again. A path or file name that
      // itself contains "%s" therefore appears as it is and takes no argument away from the places
      // after it.
      out += *arg++;
      // Steps onto the "s", and the loop's own step then passes it. Without this the "s" would be
      // copied too, and WaitingAtMost with "30" would read " (at most 30s s)".
      ++i;
    } else {
      // Works byte by byte, which suits Korean as well: in UTF-8 the bytes of a character beyond
      // ASCII never equal "%" or "s", so none can be taken for a place, and the bytes come out in
      // the order they went in.
      out += format[i];
    }
  }
  return out;
}

// Turns a Korean outcome or log message into the English of the same outcome, for messages made as
// finished Korean strings rather than from a Text key. The search is by content, so it works
// wherever in the program the message was made, as long as its beginning is still the constant in
// the table. A text that has already been put in English is normally not found and comes back as
// it was, so nothing is lost by passing it again.
std::string windowText(Language language, std::string_view text) {
  // The messages are made in Korean, so a Korean run needs no search and gets a plain copy.
  if (language == Language::Korean) return std::string(text);
  for (const auto& w : kWindowWords) {
    // The whole message is compared first, for both kinds of row. For a withCause row this is the
    // case of an empty cause, and the English then ends in its ": " with nothing after it.
    if (text == w.korean) return std::string(w.english);
    // Rows without a cause are kept out of the prefix test on purpose of the match: their English
    // is a closed sentence, and words hung onto it would run into its end.
    if (w.withCause && text.starts_with(w.korean)) {
      // Cuts by the byte length of the Korean words. The message starts with exactly those bytes,
      // so the cut falls between two characters and never inside one. With kRecoveryBackupLog
      // followed by a path, the result is "backup: " and that path. The remainder is not
      // translated, even where it is itself a message from the table; a path, a label or an error
      // text of the system has to stay as it is.
      return std::string(w.english) + std::string(text.substr(w.korean.size()));
    }
  }
  // No row matched, so the message is passed on unchanged. Showing it in the other language keeps
  // its content, where an empty string or an error would hide an outcome.
  return std::string(text);
}

// Asked before an install. The Korean comes from app::planConfirmation and the English is written
// out here, so the two are separate texts: a change in what an install promises, such as what is
// kept or backed up, has to be made in both. dataRoot is shown as it was given and is not checked.
std::string planQuestion(Language language, std::string_view dataRoot) {
  if (language == Language::Korean) return app::planConfirmation(dataRoot);
  // The neighbouring literals are joined by the compiler first, and only then are the three parts
  // added, which is why dataRoot is made a std::string: it gives the plus signs a string to work
  // on. The count of five areas is plain text here and does not follow the list of areas. The text
  // ends without a line break, directly after the question.
  return "The smart-merge plan is ready.\n"
         "\n"
         "The five areas, as in the base D2RMM, are applied as switched now.\n"
         "ON refreshes Vorn's own arrows; OFF only clears what Vorn owns.\n"
         "Other mods' data outside the contract is kept.\n"
         "\n"
         "Target:\n" +
         std::string(dataRoot) +
         "\n"
         "\n"
         "Every file the install touches is backed up first. Go on?";
}

// Takes neither the backup nor the target, so the question names neither; whoever asks it has to
// show them separately if they are to be seen. The warning about other mods matters because a
// restore puts files back as the backup recorded them, without telling apart who changed them
// since.
std::string restoreQuestion(Language language) {
  if (language == Language::Korean) return app::restoreConfirmation();
  return "Restoring the chosen backup.\n"
         "\n"
         "Note: changes other mods made to the same files since this backup are undone too.\n"
         "The state just before the restore is backed up again as BeforeRestore.\n"
         "\n"
         "Go on?";
}

// Builds the question for one cut-off operation from its journal and from ChangedSince. The parts
// are put together in reading order: what was cut off, the target, the backup, the warning if
// there is one, and the question last. Nothing is written or looked up on disk here, so the text
// is only as fresh as the op passed in.
std::string recoveryQuestion(Language language, const InterruptedOperation& op) {
  if (language == Language::Korean) return app::recoveryOffer(op);
  // Only kJournalRestore reads as "restore"; any other value of Operation is called an install.
  // The word is used twice, in the opening sentence and in the question, and is kept in one
  // variable so that both name the same operation.
  const std::string word = op.journal.Operation == kJournalRestore ? "restore" : "install";
  // The target is shown with its full path, while the backup is shortened by platform::path::base.
  // This part ends in an empty line, so that either the warning or the question can follow it
  // directly as a paragraph of its own.
  std::string text = "The last " + word + " was cut off before it finished.\n"
                     "The target folder may be only partly changed.\n"
                     "\n"
                     "Target:\n" +
                     op.journal.DataRoot +
                     "\n"
                     "\n"
                     "Backup:\n" +
                     platform::path::base(op.journal.BackupDir) + "\n\n";
  // Added only when files were changed after the cut, because then answering yes also undoes work
  // that the cut-off operation did not do. The paragraph ends in an empty line like the part
  // before it, so the question below is set off in the same way with and without it.
  if (op.ChangedSince) {
    text += "Another program or someone changed files after the cut.\n"
            "Putting it back undoes those changes too; they are kept in a BeforeRestore backup "
            "first.\n\n";
  }
  // The question comes after the warning so that it is read last, and the note in brackets tells
  // what either answer leads to. For a cut-off install the line ends in "as it was before the
  // install?". The note states what the recovery does with the present state and with a refusal,
  // so it has to be changed together with that behaviour and with the Korean text of
  // app::recoveryOffer.
  return text + "Put the target back from this backup as it was before the " + word + "?\n"
         "(The present state is backed up as BeforeRestore first. Answering no asks again at the "
         "next start. The backup stays in the list.)";
}

}  // namespace vorn::cli
