/*
 * Turns a finished Report into output, with exitCode alone choosing the result word, the tag and
 * the stream of the outcome. renderJson builds one object and returns it as text for the caller to
 * write, while renderText writes to the console itself, line by line. The small value builders
 * serve renderJson and the verbs that fill in facts.
 */
#include "cli/report.h"

#include "cli/arguments.h"

namespace vorn::cli {

std::string_view resultWord(int exitCode) {
  switch (exitCode) {
    case kExitDone: return "done";
    case kExitRefused: return "refused";
    case kExitRolledBack: return "rolled-back";
    case kExitMixed: return "rollback-failed";
    case kExitBusy: return "busy";
    case kExitWouldChange: return "would-change";
    case kExitInterrupted: return "interrupted";
    // kExitUsage lands here with every unlisted code, so a new exit code without its own case
    // would reach scripts as "usage".
    default: return "usage";
  }
}

Value str(std::string_view text) { return Value::makeString(std::string(text)); }
// Passed on as decimal digits, so a large count such as 9007199254740993 is not rounded through a
// double here.
Value num(int64_t n) { return Value::makeNumber(std::to_string(n)); }
Value strings(const std::vector<std::string>& lines) {
  Array items;
  for (const auto& l : lines) items.push_back(str(l));
  return Value::makeArray(std::move(items));
}

std::string renderJson(const Report& report, Language language) {
  Object o;
  // Cloned, since the report is const and keeps its own facts.
  for (const auto& m : report.facts.members) o.set(m.key, deepClone(m.value));
  o.set("verb", str(report.verb));
  o.set("result", str(resultWord(report.exitCode)));
  o.set("exitCode", num(report.exitCode));
  o.set("message", str(report.message));
  o.set("logs", strings(report.logs));
  o.set("backup", str(report.backup));
  o.set("failureLog", str(report.failureLog));
  o.set("changed", Value::makeBool(report.changed));
  o.set("language", str(languageCode(language)));
  // Every text in it is valid UTF-8 or was made so by the reader of the
  // files it names; a failure here is a fault of this program.
  auto text = marshalJSON(Value::makeObject(std::move(o)));
  // The fallback still parses as an object, but has no result or exitCode member.
  return text ? *text : "{}\n";
}

void renderText(const Report& report, Console& console) {
  for (const auto& l : report.notes) console.err(l + "\n");
  for (const auto& l : report.logs) console.out(l + "\n");
  for (const auto& l : report.details) console.out(l + "\n");
  if (report.exitCode == kExitDone) {
    // An empty message prints no tag: pruneStore relies on this to show its details alone before
    // asking.
    if (!report.message.empty()) console.out("[OK] " + report.message + "\n");
    return;
  }
  // A finding of status, not a failure: on standard output with the rest.
  if (report.exitCode == kExitWouldChange) {
    console.out(say(console.language, Text::ChangedTag) + report.message + "\n");
    return;
  }
  console.err((report.exitCode == kExitInterrupted ? say(console.language, Text::StoppedTag) : "[FAIL] ") +
              report.message + "\n");
  if (!report.failureLog.empty()) console.err(say(console.language, Text::LogTag) + report.failureLog + "\n");
}

}  // namespace vorn::cli
