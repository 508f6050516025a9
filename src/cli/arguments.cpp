#include "cli/arguments.h"

#include <algorithm>
#include <vector>

#include "cli/status.h"

namespace vorn::cli {

const std::array<Area, 5> kAreas{{
    {"act1-catacombs", &InstallOptions::Act1CatacombsWaypoint},
    {"act3-durance", &InstallOptions::Act3Durance},
    {"act4-river", &InstallOptions::Act4RiverOfFlame},
    {"act5-halls", &InstallOptions::Act5HallsOfPain},
    {"act5-worldstone", &InstallOptions::Act5WorldstoneKeep},
}};

namespace {

// Which switches and how many operands each verb takes: a switch that means
// nothing to a verb is an error rather than silently ignored, so a typo in a
// script cannot install with a switch the writer thought was applied.
struct VerbRule {
  std::string_view name;
  Verb verb;
  int operands;  // TARGET or BACKUP
  bool takesOff, takesYes, takesTarget;
};
constexpr VerbRule kVerbs[] = {
    {"check", Verb::Check, 0, false, false, false},
    {"plan", Verb::Plan, 1, true, false, false},
    {"install", Verb::Install, 1, true, true, false},
    {"backups", Verb::Backups, 0, false, false, true},
    {"restore", Verb::Restore, 1, false, true, true},
    {"recover", Verb::Recover, 0, false, true, false},
    {"status", Verb::Status, 1, false, false, false},
};

bool isHelp(std::string_view a) { return a == "--help" || a == "-h"; }

}  // namespace

bool asksForJson(std::span<const std::string> args) {
  // Operands after "--" are names, not switches.
  auto end = std::find(args.begin(), args.end(), "--");
  return std::find(args.begin(), end, "--json") != end;
}

Result<Command> parseArguments(std::span<const std::string> args) {
  Command c;
  if (args.empty()) return fail("no verb given");
  auto ruleOf = [](std::string_view name) -> const VerbRule* {
    for (const auto& r : kVerbs) {
      if (r.name == name) return &r;
    }
    return nullptr;
  };
  // "help", "help VERB", "VERB ... --help": that verb's help, or everyone's.
  if (args.front() == "help") {
    if (args.size() > 2) return fail("unexpected argument: " + args[2]);
    if (args.size() == 2) {
      if (!ruleOf(args[1])) return fail("unknown verb: " + args[1]);
      c.helpFor = args[1];
    }
    return c;  // Verb::Help
  }
  auto endOfSwitches = std::find(args.begin(), args.end(), "--");
  if (std::any_of(args.begin(), endOfSwitches, [](const std::string& a) { return isHelp(a); })) {
    if (ruleOf(args.front())) c.helpFor = args.front();
    return c;  // Verb::Help
  }
  const std::string& verbName = args.front();
  const VerbRule* rule = ruleOf(verbName);
  if (!rule) return fail("unknown verb: " + verbName);
  c.verb = rule->verb;
  c.verbName = verbName;

  std::vector<std::string> operands;
  bool switchesOver = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (switchesOver || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      switchesOver = true;
      continue;
    }
    // "--name value" or "--name=value".
    std::string name = a;
    std::optional<std::string> inlineValue;
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    auto value = [&]() -> Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      return args[++i];
    };
    auto flag = [&](bool allowed, bool& field) -> Status {
      if (!allowed) return fail(name + " does not apply to " + verbName);
      if (inlineValue) return fail(name + " takes no value");
      field = true;
      return {};
    };
    Status ok;
    if (name == "--json") {
      ok = flag(true, c.json);
    } else if (name == "--yes" || name == "-y") {
      ok = flag(rule->takesYes, c.yes);
    } else if (name == "--all") {
      ok = flag(c.verb == Verb::Backups, c.all);
    } else if (name == "--same") {
      ok = flag(c.verb == Verb::Install, c.same);
    } else if (name == "--wait") {
      // Only the verbs that take the family lock wait for it; the value is
      // only ever inline, so "--wait TARGET" keeps TARGET an operand.
      if (!rule->takesYes) return fail(name + " does not apply to " + verbName);
      c.wait = true;
      if (inlineValue) {
        const std::string& v = *inlineValue;
        if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
          return fail("--wait takes a number of seconds: " + v);
        }
        c.waitSeconds = std::stoi(v);
      }
    } else if (name == "--source" || name == "--store" || name == "--target" ||
               name == "--off" || name == "--forget") {
      if ((name == "--target" && !rule->takesTarget) || (name == "--off" && !rule->takesOff) ||
          (name == "--forget" && c.verb != Verb::Recover)) {
        return fail(name + " does not apply to " + verbName);
      }
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return fail(name + " needs a value");
      if (name == "--source") {
        c.source = std::move(*v);
      } else if (name == "--store") {
        c.store = std::move(*v);
      } else if (name == "--target") {
        c.target = std::move(*v);
      } else if (name == "--forget") {
        c.forget = std::move(*v);
      } else {
        auto area = std::find_if(kAreas.begin(), kAreas.end(),
                                 [&](const Area& x) { return x.name == *v; });
        if (area == kAreas.end()) return fail("unknown area: " + *v);
        c.options.*(area->field) = false;
      }
    } else {
      return fail("unknown switch: " + name);
    }
    if (!ok) return std::unexpected(ok.error());
  }

  if (int(operands.size()) > rule->operands) return fail("unexpected argument: " + operands[std::size_t(rule->operands)]);
  if (c.verb == Verb::Plan || c.verb == Verb::Install || c.verb == Verb::Status) {
    if (operands.empty()) return fail(verbName + " needs a TARGET");
    c.target = std::move(operands.front());
  } else if (c.verb == Verb::Restore) {
    if (operands.empty()) return fail("restore needs a BACKUP");
    if (c.target.empty()) return fail("restore needs --target TARGET");
    c.backup = std::move(operands.front());
  }
  // Forgetting a journal asks nothing, so a yes would be taken for a
  // confirmation that is not there.
  if (c.forget && c.yes) return fail("--yes does not apply to recover --forget");
  // --same takes its areas from the target; an --off beside it would leave
  // unclear which of the two was meant.
  if (c.same && std::ranges::any_of(kAreas, [&](const Area& a) { return !(c.options.*a.field); })) {
    return fail("--off does not apply to install --same");
  }
  return c;
}

