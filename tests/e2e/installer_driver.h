// Drives the real installer as a player would: starts it, finds its window by
// class, works the controls by their IDs, and reads and answers the message
// boxes it opens. Everything goes through the window system, across processes.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Polls every 10 ms until done() holds or the time is up.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct Box {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
};

inline constexpr std::string_view kProgram = "VornArrowInstaller.exe";
inline constexpr std::string_view kStoppableProgram = "VornArrowInstallerStoppable.exe";

class Installer {
 public:
  // Starts <folder>\<program> with that folder as its own. A stopAt above 0
  // asks the test build of the installer to stop itself just before its
  // stopAt-th file-system change (VORN_TEST_STOP_AT).
  explicit Installer(std::string folder, std::string_view program = kProgram, long stopAt = 0);
  // Closes the window when it is idle; ends the process otherwise.
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // The main window once it is idle after start-up; null when the process
  // ends first or no window appears in time.
  HWND window();
  // The main window as soon as it shows, without waiting for anything.
  HWND shownWindow(std::chrono::milliseconds limit);
  // Start-up's message box, when it opens one before the window turns idle
  // (the offer to put back a cut-off operation); no box otherwise.
  Box startUpBox();
  bool running() const;
  // Waits for the process to end; false on time-out.
  bool waitExit(std::chrono::milliseconds limit);

  HWND control(int id);
  bool enabled(int id);
  void setText(int id, std::string_view text);
  std::string text(int id);
  // Posted like a real click (the installer may open a modal box in answer);
  // nothing happens when the button is disabled.
  void click(int id);
  bool checked(int id);
  void setChecked(int id, bool on);
  std::vector<std::string> lines(int listId);
  void select(int listId, int index);
  void postClose();

  // The next message box the installer opens (its own or ownerless).
  Box waitBox(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool boxOpen();
  // Presses a button of the box (IDOK, IDYES, IDNO) and waits until it closes.
  void answer(const Box& box, int button);
  // The busy state is over: the refresh button is enabled and no box is open.
  bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(120));

  // The test build only: from now on every file-system change of the program
  // waits, until releaseChanges (or the end of the process).
  void holdChanges();
  void releaseChanges();
  // How the window answers Windows asking whether the session may end
  // (WM_QUERYENDSESSION for a sign-out); nothing when it does not answer.
  std::optional<bool> endSessionAllowed();

  // Saves what the screen shows of the window as a 24-bit BMP file.
  bool screenshot(const std::string& path);

 private:
  std::string folder_;
  UniqueHandle process_;
  DWORD pid_ = 0;
  UniqueHandle hold_;
  HWND window_ = nullptr;
};

// A console program run to its end with its output captured.
struct ConsoleRun {
  bool started = false;
  bool finished = false;  // false: it ran past the limit and was ended
  DWORD exitCode = ~DWORD(0);
  std::string out, err;
};

// Starts program with args (each quoted as the C runtime splits a command
// line), no console window, standard input empty and both outputs read
// while it runs; waits up to limit for it to end.
ConsoleRun runConsole(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(120));

// Measures how long the window takes to answer a sent message, every 10 ms,
// from construction until stop(). The test names what the window is doing
// meanwhile (mark), so the longest answer says when it came.
class ResponsivenessProbe {
 public:
  explicit ResponsivenessProbe(HWND window, const char* phase = "");
  ~ResponsivenessProbe();
  // From now on answers count for phase (a text that outlives the probe).
  void mark(const char* phase) { phase_ = phase; }
  double stop();  // the longest answer in milliseconds
  int samples() const { return samples_; }
  // What was marked when the longest answer came; read after stop().
  const char* longestDuring() const { return longestPhase_; }

 private:
  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<const char*> phase_;
  double longest_ = 0;
  const char* longestPhase_ = "";
  std::atomic<int> samples_{0};
  HANDLE thread_ = nullptr;  // a Windows thread, waited for by stop()
};

}  // namespace e2e
