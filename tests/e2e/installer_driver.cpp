#include "e2e/installer_driver.h"

#include <cstdio>

#include "app/test_stop_hook.h"
#include "platform/thread.h"
#include "platform/utf16.h"

namespace e2e {

using platform::toUtf16;
using platform::toUtf8;

namespace {

constexpr wchar_t kWindowClass[] = L"VornArrowRodoVedezWindow";
constexpr wchar_t kBoxClass[] = L"#32770";
// The static control that holds a message box's text.
constexpr int kBoxTextId = 0xFFFF;

std::string windowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring buffer(std::size_t(n) + 1, L'\0');
  int got = GetWindowTextW(h, buffer.data(), n + 1);
  buffer.resize(std::size_t(got > 0 ? got : 0));
  return toUtf8(buffer);
}

struct Found {
  DWORD pid;
  const wchar_t* className;
  HWND hwnd = nullptr;
};

BOOL CALLBACK findWindowOf(HWND h, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (pid == f->pid && IsWindowVisible(h) && wcscmp(cls, f->className) == 0) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

HWND topWindow(DWORD pid, const wchar_t* className) {
  Found f{pid, className};
  EnumWindows(findWindowOf, reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

struct DcReleaser {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
struct BitmapDeleter {
  void operator()(HBITMAP b) const { DeleteObject(b); }
};

}  // namespace

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

Installer::Installer(std::string folder, std::string_view program, long stopAt)
    : folder_(std::move(folder)) {
  std::wstring exe = toUtf16(folder_ + "\\" + std::string(program));
  // The child inherits the variable; it is taken back at once so that later
  // starts run to the end.
  struct StopAt {
    explicit StopAt(long n) {
      if (n > 0) SetEnvironmentVariableW(L"VORN_TEST_STOP_AT", std::to_wstring(n).c_str());
    }
    ~StopAt() { SetEnvironmentVariableW(L"VORN_TEST_STOP_AT", nullptr); }
  } stop(stopAt);
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Wine now and then refuses to start a program copied a moment ago
  // (ERROR_INTERNAL_ERROR); a second attempt starts it.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt) Sleep(200);
    started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             toUtf16(folder_).c_str(), &si, &pi) != FALSE;
    if (!started) {
      std::fprintf(stderr, "cannot start %s: error %lu\n", toUtf8(exe).c_str(), GetLastError());
    }
  }
  if (!started) return;
  CloseHandle(pi.hThread);
  process_.reset(pi.hProcess);
  pid_ = pi.dwProcessId;
}

Installer::~Installer() {
  if (!running()) return;
  // Held changes would keep a close refused; nothing of the run is needed.
  if (window_ && !hold_ && IsWindow(window_) && !boxOpen()) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    if (waitExit(std::chrono::seconds(10))) return;
  }
  TerminateProcess(process_.get(), 1);
  WaitForSingleObject(process_.get(), 10000);
}

bool Installer::running() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool Installer::waitExit(std::chrono::milliseconds limit) {
  return !process_ || WaitForSingleObject(process_.get(), DWORD(limit.count())) == WAIT_OBJECT_0;
}

HWND Installer::shownWindow(std::chrono::milliseconds limit) {
  HWND found = nullptr;
  waitFor([&] { return (found = topWindow(pid_, kWindowClass)) != nullptr || !running(); },
          limit);
  return found;
}

HWND Installer::window() {
  if (window_ && IsWindow(window_)) return window_;
  // The first window of a fresh Wine prefix waits for Wine to list the
  // system's fonts, which takes a minute or more.
  waitFor([&] { return (window_ = topWindow(pid_, kWindowClass)) != nullptr || !running(); },
          std::chrono::seconds(300));
  // The start-up listing keeps the commands disabled; a player waits for its
  // line. (The commands are enabled for a moment before it starts.)
  if (window_) {
    waitFor([&] { return !lines(1005).empty() || !running(); }, std::chrono::seconds(60));
    waitIdle();
  }
  return window_;
}

Box Installer::startUpBox() {
  window_ = shownWindow(std::chrono::seconds(300));
  if (!window_) return {};
  // Either the box opens or, without one, the start-up listing writes its line.
  waitFor([&] { return boxOpen() || !lines(1005).empty() || !running(); },
          std::chrono::seconds(60));
  if (!boxOpen()) return {};
  return waitBox(std::chrono::seconds(5));
}

HWND Installer::control(int id) { return GetDlgItem(window(), id); }

bool Installer::enabled(int id) { return IsWindowEnabled(control(id)) != FALSE; }

void Installer::setText(int id, std::string_view text) {
  SendMessageW(control(id), WM_SETTEXT, 0, LPARAM(toUtf16(text).c_str()));
}

std::string Installer::text(int id) { return windowText(control(id)); }

void Installer::click(int id) {
  // What a button sends its parent when clicked. Wine's BM_CLICK needs mouse
  // capture, which a window in the background does not get; a disabled
  // button takes no click, so none is sent for it.
  HWND button = control(id);
  if (!IsWindowEnabled(button)) return;
  PostMessageW(window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button));
}

