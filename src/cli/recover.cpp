// vorn-arrow recover: the operations cut off that wait in the store, put
// back one by one as the player answers, and recover --forget.
#include <algorithm>
#include <set>
#include <string>

#include "cli/verb_parts.h"
#include "frontend/operation.h"
#include "platform/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace vorn::cli {
namespace path = platform::path;
using app::asyncResult;

namespace {

std::string_view operationName(const InterruptedOperation& op) { return op.journal.Operation; }

}  // namespace

// recover --forget: the one journal named goes, and nothing else changes.
Report forgetVerb(const Command& c, const Places& places, Console& console) {
  auto lock = familyLock(c, console);
  if (!lock) return refused(c, lock.error().message);
  // A bare name is looked for where journals are (the earlier version's
  // single journal, in the store itself); a path is taken as given.
  const std::string& given = *c.forget;
  std::string file =
      path::join(given == kLegacyJournalName ? places.store : journalsRoot(places.store), given);
  if (path::base(given) != given) {
    auto absolute = platform::absolutePath(given);
    if (!absolute) return refused(c, absolute.error().message);
    file = std::move(*absolute);
  }
  if (auto ok = forgetJournal(places.store, file); !ok) return refused(c, ok.error().message);
  Report r;
  r.verb = c.verbName;
  r.message = say(console.language, Text::JournalForgotten, {file});
  r.facts.set("forgotten", str(file));
  return r;
}

Report recoverVerb(const Command& c, const Places& places, Console& console) {
  auto lock = familyLock(c, console);
  if (!lock) return refused(c, lock.error().message);
  const Language language = console.language;
  Report r;
  r.verb = c.verbName;
  Array offers;
  std::set<std::string> answered, askedAgain;
  int worst = kExitDone;
  int left = 0;
  bool stopped = false;
  // As at the window's start: after each recovery look again, since putting
  // one operation back can bring an older one on the same target into view;
  // each journal is asked about once.
  for (bool again = true; again && !stopped;) {
    again = false;
    step(console, Text::ReadingJournals);
    asyncResult scan = app::findCutOffOperation(places.store);
    endStep(console);
    for (const auto& line : scan.logs) r.logs.push_back(windowText(language, line));
    for (auto& op : scan.offers) {
      // Asked to stop: the put-back under way was finished, and no other begins.
      if (stopped) break;
      if (!answered.insert(op.JournalPath).second) continue;
      const std::string offer = recoveryQuestion(language, op);
      Object o;
      o.set("journal", str(op.JournalPath));
      o.set("operation", str(operationName(op)));
      o.set("dataRoot", str(op.journal.DataRoot));
      o.set("backup", str(op.journal.BackupDir));
      o.set("changedSince", Value::makeBool(op.ChangedSince));
      o.set("offer", str(offer));
      r.details.push_back(say(language, Text::RecoverLine,
                              {operationName(op), op.journal.DataRoot, path::base(op.journal.BackupDir)}));
      std::optional<bool> yes = c.yes ? std::optional<bool>(true)
                                      : console.ask ? console.ask(offer) : std::nullopt;
      if (!yes || !*yes) {
        ++left;
        o.set("answer", str(yes ? "no" : "not asked"));
        offers.push_back(Value::makeObject(std::move(o)));
        continue;
      }
      step(console, Text::PuttingBack);
      platform::InterruptHold hold{say(language, Text::HoldNotice)};
      asyncResult recovered = app::recoverCutOffOperation(places.store, op);
      stopped = stopped || hold.interrupted();
      if (recovered.outdated) {
        // Nothing was written: the journal or the target changed since the
        // offer. Look again, and ask about what is there now (once more per
        // journal, so a target that keeps changing cannot hold the verb).
        const std::string why = windowText(language, recovered.message);
        r.details.push_back(say(language, Text::RecoverNote, {why}));
        o.set("answer", str("yes"));
        o.set("result", str("outdated"));
        o.set("message", str(why));
        offers.push_back(Value::makeObject(std::move(o)));
        if (askedAgain.insert(op.JournalPath).second) {
          answered.erase(op.JournalPath);
        } else {
          ++left;
        }
        again = true;
        continue;
      }
      Report one = fromResult(c, places, std::move(recovered), language);
      r.logs.insert(r.logs.end(), one.logs.begin(), one.logs.end());
      r.details.push_back((one.exitCode == kExitDone ? "[OK] " : "[FAIL] ") + one.message);
      if (!one.failureLog.empty()) r.failureLog = one.failureLog;
      if (one.exitCode != kExitDone) {
        worst = std::max(worst, one.exitCode);
        r.message = one.message;
        r.backup = one.backup;
      } else if (worst == kExitDone) {
        r.backup = one.backup;
      }
      o.set("answer", str("yes"));
      o.set("result", str(resultWord(one.exitCode)));
      o.set("message", str(one.message));
      offers.push_back(Value::makeObject(std::move(o)));
      again = again || one.exitCode == kExitDone;
    }
  }
  r.facts.set("offers", Value::makeArray(std::move(offers)));
  if (worst != kExitDone) {
    r.exitCode = worst;
  } else if (left > 0) {
    r.exitCode = kExitRefused;
    r.message = say(language, Text::LeftAsTheyAre, {std::to_string(left)});
  } else if (answered.empty()) {
    r.message = say(language, Text::NothingCutOff);
  } else {
    r.message = say(language, Text::PutBack, {std::to_string(answered.size())});
  }
  // A journal left after the look that was neither offered nor put back is
  // one the program could not act on (its target folder gone, a file held
  // by another program): not "nothing was cut off". The log lines above say
  // why for each.
  if (worst == kExitDone && left == 0 && !stopped) {
    std::size_t stuck = 0;
    if (auto found = platform::listDir(journalsRoot(places.store))) {
      for (const auto& e : *found) {
        if (!e.isDir && e.name.ends_with(".json")) ++stuck;
      }
    }
    if (platform::lstat(path::join(places.store, kLegacyJournalName))) ++stuck;
    if (stuck > 0) {
      r.exitCode = kExitRefused;
      r.message = say(language, Text::JournalsStuck, {std::to_string(stuck)});
    }
  }
  if (stopped && worst == kExitDone) {
    r.exitCode = kExitInterrupted;
    r.message = say(language, Text::StoppedDuringRecover);
  }
  return r;
}

}  // namespace vorn::cli