namespace {

constexpr std::string_view kExitCodes =
    "Exit codes: 0 done, 1 refused before any change, 2 failed with the target\n"
    "as before (rolled back, or nothing had changed), 3 rollback failed (the\n"
    "message names the backup), 130 stopped on request once the target was\n"
    "whole again, 64 usage error.\n";

struct VerbHelp {
  std::string_view verb, usage, text, example;
};
constexpr VerbHelp kVerbHelp[] = {
    {"check", "vorn-arrow check [--source DIR] [--json]",
     "Checks the installation source (the payload's data folder) and prints its\n"
     "fingerprint. Changes nothing.\n",
     "vorn-arrow check"},
    {"plan", "vorn-arrow plan TARGET [--off AREA]... [--json]",
     "Shows what an install into TARGET would write, delete and leave. Changes\n"
     "nothing. TARGET is a mod folder, its .mpq folder or that folder's data\n"
     "folder; links above it are followed to its real path.\n",
     "vorn-arrow plan ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod"},
    {"install", "vorn-arrow install TARGET [--off AREA]... [--same] [--yes] [--wait[=SECONDS]] [--json]",
     "Backs TARGET up, merges the payload into it and verifies what it wrote.\n"
     "Asks y/N on a terminal after printing the plan; --yes answers yes.\n"
     "--same installs the areas `status` finds in TARGET (refused when it holds\n"
     "none of the arrows), to put back what an update of the base mod undid.\n"
     "--wait waits for another installer of the family to finish first.\n"
     "Once done it prints the game's launch options for the mod (JSON: launch).\n",
     "vorn-arrow install ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod --off act4-river"},
    {"backups", "vorn-arrow backups [--target TARGET] [--all] [--json]",
     "Lists the usable backups, newest first, or those of TARGET; --all also\n"
     "lists the unusable ones with the reason.\n",
     "vorn-arrow backups --target ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod"},
    {"restore", "vorn-arrow restore BACKUP --target TARGET [--yes] [--wait[=SECONDS]] [--json]",
     "Puts TARGET back as BACKUP (a label from `backups`, or its path)\n"
     "recorded it; the state before is saved as a BeforeRestore backup first.\n"
     "Once done it prints the game's launch options for the mod (JSON: launch).\n",
     "vorn-arrow restore 20261214_091601.123_BeforeInstall --target ~/mods/MyMod --yes"},
    {"recover", "vorn-arrow recover [--yes] [--wait[=SECONDS]] [--json]\n"
                "       vorn-arrow recover --forget JOURNAL",
     "Offers to put back each install or restore that was cut off halfway.\n"
     "--forget ends the journal of a target folder that is gone (its backup\n"
     "stays in the list); JOURNAL is the file name recover names, or its path.\n",
     "vorn-arrow recover --yes"},
};

}  // namespace

std::string verbHelpText(std::string_view verb) {
  if (verb == "status") return statusHelpText();
  for (const auto& h : kVerbHelp) {
    if (h.verb != verb) continue;
    std::string text = "Usage: " + std::string(h.usage) + "\n\n" + std::string(h.text);
    if (verb == "plan" || verb == "install") {
      text += "Every area is on unless turned off with --off. Areas:";
      for (const auto& a : kAreas) text += " " + std::string(a.name);
      text += "\n";
    }
    return text + "\n" + std::string(kExitCodes) + "\nExample:\n  " + std::string(h.example) + "\n";
  }
  return helpText();
}

std::string helpText(std::string_view store) {
  std::string areas;
  for (const auto& a : kAreas) areas += "  " + std::string(a.name) + "\n";
  return "Usage: vorn-arrow VERB [ARGUMENTS] [--json] [--source DIR] [--store DIR]\n"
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
         "  recover [--yes]                     put back installs and restores cut off halfway\n"
         "  recover --forget JOURNAL            end the journal of a target folder that is gone\n"
         "                                      (its backup stays in the list)\n"         "  help [VERB]                         this help, or one verb's\n"
         "\n"
         "TARGET is a mod folder, its .mpq folder or that folder's data folder.\n"
         "BACKUP is a backup's label (its folder name) or its path.\n"
         "JOURNAL is a journal's file name in the store's journals folder, or its\n"
         "path; recover names it when its target folder is gone.\n"
         "Every area is on unless turned off with --off. Areas:\n" +
         areas +
         "\n"
         "  --yes         answer yes to the confirmation (needed without a terminal)\n"
         "  --wait[=SECONDS]\n"
         "                install, restore, recover: wait for another vorn-arrow or the\n"
         "                window to finish (at most SECONDS) instead of refusing at once\n"
         "  --json        print one JSON object for scripts\n"
         "  --source DIR  the payload's data folder (default: data beside the program)\n"
         "  --store DIR   the folder that holds backups, journals and failure logs\n"
         "                (default: " + std::string(store) + ")\n"
         "\n"
         "`vorn-arrow help VERB` or `vorn-arrow VERB --help` tells more of one verb.\n"
         "\n" +
         std::string(kExitCodes) +
         "status exits 5 when installing the same areas again would change something.\n";
}

}  // namespace vorn::cli
