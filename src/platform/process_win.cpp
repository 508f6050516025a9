// Windows backend of the child-process runner.
#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace platform {
namespace {

using vorn::fail;

// Process, thread and event handles: null when absent.
class KernelHandle {
 public:
  explicit KernelHandle(HANDLE h = nullptr) : h_(h) {}
  ~KernelHandle() {
    if (h_) ::CloseHandle(h_);
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Pipe ends and the null device, made by CreateFileW / CreateNamedPipeW:
// INVALID_HANDLE_VALUE when absent.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~FileHandle() { reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE h_;
};

// An argument that is not UTF-8 is passed as nothing rather than as
// something else.
std::wstring widen(std::string_view s) { return toUtf16Strict(s).value_or(std::wstring()); }

std::unexpected<vorn::Error> failLast(std::string_view op, std::string_view program) {
  const DWORD code = ::GetLastError();
  return fail(std::string(op) + " " + std::string(program) + ": " + systemErrorText(code),
              code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal except before a quote, where they are doubled.
void appendQuoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The child's standard output: the read end is ours (overlapped, so a read
// can wait with a deadline), the write end is inherited by the child.
// Anonymous pipes cannot do overlapped reads, hence a named one of our own.
Result<std::pair<HANDLE, HANDLE>> makeOutputPipe(std::string_view program) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\vorn-child-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter++);
  HANDLE read = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr);
  if (read == INVALID_HANDLE_VALUE) return failLast("pipe for", program);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write == INVALID_HANDLE_VALUE) {
    auto err = failLast("pipe for", program);
    ::CloseHandle(read);
    return err;
  }
  return std::pair{read, write};
}

}  // namespace

Result<std::string> runHidden(std::string_view program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  // A bare or relative name would be looked up in the current folder (and by
  // CreateProcessW's search in the program's own), where a planted copy may wait.
  if (!winpath::isAbs(program)) return fail("not a full path: " + std::string(program));
  const std::wstring wprogram = widen(program);
  std::wstring line;
  appendQuoted(line, wprogram);
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, widen(a));
  }

  auto pipe = makeOutputPipe(program);
  if (!pipe) return std::unexpected(pipe.error());
  FileHandle outRead(pipe->first), outWrite(pipe->second);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  FileHandle nullDevice(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      0, nullptr));
  if (!nullDevice.valid()) return failLast("null device for", program);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nullDevice.get();
  si.hStdOutput = outWrite.get();
  si.hStdError = nullDevice.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return failLast("start", program);
  }
  KernelHandle process(pi.hProcess), thread(pi.hThread);
  // Only the child may hold the write end now, so its exit ends the output.
  outWrite.reset();
  nullDevice.reset();

  const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(limit.count());
  auto remaining = [&]() -> DWORD {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : DWORD(deadline - now);
  };
  auto giveUp = [&] {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return fail(std::string(program) + " did not finish within " +
                std::to_string(limit.count()) + " ms and was ended");
  };

  // Read while the child runs: a full pipe would stop it for good.
  KernelHandle readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone.get()) {
    auto err = failLast("event for", program);
    ::TerminateProcess(process.get(), 1);
    return err;
  }
  std::string output;
  char buffer[16384];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = readDone.get();
    DWORD got = 0;
    bool ok = ::ReadFile(outRead.get(), buffer, sizeof buffer, &got, &ov) != 0;
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(readDone.get(), remaining()) != WAIT_OBJECT_0) {
        // The buffer and ov must outlive the read: wait for the cancel.
        ::CancelIoEx(outRead.get(), &ov);
        ::GetOverlappedResult(outRead.get(), &ov, &got, TRUE);
        return giveUp();
      }
      ok = ::GetOverlappedResult(outRead.get(), &ov, &got, FALSE) != 0;
      err = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    if (!ok) {
      if (err == ERROR_BROKEN_PIPE) break;  // every writer is gone
      ::TerminateProcess(process.get(), 1);
      ::SetLastError(err);
      return failLast("read the output of", program);
    }
    output.append(buffer, got);
  }

  if (::WaitForSingleObject(process.get(), remaining()) != WAIT_OBJECT_0) return giveUp();
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status)) return failLast("exit status of", program);
  if (status != 0) {
    return fail(std::string(program) + " exited with status " + std::to_string(status));
  }
  return output;
}

std::string consoleTextToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring w(std::size_t(n > 0 ? n : 0), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), int(bytes.size()), w.data(), n);
  return toUtf8(w);
}

}  // namespace platform
