// The browse button end to end: the installer's folder dialog, found among
// its windows and worked through its own controls.
#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "e2e/installer_driver.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/utf16.h"
#include "support/test_support.h"

namespace e2e {
namespace {
namespace path = platform::path;
using namespace std::chrono_literals;

constexpr int kTarget = 1001, kBrowse = 1002;
constexpr char kDialogTitle[] = "병합할 D2R 모드 폴더 / .mpq / data 폴더를 선택하세요.";

struct Search {
  DWORD pid;
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK findDialog(HWND h, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t title[256] = {};
  GetWindowTextW(h, title, 256);
  if (pid == s->pid && IsWindowVisible(h) && s->title == title) {
    s->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND folderDialog(Installer& installer) {
  Search s{0, platform::toUtf16(kDialogTitle)};
  GetWindowThreadProcessId(installer.window(), &s.pid);
  EnumWindows(findDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND waitFolderDialog(Installer& installer) {
  HWND dialog = nullptr;
  waitFor([&] { return (dialog = folderDialog(installer)) != nullptr; }, 60s);
  return dialog;
}

// The dialog's name field (edt1), where a player types a folder name.
constexpr int kNameField = 1152;

// Types name into the dialog's name field and presses its OK button, as a
// player choosing a folder does; waits until the dialog is gone.
bool choose(HWND dialog, std::string_view name) {
  SendMessageW(GetDlgItem(dialog, kNameField), WM_SETTEXT, 0,
               LPARAM(platform::toUtf16(name).c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return waitFor([&] { return !IsWindow(dialog); }, 30s);
}

bool cancel(HWND dialog) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return waitFor([&] { return !IsWindow(dialog); }, 30s);
}

// GetWindowTextW does not ask a control of another process for its text (it
// gives the text the system keeps for captions); WM_GETTEXT does.
std::string fieldText(Installer& installer) {
  HWND field = installer.control(kTarget);
  auto n = SendMessageW(field, WM_GETTEXTLENGTH, 0, 0);
  std::wstring buffer(std::size_t(n) + 1, L'\0');
  auto got = SendMessageW(field, WM_GETTEXT, WPARAM(buffer.size()), LPARAM(buffer.data()));
  buffer.resize(std::size_t(got));
  return platform::toUtf8(buffer);
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = temp_.at("app");
    layOutRelease(app_);
  }
  testsupport::TempDir temp_;
  std::string app_;
};

// A relative name is resolved against the folder the dialog shows, so what
// comes back proves where it opened as well as what was chosen.
TEST_F(BrowseTest, OpensInTheFolderTheFieldNamesAndTheChoiceFillsTheField) {
  const std::string start = temp_.at("시작 폴더");
  const std::string chosen = path::join(start, "고른 폴더");
  ASSERT_TRUE(platform::createDirectories(chosen));
  Installer installer(app_);
  ASSERT_TRUE(installer.window());

  struct Case {
    const char* description;
    std::string field;
    const char* typed;
    std::string expected;
  };
  const Case cases[] = {
      {"a folder inside the start folder", start, "고른 폴더", chosen},
      // Wine gives a typed "." back as "<folder>\\.", so the trimmed start
      // folder shows through a chosen name here too.
      {"a field with white space around the folder", "  " + start + "\t ", "고른 폴더", chosen},
      // The Korean input method leaves an ideographic space (U+3000) behind.
      {"a field ending in an ideographic space", start + "\u3000", "고른 폴더", chosen},
  };
  for (const auto& c : cases) {
    installer.setText(kTarget, c.field);
    installer.click(kBrowse);
    HWND dialog = waitFolderDialog(installer);
    ASSERT_TRUE(dialog) << c.description << ": no folder dialog";
    EXPECT_FALSE(IsWindowEnabled(installer.window())) << c.description << ": the dialog is modal";
    ASSERT_TRUE(choose(dialog, c.typed)) << c.description;
    EXPECT_TRUE(waitFor([&] { return fieldText(installer) == c.expected; }, 10s))
        << c.description << ": " << fieldText(installer);
    ASSERT_TRUE(installer.waitIdle());
  }
}

TEST_F(BrowseTest, CancellingLeavesTheFieldAsItWas) {
  const std::string start = temp_.at("mod");
  ASSERT_TRUE(platform::createDirectories(start));
  Installer installer(app_);
  ASSERT_TRUE(installer.window());
  // A folder, and a text naming nothing (the dialog then opens elsewhere).
  for (const std::string& field : {"  " + start + " ", std::string("아무 데도 없는 폴더")}) {
    installer.setText(kTarget, field);
    installer.click(kBrowse);
    HWND dialog = waitFolderDialog(installer);
    ASSERT_TRUE(dialog) << field;
    ASSERT_TRUE(cancel(dialog)) << field;
    ASSERT_TRUE(installer.waitIdle());
    EXPECT_EQ(fieldText(installer), field);
  }
}

}  // namespace
}  // namespace e2e
