// vorn-arrow status: what a mod holds of the arrows, what an update of the
// base mod undid, and the game's launch options for the mod; and the two
// things other verbs take from it, install --same and the launch hint.
#pragma once

#include <string>
#include <string_view>

#include "cli/texts.h"
#include "cli/verbs.h"

namespace vorn::cli {

Report statusVerb(const Command& c, const Places& places, Console& console);

using InstallRun = Report (*)(const Command&, const Places&, Console&);
// install --same: install with the areas the target holds, or refuse when it
// holds none.
Report installSameVerb(const Command& c, const Places& places, Console& console, InstallRun install);

// "-mod NAME -txt": NAME from the mod's modinfo.json, else its folder's name.
std::string launchOptions(std::string_view dataRoot);
// A done install or restore with the game's launch options for the mod: a
// line for people, the launch member for scripts.
Report withLaunchHint(const Command& c, Report r, Language language);

// status's usage, exit codes and JSON members, for `vorn-arrow help status`.
std::string statusHelpText(Language language);

}  // namespace vorn::cli