bool Installer::checked(int id) {
  return SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Installer::setChecked(int id, bool on) {
  SendMessageW(control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::vector<std::string> Installer::lines(int listId) {
  HWND list = control(listId);
  auto count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    auto len = int(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0));
    std::wstring buffer(std::size_t(len > 0 ? len : 0) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(buffer.data()));
    buffer.resize(wcslen(buffer.c_str()));
    out.push_back(toUtf8(buffer));
  }
  return out;
}

void Installer::select(int listId, int index) {
  SendMessageW(control(listId), LB_SETCURSEL, WPARAM(index), 0);
}

void Installer::postClose() { PostMessageW(window(), WM_CLOSE, 0, 0); }

bool Installer::boxOpen() { return topWindow(pid_, kBoxClass) != nullptr; }

Box Installer::waitBox(std::chrono::milliseconds limit) {
  Box box;
  waitFor([&] { return (box.hwnd = topWindow(pid_, kBoxClass)) != nullptr || !running(); },
          limit);
  if (!box.hwnd) return box;
  box.caption = windowText(box.hwnd);
  // The text control is filled while the box is set up; wait for it.
  waitFor([&] { return !(box.text = windowText(GetDlgItem(box.hwnd, kBoxTextId))).empty(); },
          std::chrono::seconds(5));
  return box;
}

void Installer::answer(const Box& box, int button) {
  PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  waitFor([&] { return !IsWindow(box.hwnd); }, std::chrono::seconds(30));
}

bool Installer::waitIdle(std::chrono::milliseconds limit) {
  return waitFor(
      [&] {
        // A reaction may end the busy state and start the next operation in
        // one go; a sent message is answered only once the window thread is
        // back in a message loop, so the state read after it is not a
        // moment inside a reaction.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
        return enabled(1007) && !boxOpen();
      },
      limit);
}

void Installer::holdChanges() {
  const std::wstring name = vorn::app::kTestHoldEventPrefix + std::to_wstring(pid_);
  hold_.reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

void Installer::releaseChanges() {
  if (hold_) SetEvent(hold_.get());
  hold_.reset();
}

std::optional<bool> Installer::endSessionAllowed() {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                           &answer)) {
    return std::nullopt;
  }
  return answer != FALSE;
}

bool Installer::screenshot(const std::string& path) {
  RECT r{};
  if (!GetWindowRect(window(), &r)) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> screen(GetDC(nullptr));
  std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter> memory(CreateCompatibleDC(screen.get()));
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter> bitmap(
      CreateCompatibleBitmap(screen.get(), w, h));
  if (!screen || !memory || !bitmap) return false;
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
  SelectObject(memory.get(), old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = DWORD((w * 3 + 3) & ~3);
  std::string pixels(std::size_t(stride) * std::size_t(h), '\0');
  if (!GetDIBits(memory.get(), bitmap.get(), 0, UINT(h), pixels.data(),
                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
    return false;
  }
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = DWORD(file.bfOffBits + pixels.size());
  FILE* out = _wfopen(toUtf16(path).c_str(), L"wb");
  if (!out) return false;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&info, sizeof info, 1, out);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  return std::fclose(out) == 0;
}

ResponsivenessProbe::ResponsivenessProbe(HWND window, const char* phase)
    : window_(window), phase_(phase) {
  // A Windows thread waited for with WaitForSingleObject, as the installer's
  // own are: the threads runtime's join has reported false deadlocks under
  // load. Only it writes the figures until stop() has waited for it.
  thread_ = CreateThread(
      nullptr, 0,
      [](void* param) -> DWORD {
        auto* self = static_cast<ResponsivenessProbe*>(param);
        while (!self->stop_) {
          const char* phase = self->phase_;
          auto start = std::chrono::steady_clock::now();
          DWORD_PTR ignored = 0;
          SendMessageTimeoutW(self->window_, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
          auto end = std::chrono::steady_clock::now();
          double ms = std::chrono::duration<double, std::milli>(end - start).count();
          if (ms > self->longest_) {
            self->longest_ = ms;
            self->longestPhase_ = phase;
          }
          ++self->samples_;
          Sleep(10);
        }
        return 0;
      },
      this, 0, nullptr);
}

ResponsivenessProbe::~ResponsivenessProbe() { stop(); }

double ResponsivenessProbe::stop() {
  stop_ = true;
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  return longest_;
}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal unless they run into a quote.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote each backslash is doubled and the quote escaped.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Doubled before the closing quote too.
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Reads the pipe until every writer has closed it.
void drain(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

ConsoleRun runConsole(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) {
  ConsoleRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  UniqueHandle outR(outRead), outW(outWrite);
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
  UniqueHandle errR(errRead), errW(errWrite);
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) {
    (void)input.release();
    return run;
  }
  // Only the child's ends may be inherited, or the reads below never see
  // the end of the output.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  const std::wstring exe = toUtf16(program);
  std::wstring commandLine = quoteArgument(exe);
  for (const auto& a : args) commandLine += L" " + quoteArgument(toUtf16(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input.get();
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", program.c_str(), GetLastError());
    return run;
  }
  run.started = true;
  CloseHandle(pi.hThread);
  UniqueHandle process(pi.hProcess);
  outW.reset();
  errW.reset();
  input.reset();

  // Both outputs are read while the program runs, or a full pipe stops it.
  // In this order, should a thread not start, the waiting ends the program
  // before the reads wait for its end.
  const std::function<void()> tasks[] = {
      [&] {
        run.finished = WaitForSingleObject(process.get(), DWORD(limit.count())) == WAIT_OBJECT_0;
        if (!run.finished) {
          TerminateProcess(process.get(), 1);
          WaitForSingleObject(process.get(), 10000);
        }
      },
      [&] { drain(outRead, run.out); },
      [&] { drain(errRead, run.err); },
  };
  std::atomic<size_t> next{0};
  platform::runSideBySide(2, [&] {
    for (size_t i; (i = next.fetch_add(1)) < std::size(tasks);) tasks[i]();
  });
  GetExitCodeProcess(process.get(), &run.exitCode);
  return run;
}

}  // namespace e2e
