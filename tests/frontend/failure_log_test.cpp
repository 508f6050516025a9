/*
 * Checks the text of the failure log, its file name and what happens when it cannot be written.
 * The text is compared byte for byte, and the time is passed in, so the names can be fixed in
 * advance.
 */
#include "frontend/failure_log.h"

#include <gtest/gtest.h>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using vorn::app::failureLogText;
using vorn::app::writeFailureLog;

// The versions are spelled out, so a new version has to be entered here too.
const std::string kHead = "Vorn 발광 화살표 MPQ 자동병합기\r\nAppVersion=1.1.1 ModVersion=1.1.1\r\n";

TEST(FailureLog, TextHasTheHeadTheMessageAndOneLinePerLogLine) {
  struct Case {
    const char* description;
    std::string message;
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"no log lines: one empty line", "select target folder", {},
       kHead + "select target folder\r\n\r\n"},
      {"log lines in order", "backup failed: disk full", {"Backup: C:\\b", "ON SMART  a.json"},
       kHead + "backup failed: disk full\r\nBackup: C:\\b\r\nON SMART  a.json\r\n"},
      {"line feeds inside the message stay", "first\nsecond", {},
       kHead + "first\nsecond\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureLogText(c.message, c.lines), c.expected) << c.description;
  }
}

TEST(FailureLog, WritesUnderLogsNamedByTheStamp) {
  testsupport::TempDir dir;
  // The first seven fields make up the name, ending in 091601.123; the last one does not show in
  // it.
  platform::LocalTime t{2026, 12, 14, 9, 16, 1, 123, 540};
  std::string file = writeFailureLog(dir.path(), "boom", {"a"}, t);
  EXPECT_EQ(file, path::join(path::join(dir.path(), "logs"),
                             "installer_failure_20261214_091601.123.log"));
  EXPECT_EQ(testsupport::readFile(file), kHead + "boom\r\na\r\n");
}

TEST(FailureLog, GivesThePathEvenWhenTheLogCannotBeWritten) {
  testsupport::TempDir dir;
  // A file where the logs folder belongs: neither folder nor log can be made.
  std::string exeDir = dir.at("exe");
  testsupport::writeFile(dir.at("exe/logs"), "not a folder");
  // One-digit fields show the padding: two digits each, three after the dot, hence
  // 20260102_030405.006.
  platform::LocalTime t{2026, 1, 2, 3, 4, 5, 6, 0};
  std::string file = writeFailureLog(exeDir, "boom", {}, t);
  EXPECT_EQ(file, path::join(path::join(exeDir, "logs"), "installer_failure_20260102_030405.006.log"));
  // The path is returned although nothing was written, so a returned path does not prove that a
  // log exists.
  EXPECT_FALSE(platform::stat(file).has_value());
}

}  // namespace
