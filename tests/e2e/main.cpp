// The end-to-end driver. Without arguments it runs the scenarios; the run
// command uses it to make the release's sample mod and for the demonstration
// on a virtual display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "e2e/sample_mod.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace e2e {
namespace path = platform::path;

namespace {

// An unset variable comes back as an empty string, which consoleProgram and screenshotPath take as
// the sign to use their default.
std::string envPath(const char* name) {
  auto v = platform::getEnv(name);
  return v ? fromHostPath(*v) : std::string();
}

}  // namespace

// Paths handed over from Linux name drive Z: under Wine.
std::string fromHostPath(std::string p) {
  // "/tmp/x" becomes "Z:/tmp/x"; a path that already names a drive, or a relative one, gets no
  // prefix.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return path::clean(p);
}

void layOutRelease(const std::string& folder) {
  std::string exe = envPath("VORN_INSTALLER");
  // Saved under kProgram whatever VORN_INSTALLER calls the file, because Installer starts that
  // name in the folder by default.
  testsupport::writeFile(path::join(folder, std::string(kProgram)), testsupport::readFile(exe));
  // The test build that can stop itself halfway sits beside it, so both use
  // the same backups and journal.
  std::string stoppable = path::join(path::dir(exe), std::string(kStoppableProgram));
  if (platform::stat(stoppable)) {
    testsupport::writeFile(path::join(folder, std::string(kStoppableProgram)),
                           testsupport::readFile(stoppable));
  }
  testsupport::copyTree(testsupport::repoPath("data"), path::join(folder, "data"));
}

std::string consoleProgram() {
  std::string named = envPath("VORN_CONSOLE");
  return named.empty() ? path::join(path::dir(envPath("VORN_INSTALLER")), "vorn-arrow.exe") : named;
}

std::string screenshotPath(std::string_view name) {
  std::string dir = envPath("VORN_E2E_OUT");
  // Without VORN_E2E_OUT the pictures go to the current directory. A folder that cannot be created
  // shows up later, when screenshot() fails to open its file.
  if (dir.empty()) dir = ".";
  (void)platform::createDirectories(dir);
  return path::join(dir, name);
}

// Expects the installer to be in releaseFolder already, since nothing here puts it there. The
// first step that fails ends the demo with 1, and the Installer destructor then closes the
// program.
int runDemo(const std::string& releaseFolder) {
  const std::string modRoot = path::join(releaseFolder, "SampleMod");
  Installer installer(releaseFolder);
  if (!installer.window()) {
    std::printf("the installer window did not open\n");
    return 1;
  }
  auto answer = [&](int button) {
    Box box = installer.waitBox();
    if (!box.hwnd) return false;
    std::printf("[box] %s\n", box.text.c_str());
    installer.answer(box, button);
    return true;
  };
  installer.waitIdle();
  std::printf("check: pressing 검사\n");
  installer.click(1003);
  // click() only posts its message, so waitIdle alone could still see the idle state from before
  // the press. Waiting for the box first proves that the press was handled.
  if (!answer(IDOK) || !installer.waitIdle()) return 1;
  std::printf("install: target %s, every switch on, pressing 설치\n", modRoot.c_str());
  installer.setText(1001, modRoot);
  for (int id = 1101; id <= 1105; ++id) installer.setChecked(id, true);
  installer.click(1004);
  // The order matters: a question answered with Yes, then a closing message. Each answer waits for
  // its box to go, so the second wait does not pick up the first box again.
  if (!answer(IDYES) || !answer(IDOK) || !installer.waitIdle()) return 1;

  std::printf("\nthe window's log lines:\n");
  for (const auto& line : installer.lines(1005)) std::printf("  %s\n", line.c_str());
  std::printf("the backup list:\n");
  for (const auto& line : installer.lines(1006)) std::printf("  %s\n", line.c_str());
  std::string shot = screenshotPath("installer-demo.bmp");
  if (!installer.screenshot(shot)) return 1;
  std::printf("screenshot: %s\n", shot.c_str());
  return 0;
}

}  // namespace e2e

int main(int argc, char** argv) {
  // Needs exactly one path after the switch; "--demo" alone falls through to the scenarios.
  if (argc == 3 && std::strcmp(argv[1], "--make-sample-mod") == 0) {
    e2e::makeSampleMod(e2e::fromHostPath(argv[2]), 2026);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--demo") == 0) {
    return e2e::runDemo(e2e::fromHostPath(argv[2]));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
