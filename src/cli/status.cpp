#include "cli/status.h"

#include <algorithm>

#include "cli/verb_parts.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/plan/inspect.h"
#include "core/plan/target.h"
#include "core/transaction/backup_store.h"
#include "frontend/operation.h"
#include "platform/path_rules.h"

namespace vorn::cli {
namespace path = platform::path;

namespace {

// The switch of each area as one types it, in the contract's order.
std::string_view areaName(const OptionKey& key) {
  auto area = std::ranges::find(kAreas, key.field, &Area::field);
  return area == kAreas.end() ? key.key : area->name;
}

std::vector<std::string> areaNames(const InstallOptions& options) {
  std::vector<std::string> names;
  for (const OptionKey& k : optionKeys) {
    if (options.*k.field) names.emplace_back(areaName(k));
  }
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Each area, each owned file and what an install of the same areas would
// change: lines for people, members for scripts.
void describeView(const TargetInspection& view, Report& r, Language language) {
  r.details.push_back(say(language, Text::StatusTarget, {view.DataRoot}));
  Array areas, owned;
  for (std::size_t i = 0; i < optionKeys.size(); ++i) {
    const std::string_view name = areaName(optionKeys[i]), state = areaStateName(view.Areas[i]);
    r.details.push_back(
        say(language, Text::StatusArea, {std::string(state) + std::string(8 - state.size(), ' ') + std::string(name)}));
    Object o;
    o.set("area", str(name));
    o.set("state", str(state));
    areas.push_back(Value::makeObject(std::move(o)));
  }
  for (const OwnedFileState& f : view.Owned) {
    const std::string_view state = ownedStateName(f.State);
    const std::string line = std::string(state) + std::string(10 - state.size(), ' ') + f.Rel;
    r.details.push_back(f.Backup.empty() ? say(language, Text::StatusOwned, {line})
                                         : say(language, Text::StatusOwnedFrom, {line, f.Backup}));
    Object o;
    o.set("path", str(f.Rel));
    o.set("state", str(state));
    if (!f.Backup.empty()) o.set("backup", str(f.Backup));
    owned.push_back(Value::makeObject(std::move(o)));
  }
  if (view.OffGivesBack) {
    r.details.push_back(say(language, *view.OffGivesBack ? Text::OffGivesBackWhole : Text::OffGivesBackPart));
  }
  r.facts.set("offGivesBack", view.OffGivesBack ? Value::makeBool(*view.OffGivesBack) : Value());
  const std::vector<std::string> switches = areaNames(view.Switches);
  r.details.push_back(switches.empty() ? say(language, Text::SameNothingToInstall)
                                       : say(language, Text::SameWouldInstall, {joined(switches)}));
  for (const auto& rel : view.Changes) r.details.push_back(say(language, Text::StatusChange, {rel}));
  r.facts.set("dataRoot", str(view.DataRoot));
  r.facts.set("areas", Value::makeArray(std::move(areas)));
  r.facts.set("owned", Value::makeArray(std::move(owned)));
  r.facts.set("switches", strings(switches));
  r.facts.set("changes", strings(view.Changes));
}

void describeNewestBackup(const Places& places, std::string_view dataRoot, Report& r, Language language) {
  auto newest = NewestBackupOf(places.store, dataRoot);
  if (!newest) {
    r.details.push_back(say(language, Text::NewestNone));
    r.facts.set("newestBackup", Value());
    return;
  }
  r.details.push_back(say(language, Text::NewestBackup, {newest->Label, newest->Manifest.BackupType}));
  r.backup = newest->Dir;
  Object o;
  o.set("label", str(newest->Label));
  o.set("type", str(newest->Manifest.BackupType));
  o.set("createdAt", str(newest->Manifest.CreatedAt));
  o.set("path", str(newest->Dir));
  r.facts.set("newestBackup", Value::makeObject(std::move(o)));
}

void addLaunch(std::string_view dataRoot, Report& r, Language language) {
  const std::string launch = launchOptions(dataRoot);
  r.details.push_back(say(language, Text::LaunchOptions, {launch}));
  r.facts.set("launch", str(launch));
}

// The folder the game knows the mod by: the one above its NAME.mpq folder.
std::string modFolder(std::string_view dataRoot) {
  std::string parent = path::dir(dataRoot);
  if (toLowerUnicode(path::base(parent)).ends_with(".mpq")) return path::dir(parent);
  return parent;
}

}  // namespace

std::string launchOptions(std::string_view dataRoot) {
  const std::string mod = modFolder(dataRoot);
  std::string name = path::base(mod);
  // The game looks for modinfo.json in the .mpq folder, beside data.
  for (const std::string& folder : {path::dir(dataRoot), mod}) {
    auto text = platform::readFile(path::join(folder, "modinfo.json"));
    if (!text) continue;
    auto doc = parseJSONC(*text);
    const std::string_view given = doc ? trimSpaceUnicode(strOf(member(*doc, "name"))) : "";
    if (!given.empty()) {
      name = given;
      break;
    }
  }
  if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
  return "-mod " + name + " -txt";
}

Report withLaunchHint(const Command& c, Report r, Language language) {
  if (r.exitCode != kExitDone) return r;
  // The name as the player gave it: the game reaches the mod through the
  // same folders, links or not.
  if (auto dataRoot = ResolveDataRoot(trimSpaceUnicode(c.target))) addLaunch(*dataRoot, r, language);
  return r;
}

// Reads only: no journal, no backup and no failure log, whatever it finds.
// It holds the family lock, as the verbs that change a target do, so that it
// never reads a target halfway through their change.
Report statusVerb(const Command& c, const Places& places, Console& console) {
  auto lock = familyLock(c, console);
  if (!lock) return refused(c, lock.error().message);
  step(console, Text::HashingSource);
  app::asyncResult checked = app::checkSource(places.source);
  if (!checked.ok) return refused(c, checked.message);
  Report r;
  r.verb = c.verbName;
  auto dataRoot = targetDataRoot(c.target, r, console.language);
  endStep(console);
  if (!dataRoot) return withNotes(refused(c, dataRoot.error().message), r);
  const bool cutOff = !sayWaiting(c, places, *dataRoot, r, console).empty();
  step(console, Text::LookingAtTarget);
  // The mod's own versions of every file the arrows may change, from its
  // backups: what turning every area off would give back.
  const OwnVersions own = ReadOwnVersions(places.store, *dataRoot, InstallOptions{}, *checked.fp);
  auto view = InspectTarget(places.source, *dataRoot, &own);
  endStep(console);
  if (!view) return withNotes(refused(c, view.error().message), r);
  describeView(*view, r, console.language);
  describeNewestBackup(places, view->DataRoot, r, console.language);
  if (auto named = ResolveDataRoot(trimSpaceUnicode(c.target))) addLaunch(*named, r, console.language);
  if (!view->Switches.AnyEnabled()) {
    r.message = say(console.language, Text::NothingInstalled);
  } else if (view->Changes.empty()) {
    r.message = say(console.language, Text::WholeInstalled);
  } else {
    // One way back: install --same over a cut-off operation would install
    // only what it finds, and the journal would undo that too.
    r.exitCode = kExitWouldChange;
    r.message = say(console.language, cutOff ? Text::WouldChangeOverCutOff : Text::WouldChange,
                    {std::to_string(view->Changes.size())});
  }
  return r;
}

Report installSameVerb(const Command& c, const Places& places, Console& console, InstallRun install) {
  Command same = c;
  {
    // Looked at under the family lock; the install takes it again for
    // itself, and its plan, shown before any change, says what it will do.
    auto lock = familyLock(c, console);
    if (!lock) return refused(c, lock.error().message);
    Report notes;
    auto dataRoot = targetDataRoot(c.target, notes, console.language);
    if (!dataRoot) return refused(c, dataRoot.error().message);
    if (!sayWaiting(c, places, *dataRoot, notes, console).empty()) {
      return withNotes(refused(c, say(console.language, Text::SameOverCutOff)), notes);
    }
    auto view = InspectTarget(places.source, *dataRoot);
    if (!view) return refused(c, view.error().message);
    if (!view->Switches.AnyEnabled()) {
      return refused(c, say(console.language, Text::SameFoundNothing, {view->DataRoot}));
    }
    if (view->Changes.empty()) {
      // Whole already: a new backup and a rewrite of every planned file
      // would change nothing the player can see.
      Report whole;
      whole.verb = c.verbName;
      whole.message = say(console.language, Text::SameWhole);
      whole.facts.set("same", strings(areaNames(view->Switches)));
      return withNotes(std::move(whole), notes);
    }
    same.options = view->Switches;
  }
  const std::vector<std::string> areas = areaNames(same.options);
  if (!c.json) console.out(say(console.language, Text::SameAreas, {joined(areas)}) + "\n");
  Report r = install(same, places, console);
  r.facts.set("same", strings(areas));
  return r;
}

std::string statusHelpText(Language language) {
  std::string areas;
  for (const auto& a : kAreas) areas += " " + std::string(a.name);
  return say(language, Text::HelpUsage) + "vorn-arrow status TARGET [--json]\n\n" +
         say(language, Text::HelpStatus, {areas}) + "\n" + say(language, Text::HelpExample) +
         "\n  vorn-arrow status ~/.steam/steam/steamapps/common/\"Diablo II Resurrected\"/mods/MyMod\n";
}

}  // namespace vorn::cli
