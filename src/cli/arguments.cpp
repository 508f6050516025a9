#include "cli/arguments.h"

#include <algorithm>
#include <vector>

#include "cli/status.h"
#include "core/json/unicode.h"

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
    {"prune", Verb::Prune, 0, false, true, true},
};

bool isHelp(std::string_view a) { return a == "--help" || a == "-h"; }

// A plain count of up to six digits, as --wait and --keep take it.
std::optional<int> countOf(std::string_view v) {
  if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(std::string(v));
}

}  // namespace

bool isYes(std::string_view answer) {
  std::string word(trimSpaceUnicode(answer));
  // Only the Latin letters have a case here; 예 has none.
  std::ranges::transform(word, word.begin(), [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; });
  return word == "y" || word == "yes" || word == "예";
}

bool asksForJson(std::span<const std::string> args) {
  // Operands after "--" are names, not switches.
  auto end = std::find(args.begin(), args.end(), "--");
  return std::find(args.begin(), end, "--json") != end;
}

Result<Command> parseArguments(std::span<const std::string> args, Language language) {
  Command c;
  auto usage = [language](Text text, std::initializer_list<std::string_view> what = {}) {
    return fail(say(language, text, what));
  };
  if (args.empty()) return usage(Text::NoVerb);
  auto ruleOf = [](std::string_view name) -> const VerbRule* {
    for (const auto& r : kVerbs) {
      if (r.name == name) return &r;
    }
    return nullptr;
  };
  // "help", "help VERB", "VERB ... --help": that verb's help, or everyone's.
  if (args.front() == "help") {
    if (args.size() > 2) return usage(Text::UnexpectedArgument, {args[2]});
    if (args.size() == 2) {
      if (!ruleOf(args[1])) return usage(Text::UnknownVerb, {args[1]});
      c.helpFor = args[1];
    }
    return c;  // Verb::Help
  }
  auto endOfSwitches = std::find(args.begin(), args.end(), "--");
  if (std::find(args.begin(), endOfSwitches, "--version") != endOfSwitches) {
    c.verb = Verb::Version;
    return c;
  }
  if (std::any_of(args.begin(), endOfSwitches, [](const std::string& a) { return isHelp(a); })) {
    if (ruleOf(args.front())) c.helpFor = args.front();
    return c;  // Verb::Help
  }
  const std::string& verbName = args.front();
  const VerbRule* rule = ruleOf(verbName);
  if (!rule) return usage(Text::UnknownVerb, {verbName});
  c.verb = rule->verb;
  c.verbName = verbName;

  std::vector<std::string> operands;
  bool switchesOver = false;
  bool keepGiven = false;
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
      if (i + 1 >= args.size()) return usage(Text::NeedsValue, {name});
      return args[++i];
    };
    auto flag = [&](bool allowed, bool& field) -> Status {
      if (!allowed) return usage(Text::DoesNotApply, {name, verbName});
      if (inlineValue) return usage(Text::TakesNoValue, {name});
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
    } else if (name == "--prune") {
      ok = flag(c.verb == Verb::Install, c.prune);
    } else if (name == "--dry-run") {
      ok = flag(c.verb == Verb::Prune, c.dryRun);
    } else if (name == "--unusable") {
      ok = flag(c.verb == Verb::Prune, c.unusable);
    } else if (name == "--keep") {
      if (c.verb != Verb::Install && c.verb != Verb::Prune) return usage(Text::DoesNotApply, {name, verbName});
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto count = countOf(*v);
      if (!count || *count < 1) return usage(Text::KeepCount, {*v});
      c.keep = std::size_t(*count);
      keepGiven = true;
    } else if (name == "--wait") {
      // Only the verbs that take the family lock wait for it; the value is
      // only ever inline, so "--wait TARGET" keeps TARGET an operand.
      if (!rule->takesYes) return usage(Text::DoesNotApply, {name, verbName});
      c.wait = true;
      if (inlineValue) {
        c.waitSeconds = countOf(*inlineValue);
        if (!c.waitSeconds) return usage(Text::WaitSeconds, {*inlineValue});
      }
    } else if (name == "--source" || name == "--store" || name == "--target" ||
               name == "--off" || name == "--forget") {
      if ((name == "--target" && !rule->takesTarget) || (name == "--off" && !rule->takesOff) ||
          (name == "--forget" && c.verb != Verb::Recover)) {
        return usage(Text::DoesNotApply, {name, verbName});
      }
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return usage(Text::NeedsValue, {name});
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
        if (area == kAreas.end()) return usage(Text::UnknownArea, {*v});
        c.options.*(area->field) = false;
      }
    } else {
      return usage(Text::UnknownSwitch, {name});
    }
    if (!ok) return std::unexpected(ok.error());
  }

  if (int(operands.size()) > rule->operands) return usage(Text::UnexpectedArgument, {operands[std::size_t(rule->operands)]});
  if (c.verb == Verb::Plan || c.verb == Verb::Install || c.verb == Verb::Status) {
    if (operands.empty()) return usage(Text::NeedsTarget, {verbName});
    c.target = std::move(operands.front());
  } else if (c.verb == Verb::Restore) {
    if (operands.empty()) return usage(Text::RestoreNeedsBackup);
    if (c.target.empty()) return usage(Text::RestoreNeedsTarget);
    c.backup = std::move(operands.front());
  }
  // A count kept by an install that prunes nothing would be ignored silently.
  if (keepGiven && c.verb == Verb::Install && !c.prune) return usage(Text::KeepWithoutPrune);
  if (c.verb == Verb::Prune) c.prune = true;
  // Forgetting a journal asks nothing, so a yes would be taken for a
  // confirmation that is not there.
  if (c.forget && c.yes) return usage(Text::YesWithForget);
  // --same takes its areas from the target; an --off beside it would leave
  // unclear which of the two was meant.
  if (c.same && std::ranges::any_of(kAreas, [&](const Area& a) { return !(c.options.*a.field); })) {
    return usage(Text::SameWithOff);
  }
  return c;
}

