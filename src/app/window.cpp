#include "app/window.h"

#include "app/folder_picker.h"
#include "app/win_util.h"

#include <exception>

namespace vorn::app {

namespace {

constexpr std::string_view kWindowTitle = "Vorn 발광 화살표 MPQ 자동병합기 v1.1.1";

struct ControlSpec {
  std::string_view className;
  std::string_view text;
  DWORD style;
  int x, y, width, height;
  int id;
};

constexpr DWORD kPush = WS_TABSTOP;
constexpr DWORD kCheckBox = WS_TABSTOP | BS_AUTOCHECKBOX;

// The window's layout, in creation order. Fixed pixel positions: the window
// cannot be resized, and the classic controls keep their look without a
// manifest.
constexpr std::array<ControlSpec, 15> kOptionRows{{
    {"STATIC", "설치 원본: EXE 옆 data 자동 인식", 0, 20, 18, 850, 22, 0},
    {"STATIC", "대상 폴더", 0, 20, 50, 90, 22, 0},
    {"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 110, 46, 640, 28, kTargetEdit},
    {"BUTTON", "찾기", kPush, 760, 46, 120, 28, kBrowseButton},
    {"STATIC", "전역 옵션 (기반 D2RMM과 동일, 기본값 모두 ON)", 0, 20, 88, 920, 24, 0},
    {"BUTTON", "(액트1) 지하 묘지 2층 WP → 3층", kCheckBox, 32, 116, 900, 22, 1101},
    {"STATIC",
     "지하 묘지 2층 웨이포인트 위에서 3층 진행방향을 발광 화살표로 표시합니다.\r\n"
     "(설계 출처: Vorn 발광 화살표 · RodoVedez 경로 배치)",
     0, 54, 139, 880, 34, 0},
    {"BUTTON", "(액트3) 증오의 사원 2층 WP → 메피스토 (3층)", kCheckBox, 32, 177, 900, 22, 1102},
    {"STATIC",
     "증오의 사원 2층 웨이포인트 위에서 메피스토(3층) 진행방향을 발광 화살표로 표시합니다.\r\n"
     "(설계 출처: Vorn 발광 화살표 · RodoVedez 경로 배치)",
     0, 54, 200, 880, 34, 0},
    {"BUTTON", "(액트4) 불길의 강 (통과방향)", kCheckBox, 32, 238, 900, 22, 1103},
    {"STATIC",
     "불길의 강 통과 진행방향을 발광 화살표로 표시합니다.\r\n"
     "(설계 출처: Vorn 발광 화살표 · RodoVedez 다리 경로)",
     0, 54, 261, 880, 34, 0},
    {"BUTTON", "(액트5) 고통의 전당 WP → 보트의 전당", kCheckBox, 32, 299, 900, 22, 1104},
    {"STATIC",
     "고통의 전당 웨이포인트에서 보트의 전당 진행방향을 발광 화살표로 표시하며,\r\n"
     "원 경로 사이에 중간 화살표를 추가합니다.",
     0, 54, 322, 880, 34, 0},
    {"BUTTON", "(액트5) 세계석 성채 2층 WP → 3층", kCheckBox, 32, 360, 900, 22, 1105},
    {"STATIC",
     "세계석 성채 2층 웨이포인트 위에서 3층 진행방향을 발광 화살표로 표시합니다.\r\n"
     "(설계 출처: Vorn 발광 화살표 · RodoVedez 경로 배치)",
     0, 54, 383, 880, 34, 0},
}};

constexpr std::array<ControlSpec, 3> kCommandRow{{
    {"STATIC",
     "OFF로 재설치하면 해당 기능의 Vorn 소유 화살표만 정리합니다. 다른 모드가 추가한 엔티티와 "
     "계약 밖 데이터는 유지합니다.",
     0, 32, 421, 902, 34, 0},
    {"BUTTON", "검사", kPush, 20, 468, 120, 32, kCheckButton},
    {"BUTTON", "설치", kPush, 150, 468, 120, 32, kInstallButton},
}};

constexpr std::array<ControlSpec, 8> kListRows{{
    {"STATIC",
     "※ [검사]는 EXE 옆 설치 원본만 확인합니다.\r\n"
     "   대상 폴더와 현재 전역옵션은 [설치] 시 검사·적용합니다.",
     0, 292, 464, 650, 42, 0},
    {"STATIC", "검사 / 설치 결과", 0, 20, 518, 200, 22, 0},
    {"LISTBOX", "", WS_VSCROLL | WS_BORDER, 20, 542, 922, 125, kLogList},
    {"STATIC", "백업 목록", 0, 20, 687, 120, 22, 0},
    {"LISTBOX", "", WS_VSCROLL | WS_BORDER | LBS_NOTIFY, 20, 711, 922, 82, kBackupList},
    {"BUTTON", "백업 새로고침", kPush, 20, 811, 150, 32, kRefreshButton},
    {"BUTTON", "선택 백업 복구", kPush, 180, 811, 150, 32, kRestoreButton},
    {"STATIC",
     "공유 JSON은 현재 대상 기준으로 스마트 병합합니다.\r\n"
     "설치 전 영향 파일을 자동 백업하며, 복구 전에는 BeforeRestore 백업을 다시 만듭니다.",
     0, 350, 807, 592, 48, 0},
}};

HWND createControl(const ControlSpec& c) {
  Shell& s = shell();
  HWND h = CreateWindowExW(0, u16(c.className).c_str(), u16(c.text).c_str(),
                           c.style | WS_CHILD | WS_VISIBLE, c.x, c.y, c.width, c.height,
                           s.mainWindow, reinterpret_cast<HMENU>(INT_PTR(c.id)), nullptr,
                           nullptr);
  if (h && s.uiFont) SendMessageW(h, WM_SETFONT, WPARAM(s.uiFont), 1);
  return h;
}

template <std::size_t N>
void createControls(const std::array<ControlSpec, N>& rows) {
  Shell& s = shell();
  for (const auto& c : rows) {
    HWND h = createControl(c);
    switch (c.id) {
      case kTargetEdit: s.targetEdit = h; break;
      case kBrowseButton: s.browseButton = h; break;
      case kCheckButton: s.checkButton = h; break;
      case kInstallButton: s.installButton = h; break;
      case kLogList: s.logList = h; break;
      case kBackupList: s.backupList = h; break;
      case kRefreshButton: s.refreshButton = h; break;
      case kRestoreButton: s.restoreButton = h; break;
      default:
        if (c.id >= kFirstOptionBox && c.id < kFirstOptionBox + 5) {
          s.optionBoxes[std::size_t(c.id - kFirstOptionBox)] = h;
        }
    }
  }
}

// The first line of both refusals, so a player who meets one recognises the
// other.
constexpr std::string_view kChangingTarget = "설치 또는 복구가 진행 중입니다.";

void onClose(HWND window) {
  // Cutting an install or a restore off halfway leaves the target with some
  // files new and some old, and skips the rollback that would repair it.
  if (shell().changingTarget) {
    msgbox(std::string(kChangingTarget) +
               "\n지금 닫으면 대상 폴더가 일부만 바뀐 상태로 남을 수 있습니다.\n"
               "작업이 끝난 뒤 다시 닫아 주세요.",
           kAppTitle, MB_ICONWARNING | MB_OK);
    return;
  }
  DestroyWindow(window);
}

// An exception that escaped a command or a reaction. Whatever it cut short is
// reported as a failure; with no worker on its way, nothing else would end
// the busy state, so it ends here.
void reactToWindowFault(std::exception_ptr error) noexcept {
  const bool workerRunning = shell().awaitingResult;
  try {
    if (!workerRunning) setChangingTarget(false);
    reportFailure(exceptionResult("", error, FailedAt::Work), !workerRunning);
  } catch (...) {
    // Not even the report could be made: at least the commands work again.
    if (!workerRunning) setBusy(false);
  }
}

LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      onClose(window);
      return 0;
    case WM_QUERYENDSESSION:
      // Held back like a close; the reason was given to Windows when the
      // change began (setChangingTarget).
      return shell().changingTarget ? FALSE : TRUE;
    case WM_COMMAND:
      // Only button clicks: list selection and edit-change notifications
      // carry a non-zero code.
      if (HIWORD(wParam) != 0) return 0;
      switch (LOWORD(wParam)) {
        case kBrowseButton: onBrowse(); break;
        case kCheckButton: onCheck(); break;
        case kInstallButton: onInstall(); break;
        case kRefreshButton: onRefreshBackups(); break;
        case kRestoreButton: onRestore(); break;
        default: break;
      }
      return 0;
    case msgAsyncResult: {
      auto result = shell().slot->takeResult();
      if (result) shell().awaitingResult = false;
      onAsyncResult(std::move(result));
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // An exception must not unwind into the system's code that called us: it
  // would end the program, and an install with it.
  try {
    LRESULT result = handleMessage(window, message, wParam, lParam);
    flushLog();
    return result;
  } catch (...) {
    reactToWindowFault(std::current_exception());
    try {
      flushLog();
    } catch (...) {
      // The lines are lost; the window goes on.
    }
    return 0;
  }
}

}  // namespace

Shell& shell() {
  static Shell s;
  return s;
}

std::string getText(HWND handle) {
  int n = GetWindowTextLengthW(handle);
  std::wstring buffer(std::size_t(n) + 1, L'\0');
  int got = GetWindowTextW(handle, buffer.data(), n + 1);
  buffer.resize(std::size_t(got > 0 ? got : 0));
  return u8(buffer);
}

void setText(HWND handle, std::string_view text) { SetWindowTextW(handle, u16(text).c_str()); }

void logLine(std::string_view text) {
  Shell& s = shell();
  if (!s.logList) return;
  s.pendingLog.emplace_back(text);
}

void fillList(HWND list, const std::vector<std::string>& lines, bool clearFirst) {
  if (!list) return;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  if (clearFirst) SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const auto& line : lines) SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u16(line).c_str()));
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void logLines(const std::vector<std::string>& lines) {
  Shell& s = shell();
  if (!s.logList) return;
  s.pendingLog.insert(s.pendingLog.end(), lines.begin(), lines.end());
}

