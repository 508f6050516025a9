// The pieces every verb of vorn-arrow is built from, defined in verbs.cpp
// and shared with the verbs kept in files of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/texts.h"
#include "cli/verbs.h"
#include "core/transaction/journal_scan.h"
#include "frontend/operation.h"
#include "platform/platform.h"

namespace vorn::cli {

// The terminal's one progress line; nothing without a terminal.
void step(Console& console, Text what);
// Clears the progress line.
void endStep(Console& console);
// A yes from --yes or from the terminal; otherwise why not. what: the
// word of the verb (Text::WordInstall, ...).
std::optional<std::string> refusalToGoOn(const Command& c, Console& console, std::string_view question,
                                         Text what);
// Refused before any change, with the reason.
Report refused(const Command& c, std::string message);
// The lock of the installer family, waited for with --wait.
Result<platform::NamedMutex> familyLock(const Command& c, Console& console);
// The data folder TARGET names, links above it followed (said in r).
Result<std::string> targetDataRoot(std::string_view named, Report& r, Language language);
// The cut-off operations waiting for dataRoot, said in r and on standard error.
std::vector<WaitingJournal> sayWaiting(const Command& c, const Places& places, std::string_view dataRoot,
                                       Report& r, Console& console);
// r with the notes said about its target before it.
Report withNotes(Report r, Report& notes);
// The report of one of the window's operations, a failure's log written.
Report fromResult(const Command& c, const Places& places, app::asyncResult result, Language language);

// recover --forget NAME, and recover.
Report forgetVerb(const Command& c, const Places& places, Console& console);
Report recoverVerb(const Command& c, const Places& places, Console& console);

}  // namespace vorn::cli
