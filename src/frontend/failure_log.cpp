#include "frontend/failure_log.h"

#include "frontend/operation.h"
#include "core/transaction/backup_store.h"
#include "platform/path_rules.h"

namespace vorn::app {

std::string failureLogText(std::string_view message, const std::vector<std::string>& lines) {
  std::string text;
  auto line = [&](std::string_view s) {
    text += s;
    text += "\r\n";
  };
  line(kAppTitle);
  line("AppVersion=" + std::string(kAppVersion) + " ModVersion=" + std::string(kAppVersion));
  // Line feeds inside the message stay as they are: the message is the
  // error's own text.
  line(message);
  if (lines.empty()) line("");
  for (const auto& l : lines) line(l);
  return text;
}

std::string writeFailureLog(std::string_view exeDir, std::string_view message,
                            const std::vector<std::string>& lines,
                            const platform::LocalTime& now) {
  namespace path = platform::path;
  std::string folder = path::join(exeDir, "logs");
  std::string file = path::join(folder, "installer_failure_" + timeStamp(now) + ".log");
  // A log that cannot be written must not hide the failure it reports; the
  // report goes on with the path alone.
  (void)platform::createDirectories(folder);
  (void)platform::writeFile(file, failureLogText(message, lines));
  return file;
}

}  // namespace vorn::app