// Every change of a shown list box costs the window thread a redraw of its
// scroll bar at least, so a reaction's lines go in together: one line alone,
// several in one redraw.
void flushLog() {
  Shell& s = shell();
  if (s.pendingLog.empty()) return;
  std::vector<std::string> lines = std::move(s.pendingLog);
  s.pendingLog.clear();
  if (lines.size() > 1) {
    fillList(s.logList, lines, false);
  } else {
    SendMessageW(s.logList, LB_ADDSTRING, 0, LPARAM(u16(lines.front()).c_str()));
  }
}

void resetLog() {
  shell().pendingLog.clear();
  SendMessageW(shell().logList, LB_RESETCONTENT, 0, 0);
}

int msgbox(std::string_view text, std::string_view caption, UINT flags) {
  // The box shows over the log as it stands.
  flushLog();
  return MessageBoxW(shell().mainWindow, u16(text).c_str(), u16(caption).c_str(), flags);
}

void enable(HWND handle, bool on) { EnableWindow(handle, on ? TRUE : FALSE); }

void setChecked(HWND handle) { SendMessageW(handle, BM_SETCHECK, BST_CHECKED, 0); }

bool isChecked(HWND handle) { return SendMessageW(handle, BM_GETCHECK, 0, 0) == BST_CHECKED; }

