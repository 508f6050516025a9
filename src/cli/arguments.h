// The command line of vorn-arrow: verbs, switches and the help text.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/texts.h"
#include "core/payload/contract.h"

namespace vorn::cli {

// Exit codes, for scripts.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;     // refused before any change
inline constexpr int kExitRolledBack = 2;  // failed, target as before (rolled back or untouched)
inline constexpr int kExitMixed = 3;       // rollback failed, target mixed
inline constexpr int kExitBusy = 4;        // the game runs: nothing changed; try again
inline constexpr int kExitWouldChange = 5;  // status: an install of the same areas changes files
inline constexpr int kExitUsage = 64;
// Asked to stop (Ctrl-C, SIGTERM, SIGHUP) while the target changed: the change
// was finished or rolled back first and the target is whole.
inline constexpr int kExitInterrupted = 130;

enum class Verb { Help, Check, Plan, Install, Backups, Restore, Recover, Status, Version, Prune };

// The five area switches as one types them.
struct Area {
  std::string_view name;
  bool InstallOptions::*field;
};
extern const std::array<Area, 5> kAreas;

struct Command {
  Verb verb = Verb::Help;
  std::string verbName;
  std::string helpFor;  // Verb::Help of one verb ("help VERB", "VERB --help"); empty: all
  std::string target;  // TARGET, or --target of backups and restore
  std::string backup;  // BACKUP of restore: a label or a path
  InstallOptions options = InstallOptions::allOn();
  bool yes = false;
  bool json = false;
  std::optional<std::string> source;  // --source: a payload's data folder
  std::optional<std::string> store;   // --store: holds backups and journals
  std::optional<std::string> forget;  // --forget of recover: a journal's name or path
  // --wait[=SECONDS]: wait for another installer of the family to finish
  // rather than refuse at once; waitSeconds empty waits as long as it takes.
  bool same = false;  // --same of install: the areas the target holds
  bool all = false;  // --all of backups: the unusable ones too, with the reason
  bool wait = false;
  std::optional<int> waitSeconds;
  // prune, and install --prune: the usable backups kept per target.
  bool prune = false;
  std::size_t keep = 5;
  bool dryRun = false;    // --dry-run of prune: say what would go, change nothing
  bool unusable = false;  // --unusable of prune: unusable backups go too
};

// A terminal's answer to a yes-or-no question: y or yes in any letter case,
// or 예, spaces around it allowed.
bool isYes(std::string_view answer);

// A usage error names what is wrong, in language; the caller adds the
// pointer to --help.
[[nodiscard]] Result<Command> parseArguments(std::span<const std::string> args, Language language);
// Whether the arguments ask for --json, also when they are otherwise wrong,
// so a script gets its usage error as JSON too.
bool asksForJson(std::span<const std::string> args);
// store: the default store, shown as --store's default; empty, the
// program's folder.
std::string helpText(Language language, std::string_view store = {});
// One verb's usage, arguments, exit codes and an example; verb is a verb's name.
std::string verbHelpText(Language language, std::string_view verb);

}  // namespace vorn::cli
