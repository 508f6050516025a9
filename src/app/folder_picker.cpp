#include "app/folder_picker.h"

#include <shobjidl.h>

#include "app/game_detection.h"
#include "app/win_util.h"
#include "app/window.h"
#include "core/json/unicode.h"

namespace vorn::app {
namespace {

// Our own copies of the class and interface ids, so nothing depends on the
// import library that usually defines them.
constexpr GUID kFileOpenDialogClass = {
    0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
constexpr GUID kFileOpenDialogInterface = {
    0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
constexpr GUID kShellItemInterface = {
    0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

// Method slots: IUnknown's three, then the interface's own in declaration order.
constexpr int kRelease = 2;
constexpr int kShow = 3;            // IModalWindow
constexpr int kSetOptions = 9;      // IFileDialog
constexpr int kSetFolder = 12;
constexpr int kSetTitle = 17;
constexpr int kGetResult = 20;
constexpr int kGetDisplayName = 5;  // IShellItem

// Pick a file-system folder that exists, and leave the process's current
// folder alone (FOS_NOCHANGEDIR | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
// FOS_PATHMUSTEXIST). Set whole: the dialog's defaults are not wanted.
constexpr std::uintptr_t kDialogOptions = 0x868;
constexpr std::uintptr_t kFileSystemPath = 0x80058000;  // SIGDN_FILESYSPATH
constexpr std::size_t kMaxPathUnits = 32768;

constexpr std::string_view kDialogTitle = "병합할 D2R 모드 폴더 / .mpq / data 폴더를 선택하세요.";

}  // namespace

void* comMethod(void* object, int slot) {
  void** table = *static_cast<void***>(object);
  return table ? table[slot] : nullptr;
}

bool hresultFailed(int32_t result) { return result < 0; }

void releaseCOM(void* object) {
  if (object) comCall(object, kRelease);
}

ComObject shellItemFromPath(std::string_view path) {
  if (trimSpaceUnicode(path).empty() || !isDir(path)) return {};
  ComObject item;
  if (hresultFailed(::SHCreateItemFromParsingName(u16(path).c_str(), nullptr,
                                                  kShellItemInterface, item.out()))) {
    return {};
  }
  return item;
}

std::string browseFolder(std::string_view start) {
  // Declared in the order they are made, so they go in the reverse one:
  // the text, then the chosen item, then the dialog.
  ComObject dialog;
  if (hresultFailed(::CoCreateInstance(kFileOpenDialogClass, nullptr, CLSCTX_INPROC_SERVER,
                                       kFileOpenDialogInterface, dialog.out())) ||
      !dialog) {
    return {};
  }
  if (hresultFailed(comCall(dialog.get(), kSetOptions, kDialogOptions))) return {};
  const std::wstring title = u16(kDialogTitle);
  comCall(dialog.get(), kSetTitle, title.c_str());
  if (ComObject folder = shellItemFromPath(start)) {
    comCall(dialog.get(), kSetFolder, folder.get());
  }  // the dialog keeps its own reference

  // Cancelling is a failure result too.
  if (hresultFailed(comCall(dialog.get(), kShow, shell().mainWindow))) return {};
  ComObject chosen;
  if (hresultFailed(comCall(dialog.get(), kGetResult, chosen.out())) || !chosen) return {};
  CoTaskText text;
  if (hresultFailed(comCall(chosen.get(), kGetDisplayName, kFileSystemPath, text.out())) ||
      !text.get()) {
    return {};
  }
  std::size_t length = 0;
  while (length < kMaxPathUnits && text.get()[length] != L'\0') ++length;
  return u8(std::wstring_view(text.get(), length));
}

void onBrowse() {
  Shell& s = shell();
  // The button is disabled while busy; a click already queued still arrives.
  if (s.busy) return;
  // The dialog is modal and disables the window itself, so no busy state.
  const std::string start =
      browseStartFor(getText(s.targetEdit), [] { return detectBrowseStart(); });
  if (std::string chosen = browseFolder(start); !chosen.empty()) setText(s.targetEdit, chosen);
}

}  // namespace vorn::app