InstallOptions currentInstallOptions() {
  const auto& b = shell().optionBoxes;
  InstallOptions o;
  o.Act1CatacombsWaypoint = isChecked(b[0]);
  o.Act3Durance = isChecked(b[1]);
  o.Act4RiverOfFlame = isChecked(b[2]);
  o.Act5HallsOfPain = isChecked(b[3]);
  o.Act5WorldstoneKeep = isChecked(b[4]);
  return o;
}

void setBusy(bool on) {
  Shell& s = shell();
  s.busy = on;
  for (HWND h : {s.targetEdit, s.browseButton, s.checkButton, s.refreshButton, s.restoreButton}) {
    enable(h, !on);
  }
  for (HWND h : s.optionBoxes) enable(h, !on);
  // The only place besides start-up that decides the Install button: a Check
  // shows on it when its reaction ends the busy state.
  enable(s.installButton, !on && s.checkedFingerprint != nullptr);
}

void setChangingTarget(bool on) {
  Shell& s = shell();
  if (s.changingTarget == on) return;
  s.changingTarget = on;
  // Shown by Windows beside the program when a shutdown or a sign-out waits
  // for it. The results are not checked: without a reason Windows still
  // waits, only without saying why.
  if (on) {
    ShutdownBlockReasonCreate(
        s.mainWindow,
        u16(std::string(kChangingTarget) + " 끝날 때까지 기다려 주세요.").c_str());
  } else {
    ShutdownBlockReasonDestroy(s.mainWindow);
  }
}

bool registerWindowClass(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kWindowClass;
  return RegisterClassW(&wc) != 0;
}

bool createMainWindow(HINSTANCE instance) {
  Shell& s = shell();
  // No sizing border and no maximise box: the layout is in fixed pixels.
  s.mainWindow = CreateWindowExW(0, kWindowClass, u16(kWindowTitle).c_str(),
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 980, 940, nullptr, nullptr,
                                 instance, nullptr);
  if (!s.mainWindow) return false;

  createControls(kOptionRows);
  for (HWND box : s.optionBoxes) setChecked(box);
  createControls(kCommandRow);
  enable(s.installButton, false);
  createControls(kListRows);
  return true;
}

void startOperation(std::string_view op, WorkerBody body) {
  Shell& s = shell();
  // Set first: a thread that cannot start hands its failure back through
  // the slot as well.
  s.awaitingResult = true;
  // The worker holds its own reference to the slot; it never sees the window.
  startWorkerThread(s.slot, op, std::move(body), platform::startDetachedThread, s.exeDir);
}

void startWorker(std::string_view op, std::function<asyncResult()> job) {
  startOperation(op, [job = std::move(job)](const Deliver& deliver) { deliver(job()); });
}

}  // namespace vorn::app
