// What a verb hands back and how it is printed: text for people, one JSON
// object for scripts. Both carry the same facts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/texts.h"
#include "core/json/json.h"

namespace vorn::cli {

// Where the program talks. The program's own console in use; captured text
// and scripted answers in tests.
struct Console {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
  // Asks a yes-or-no question; nullopt when there is no terminal to ask on.
  std::function<std::optional<bool>(std::string_view question)> ask;
  // The one updating progress line ("" clears it); empty when there is no
  // terminal or the output is JSON.
  std::function<void(std::string_view)> progress;
  // The one language of the run's own texts, chosen once at the start.
  Language language = Language::English;
};

struct Report {
  std::string verb;
  int exitCode = 0;
  std::string message;
  std::vector<std::string> logs;
  std::string backup;      // the backup the verb made, or the one it names
  std::string failureLog;  // written for a failed operation, as the window does
  // Whether the verb left the target changed (a finished install, restore or
  // put-back, or a target left mixed); false for a rollback and a refusal.
  bool changed = false;
  // The verb's own facts: lines for people, members for scripts.
  std::vector<std::string> details;
  // Remarks about the run rather than its result (the real path a link led
  // to): standard error, so that standard output holds only the result.
  std::vector<std::string> notes;
  Object facts;
};

// "done", "refused", "rolled-back", "rollback-failed", "busy", "would-change",
// "interrupted" or "usage".
std::string_view resultWord(int exitCode);
// The whole JSON object, with a final line feed; language names the
// language of its messages.
std::string renderJson(const Report& report, Language language);
// Notes on standard error; log lines and details on standard output; the
// outcome on standard output when done, on standard error otherwise.
void renderText(const Report& report, Console& console);

// Small builders for the facts.
Value str(std::string_view text);
Value num(int64_t n);
Value strings(const std::vector<std::string>& lines);

}  // namespace vorn::cli
