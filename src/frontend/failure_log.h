// The failure log: one file per failed operation under <exeDir>/logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vorn::app {

// The file's exact bytes: UTF-8, every line ended by CR LF.
std::string failureLogText(std::string_view message, const std::vector<std::string>& lines);
// Writes the log and returns its full path, also when it could not be written:
// the report still names where the log belongs.
std::string writeFailureLog(std::string_view exeDir, std::string_view message,
                            const std::vector<std::string>& lines,
                            const platform::LocalTime& now);

}  // namespace vorn::app