namespace {

// What each verb's help says besides its words: the command lines, which
// are the same in every language.
struct VerbHelp {
  std::string_view verb, usage;
  Text text;
  std::string_view example;
  // Only the codes the verb can end with: a verb that changes nothing
  // neither rolls back nor holds a request to stop.
  Text exitCodes = Text::HelpExitCodes;
};
constexpr VerbHelp kVerbHelp[] = {
    {"check", "vorn-arrow check [--source DIR] [--json]", Text::HelpCheck, "vorn-arrow check",
     Text::HelpExitReadOnly},
    {"plan", "vorn-arrow plan TARGET [--off AREA]... [--json]", Text::HelpPlan,
     "vorn-arrow plan ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod",
     Text::HelpExitReadOnly},
    {"install", "vorn-arrow install TARGET [--off AREA]... [--same] [--prune [--keep N]] [--yes] [--wait[=SECONDS]] [--json]",
     Text::HelpInstall,
     "vorn-arrow install ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod --off act4-river"},
    {"backups", "vorn-arrow backups [--target TARGET] [--all] [--json]", Text::HelpBackups,
     "vorn-arrow backups --target ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod",
     Text::HelpExitReadOnly},
    {"restore", "vorn-arrow restore BACKUP --target TARGET [--yes] [--wait[=SECONDS]] [--json]",
     Text::HelpRestore, "vorn-arrow restore 20261214_091601.123_BeforeInstall --target ~/mods/MyMod --yes"},
    {"prune", "vorn-arrow prune [--target TARGET] [--keep N] [--dry-run] [--unusable] [--yes] [--wait[=SECONDS]] [--json]",
     Text::HelpPrune, "vorn-arrow prune --keep 3 --dry-run", Text::HelpPruneExit},
    {"recover", "vorn-arrow recover [--yes] [--wait[=SECONDS]] [--json]\n"
                "       vorn-arrow recover --forget JOURNAL",
     Text::HelpRecover, "vorn-arrow recover --yes"},
};

}  // namespace

std::string verbHelpText(Language language, std::string_view verb) {
  if (verb == "status") return statusHelpText(language);
  for (const auto& h : kVerbHelp) {
    if (h.verb != verb) continue;
    std::string text = say(language, Text::HelpUsage) + std::string(h.usage) + "\n\n" +
                       say(language, h.text, {std::to_string(Command{}.keep)});
    if (verb == "plan" || verb == "install") {
      text += say(language, Text::HelpAreas);
      for (const auto& a : kAreas) text += " " + std::string(a.name);
      text += "\n";
    }
    if (verb == "install" || verb == "restore") text += "\n" + say(language, Text::HelpBusyExit);
    return text + "\n" + say(language, h.exitCodes) + "\n" + say(language, Text::HelpExample) +
           "\n  " + std::string(h.example) + "\n";
  }
  return helpText(language);
}

std::string helpText(Language language, std::string_view store) {
  std::string areas;
  for (const auto& a : kAreas) areas += "  " + std::string(a.name) + "\n";
  const std::string defaultStore = store.empty() ? say(language, Text::HelpDefaultStore) : std::string(store);
  return say(language, Text::HelpAll, {areas, defaultStore}) + say(language, Text::HelpBusyExit) +
         say(language, Text::HelpExitCodes) + say(language, Text::HelpStatusExit);
}

}  // namespace vorn::cli
