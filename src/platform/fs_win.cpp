// Windows backend of the platform layer. Paths arrive as UTF-8, become
// UTF-16 right before each ...W call, and go to the file system in the
// \\?\ form so that folders nested past MAX_PATH still work. Messages name
// the path exactly as the caller wrote it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "platform/fault_internal.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/utf16.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

#ifdef VORN_COUNT_DISK_FLUSHES
// Test build only. The fault seam sees a flush being asked for, not the call
// that does it; counting at the call itself lets a test see a flush that
// never reaches the disk. The macro leaves the call sites below as they ship.
#include <atomic>

#include "platform/disk_flush_count.h"

namespace {
std::atomic<uint64_t> gDiskFlushes{0};
BOOL countedFlushFileBuffers(HANDLE h) {
  ++gDiskFlushes;
  return FlushFileBuffers(h);
}
}  // namespace

uint64_t platform::diskFlushCount() { return gDiskFlushes; }

#define FlushFileBuffers countedFlushFileBuffers
#endif

namespace platform {
namespace {

using vorn::Error;

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  FileHandle(FileHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closing is where a cached write may finally fail, so writers ask.
  bool close() {
    BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (valid()) ::FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

class LocalMem {
 public:
  LocalMem() = default;
  ~LocalMem() {
    if (p_) ::LocalFree(p_);
  }
  LocalMem(const LocalMem&) = delete;
  LocalMem& operator=(const LocalMem&) = delete;
  wchar_t** out() { return &p_; }
  const wchar_t* get() const { return p_; }

 private:
  wchar_t* p_ = nullptr;
};

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

Error winError(std::string_view op, std::string_view path, DWORD code) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += systemErrorText(code);
  return Error{std::move(msg), isNotFound(code)};
}

std::unexpected<Error> failWin(std::string_view op, std::string_view path, DWORD code) {
  return std::unexpected(winError(op, path, code));
}

std::unexpected<Error> failLast(std::string_view op, std::string_view path) {
  return failWin(op, path, ::GetLastError());
}

// A file still held by another program after the retries: the message names
// the holders, so the player knows what to close.
std::unexpected<Error> failHeld(std::string_view op, std::string_view path, DWORD code,
                                const std::wstring& held) {
  Error e = winError(op, path, code);
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) e.message += detail::heldBy(held);
  return std::unexpected(std::move(e));
}

// Virus scanners, the search indexer and the running game open a fresh file
// for a moment without sharing it. An install, and above all its rollback,
// waits that out instead of failing on it; a file held for good still fails
// after a short while.
constexpr ULONGLONG kInUseWaitMs = 1500;

enum class Waits {
  ForHolders,
  // Also for a name whose file was deleted while someone (a scanner that
  // opened it with FILE_SHARE_DELETE) still has it open: until they close
  // it, the name refuses a rename onto it and a removal with "access
  // denied", not with a sharing violation.
  ForHoldersAndPendingDelete,
};

bool mayPass(DWORD code, Waits waits) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         (waits == Waits::ForHoldersAndPendingDelete && code == ERROR_ACCESS_DENIED);
}

// attempt returns true on success and leaves GetLastError() set otherwise.
// Returns ERROR_SUCCESS or the code of the last failure.
template <class Attempt>
DWORD retryWhileHeld(Waits waits, Attempt&& attempt) {
  const ULONGLONG start = ::GetTickCount64();
  DWORD pause = 10;
  for (;;) {
    if (attempt()) return ERROR_SUCCESS;
    const DWORD err = ::GetLastError();
    const ULONGLONG spent = ::GetTickCount64() - start;
    if (!mayPass(err, waits) || spent >= kInUseWaitMs) return err;
    ::Sleep(DWORD(std::min<ULONGLONG>(pause, kInUseWaitMs - spent)));
    pause = std::min<DWORD>(pause * 2, 100);
  }
}

// Strict conversion: a lossy one could name a different file than the one
// the caller meant, and so could a NUL, where every call would stop reading
// ("a.json\0.tmp" would open a.json).
// `shown` is the caller's path, named in the error.
Result<std::wstring> widen(std::string_view op, std::string_view s, std::string_view shown) {
  if (s.find('\0') != std::string_view::npos) return failWin(op, shown, ERROR_INVALID_NAME);
  auto w = toUtf16Strict(s);
  if (!w) return failWin(op, shown, ERROR_NO_UNICODE_TRANSLATION);
  return std::move(*w);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "\\?\C:\x" and "C:\x" name one place, so they must read alike wherever
// absolute paths are compared; the long-path form is added back for each
// call. Other device paths ("\\?\Volume{...}") have no plain spelling.
std::string withoutLongPrefix(std::string p) {
  if (startsWith(p, "\\\\?\\UNC\\")) return "\\\\" + p.substr(8);
  // Cleaned, so the separator after "C:" is a backslash; "\\?\C:" alone is
  // the volume, not a folder, and stays.
  if (startsWith(p, "\\\\?\\") && p.size() > 6 && p[5] == ':' && p[6] == '\\' &&
      ((p[4] >= 'A' && p[4] <= 'Z') || (p[4] >= 'a' && p[4] <= 'z'))) {
    return p.substr(4);
  }
  return p;
}

Result<std::string> absoluteUtf8(std::string_view op, std::string_view path,
                                 std::string_view shown) {
  if (path.find('\0') != std::string_view::npos) return failWin(op, shown, ERROR_INVALID_NAME);
  if (winpath::isAbs(path)) return withoutLongPrefix(winpath::clean(path));
  auto w = widen(op, path.empty() ? std::string_view(".") : path, shown);
  if (!w) return std::unexpected(w.error());
  DWORD need = ::GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
  if (need == 0) return failLast(op, shown);
  std::wstring full(need, L'\0');
  DWORD got = ::GetFullPathNameW(w->c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return failLast(op, shown);
  full.resize(got);
  return winpath::clean(toUtf8(full));
}

// The form handed to the file system: absolute, cleaned, and prefixed with
// \\?\ (or \\?\UNC\) so that neither MAX_PATH nor the Win32 name rewriting
// applies.
// `shown` is what an error names (a rename names both of its paths).
Result<std::wstring> systemPath(std::string_view op, std::string_view path, std::string_view shown) {
  // Made absolute, "" would name the current folder; POSIX finds nothing
  // there, and neither do we.
  if (path.empty()) return failWin(op, shown, ERROR_PATH_NOT_FOUND);
  auto abs = absoluteUtf8(op, path, shown);
  if (!abs) return std::unexpected(abs.error());
  std::string p = std::move(*abs);
  if (startsWith(p, "\\\\?\\") || startsWith(p, "\\\\.\\")) {
    // Already a device path.
  } else if (startsWith(p, "\\\\")) {
    p = "\\\\?\\UNC\\" + p.substr(2);
  } else {
    p = "\\\\?\\" + p;
  }
  return widen(op, p, shown);
}

Result<std::wstring> systemPath(std::string_view op, std::string_view path) {
  return systemPath(op, path, path);
}

FileStatus fromAttributes(DWORD attrs, DWORD sizeHigh, DWORD sizeLow, bool isLstat) {
  FileStatus fs;
  const bool link = isLstat && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  const bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  fs.isLink = link;
  fs.isDir = dir && !link;
  fs.isRegular = !dir && !link && !(attrs & FILE_ATTRIBUTE_DEVICE);
  fs.size = int64_t((uint64_t(sizeHigh) << 32) | sizeLow);
  return fs;
}

Result<FileStatus> statImpl(std::string_view op, std::string_view path, bool follow) {
  auto w = systemPath(op, path);
  if (!w) return std::unexpected(w.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) {
    return failLast(op, path);
  }
  if (!follow || !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fromAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, !follow);
  }
  // The attribute query describes the link itself; opening the path lets the
  // system follow it to what it points at.
  FileHandle h(::CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return failLast(op, path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return failLast(op, path);
  return fromAttributes(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, false);
}

// `shown` is the caller's spelling of p; a parent that fails is named as
// derived.
Status mkdirAll(const std::string& p, std::string_view shown) {
  auto w = systemPath("mkdir", p, shown);
  if (!w) return std::unexpected(w.error());
  DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return failWin("mkdir", shown, ERROR_ALREADY_EXISTS);
  }
  if (::CreateDirectoryW(w->c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    std::string parent = winpath::dir(p);
    if (parent == p) return failWin("mkdir", shown, err);
    if (auto r = mkdirAll(parent, parent); !r) return r;
    if (::CreateDirectoryW(w->c_str(), nullptr)) return {};
    err = ::GetLastError();
  }
  // Someone else may have made it meanwhile; a folder is all we asked for.
  if (err == ERROR_ALREADY_EXISTS) {
    attrs = ::GetFileAttributesW(w->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return failWin("mkdir", shown, err);
}

}  // namespace

std::string systemErrorText(unsigned long code) {
  LocalMem buf;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(buf.out()), 0, nullptr);
  if (n == 0 || !buf.get()) return "Windows error " + std::to_string(code);
  std::wstring_view text(buf.get(), n);
  // FormatMessage ends its sentences with CR LF (some with a space first).
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return toUtf8(text);
}

Result<FileStatus> stat(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  return statImpl("stat", path, true);
}

Result<FileStatus> lstat(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  return statImpl("lstat", path, false);
}

namespace {

Result<FileHandle> openFile(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags) {
  auto w = systemPath("open", path);
  if (!w) return std::unexpected(w.error());
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD err = retryWhileHeld(Waits::ForHolders, [&] {
    h = ::CreateFileW(w->c_str(), access, share, nullptr, disposition, flags, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (err != ERROR_SUCCESS) return failHeld("open", path, err, *w);
  return FileHandle(h);
}

Result<FileHandle> openForReading(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Read, path)) return std::unexpected(*e);
  return openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

// Creates or truncates.
Result<FileHandle> openForWriting(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Write, path)) return std::unexpected(*e);
  return openFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

Status writeAll(const FileHandle& h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h.get(), data.data(), chunk, &written, nullptr)) return failLast("write", path);
    data.remove_prefix(written);
  }
  return {};
}

// A flush fault comes after the data went in, as a real one would: the file
// stays behind, written but not known to be on the disk.
Status flushAndClose(FileHandle& h, std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Flush, path)) return std::unexpected(*e);
  if (!detail::skipDiskFlush() && !::FlushFileBuffers(h.get())) return failLast("flush", path);
  if (!h.close()) return failLast("close", path);
  return {};
}

Status writeWhole(std::string_view path, std::string_view data, bool flush) {
  auto h = openForWriting(path);
  if (!h) return std::unexpected(h.error());
  if (auto r = writeAll(*h, data, path); !r) return r;
  if (flush) return flushAndClose(*h, path);
  if (!h->close()) return failLast("close", path);
  return {};
}

}  // namespace

Result<FileDigest> hashFile(std::string_view path) {
  auto h = openForReading(path);
  if (!h) return std::unexpected(h.error());
  // On the stack, which stays in the cache, instead of fresh memory for each
  // file: a listing hashes thousands of small copies, and a fresh block costs
  // a map, an unmap and page faults every time. Not thread_local: the
  // listing's threads come and go, and per-thread objects with destructors
  // go through the threads runtime we keep out of the program's threads.
  constexpr DWORD kChunk = 64 * 1024;
  char buf[kChunk];
  Sha256 hash;
  FileDigest out;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h->get(), buf, kChunk, &got, nullptr)) return failLast("read", path);
    if (got == 0) break;
    hash.update(std::string_view(buf, got));
    out.size += got;
  }
  out.digest = hash.finish();
  return out;
}

Result<std::string> readFile(std::string_view path) {
  auto opened = openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  FileHandle& h = *opened;
  LARGE_INTEGER size{};
  const size_t expected =
      ::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 ? size_t(size.QuadPart) : 0;
  // Read straight into the string, without zero-filling it first (see the
  // POSIX twin); one byte more than expected lets the end show in one pass.
  std::string data;
  size_t len = 0;
  DWORD failed = 0;
  bool atEnd = false;
  for (size_t cap = expected + 1; !atEnd && failed == 0; cap = std::max(cap * 2, size_t(65536))) {
    data.resize_and_overwrite(cap, [&](char* p, size_t n) {
      while (len < n) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<size_t>(n - len, 1u << 30));
        if (!::ReadFile(h.get(), p + len, want, &got, nullptr)) {
          failed = ::GetLastError();
          break;
        }
        if (got == 0) {
          atEnd = true;
          break;
        }
        len += got;
      }
      return len;
    });
  }
  if (failed != 0) return failWin("read", path, failed);
  return data;
}

Status writeFile(std::string_view path, std::string_view data) {
  return writeWhole(path, data, false);
}

Status writeFileFlushed(std::string_view path, std::string_view data) {
  return writeWhole(path, data, true);
}

Status copyFileFlushed(std::string_view from, std::string_view to) {
  // from first: a source that cannot be read leaves to as it was.
  auto in = openForReading(from);
  if (!in) return std::unexpected(in.error());
  auto out = openForWriting(to);
  if (!out) return std::unexpected(out.error());
  // Payload files run to tens of MB; one buffer carries them piece by piece.
  constexpr DWORD kChunk = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in->get(), buf.get(), kChunk, &got, nullptr)) return failLast("read", from);
    if (got == 0) break;
    if (auto r = writeAll(*out, std::string_view(buf.get(), got), to); !r) return r;
  }
  return flushAndClose(*out, to);
}

Status createDirectories(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::CreateDirs, path)) return std::unexpected(*e);
  return mkdirAll(winpath::clean(path), path);
}

// Folders made here inherit the permissions of their parent, which for the
// program's own folder are the player's already.
Status createPrivateDirectories(std::string_view path) { return createDirectories(path); }

Result<bool> createNewDirectory(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::CreateDirs, path)) return std::unexpected(*e);
  auto w = systemPath("mkdir", path);
  if (!w) return std::unexpected(w.error());
  if (::CreateDirectoryW(w->c_str(), nullptr)) return true;
  const DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return failWin("mkdir", path, err);
}

// Renames write through (MOVEFILE_WRITE_THROUGH) and NTFS journals the other
// name changes; there is no folder flush to make here.
Status flushDirectory(std::string_view) { return {}; }

FolderFlushBatch::FolderFlushBatch() {}
FolderFlushBatch::~FolderFlushBatch() {}
Status FolderFlushBatch::commit() { return {}; }

Status renameReplace(std::string_view from, std::string_view to) {
  if (auto e = detail::injectedFault(FsOp::Rename, to, from)) return std::unexpected(*e);
  const std::string both = std::string(from) + " " + std::string(to);
  auto wf = systemPath("rename", from, both);
  if (!wf) return std::unexpected(wf.error());
  auto wt = systemPath("rename", to, both);
  if (!wt) return std::unexpected(wt.error());
  const DWORD err = retryWhileHeld(Waits::ForHoldersAndPendingDelete, [&] {
    return ::MoveFileExW(wf->c_str(), wt->c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
  if (err != ERROR_SUCCESS) {
    // The file moved is the one usually held (a player's preset the game has
    // open); the name it replaces is asked about when nobody holds that.
    auto failed = failHeld("rename", both, err, *wf);
    if (failed.error().message.find("; held by ") == std::string::npos) return failHeld("rename", both, err, *wt);
    return failed;
  }
  return {};
}

Status removeFile(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Remove, path)) return std::unexpected(*e);
  auto w = systemPath("remove", path);
  if (!w) return std::unexpected(w.error());
  // Windows refuses to delete a read-only file where POSIX does not care;
  // callers replace and roll back files a user may have protected.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  std::optional<DWORD> protectedAttrs;  // set once the read-only mark is off
  // A file pending deletion refuses the attribute query as well, so both
  // steps are retried; once its last holder lets go it is gone (not found).
  const DWORD err = retryWhileHeld(Waits::ForHoldersAndPendingDelete, [&] {
    const DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    if ((attrs & FILE_ATTRIBUTE_READONLY) && !protectedAttrs) {
      const DWORD writable = attrs & kSettable;
      if (!::SetFileAttributesW(w->c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL)) {
        return false;
      }
      protectedAttrs = attrs & (kSettable | FILE_ATTRIBUTE_READONLY);
    }
    // A folder, a junction and a folder symbolic link all go through
    // RemoveDirectoryW, which removes a link without touching its target.
    return ((attrs & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(w->c_str())
                                               : ::DeleteFileW(w->c_str())) != 0;
  });
  if (err == ERROR_SUCCESS) return {};
  // Still there: leave it as protected as it was.
  if (protectedAttrs) ::SetFileAttributesW(w->c_str(), *protectedAttrs);
  return failHeld("remove", path, err, *w);
}

Status createSymlink(std::string_view target, std::string_view link, bool isDir) {
  if (auto e = detail::injectedFault(FsOp::Write, link)) return std::unexpected(*e);
  const std::string both = std::string(target) + " " + std::string(link);
  auto wl = systemPath("symlink", link, both);
  if (!wl) return std::unexpected(wl.error());
  // The target is stored as written (relative ones stay relative to the
  // link's folder); the system makes its own NT form of an absolute one.
  auto wt = widen("symlink", winpath::clean(target), both);
  if (!wt) return std::unexpected(wt.error());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (isDir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(wl->c_str(), wt->c_str(), flags)) return failLast("symlink", both);
  // Some Windows emulations answer success without making anything.
  if (::GetFileAttributesW(wl->c_str()) == INVALID_FILE_ATTRIBUTES) return failLast("symlink", both);
  return {};
}

Result<std::vector<DirEntry>> listDir(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::List, path)) return std::unexpected(*e);
  auto w = systemPath("open", path);
  if (!w) return std::unexpected(w.error());
  std::wstring pattern = *w;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW fd{};
  FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) {
    DWORD err = ::GetLastError();
    // Only a drive root can be a folder without "." and "..": nothing matched.
    if (err == ERROR_FILE_NOT_FOUND) {
      DWORD attrs = ::GetFileAttributesW(w->c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return out;
    }
    return failWin("open", path, err);
  }
  do {
    std::wstring_view name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry e{toUtf8(name)};
    e.isLink = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    e.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !e.isLink;
    out.push_back(std::move(e));
  } while (::FindNextFileW(h.get(), &fd));
  if (DWORD err = ::GetLastError(); err != ERROR_NO_MORE_FILES) return failWin("readdir", path, err);
  // Directory order is the file system's whim; callers get a stable one.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> absolutePath(std::string_view path) { return absoluteUtf8("abs", path, path); }

namespace {

// path itself when neither it nor any folder above it is a reparse point.
Result<std::string> realPathWithoutLinks(std::string_view path) {
  auto abs = absolutePath(path);
  if (!abs) return abs;
  for (std::string at = *abs;;) {
    auto w = systemPath("realpath", at);
    if (!w) return std::unexpected(w.error());
    const DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return failLast("realpath", at);
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return failWin("realpath", path, ERROR_MORE_DATA);
    std::string up = winpath::dir(at);
    if (up == at || up.empty() || up == ".") break;
    at = std::move(up);
  }
  return abs;
}

}  // namespace

Result<std::string> realPath(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto w = systemPath("realpath", path);
  if (!w) return std::unexpected(w.error());
  // Opening follows every link and junction on the way; the handle then
  // knows the final name.
  FileHandle h(::CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return failLast("realpath", path);
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      const DWORD err = ::GetLastError();
      // Wine answers a path past MAX_PATH with this error, whatever the room
      // given: ask again with more, and where it still cannot tell, a path
      // with no link or junction on the way is its own real path.
      if (err == ERROR_MORE_DATA && buf.size() < 65536) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (err == ERROR_MORE_DATA) return realPathWithoutLinks(path);
      return failWin("realpath", path, err);
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);  // n counts the room needed, with the final NUL
  }
  return withoutLongPrefix(winpath::clean(toUtf8(buf)));
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return failLast("executable", "");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // truncated: ask again with more room
  }
  return withoutLongPrefix(winpath::clean(toUtf8(buf)));
}

std::optional<std::string> getEnv(std::string_view name) {
  auto w = widen("getenv", name, name);
  if (!w) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(w->c_str(), value.data(), DWORD(value.size()));
    if (n == 0) {
      // Zero is both "unset" and "set to the empty text".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // n is the needed size, terminator included
  }
}

LocalTime localNow() {
  if (auto fixed = detail::clockOverride()) return *fixed;
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  TIME_ZONE_INFORMATION tz{};
  LONG bias = 0;
  switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_DAYLIGHT:
      bias = tz.Bias + tz.DaylightBias;
      break;
    case TIME_ZONE_ID_STANDARD:
      bias = tz.Bias + tz.StandardBias;
      break;
    case TIME_ZONE_ID_UNKNOWN:
      bias = tz.Bias;
      break;
    default:
      break;  // TIME_ZONE_ID_INVALID: report local time as UTC
  }
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  // Bias is what one adds to local time to get UTC.
  t.utcOffsetMinutes = -int(bias);
  return t;
}

Result<uint32_t> fileAttributes(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto w = systemPath("GetFileAttributes", path);
  if (!w) return std::unexpected(w.error());
  DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return failLast("GetFileAttributes", path);
  return uint32_t(attrs);
}

bool isMarkedReadOnly(std::string_view path) {
  auto w = systemPath("GetFileAttributes", path);
  if (!w) return false;
  const DWORD attrs = ::GetFileAttributesW(w->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void markReadOnly(std::string_view path) {
  auto w = systemPath("SetFileAttributes", path);
  if (!w) return;
  const DWORD attrs = ::GetFileAttributesW(w->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(w->c_str(), attrs | FILE_ATTRIBUTE_READONLY);
}

Status probeWritable(std::string_view folder, bool* accessDenied) {
  if (accessDenied) *accessDenied = false;
  static std::atomic<unsigned> next{0};
  const std::string probe = winpath::join(std::string(folder), ".vorn_write_probe_" +
                                                                   std::to_string(::GetCurrentProcessId()) + "_" +
                                                                   std::to_string(next++));
  // The file goes when its handle closes, also when this process is killed
  // first, so nothing is left in the mod and nothing is recorded as made.
  if (auto e = detail::injectedFaultUnrecorded(FsOp::Write, probe)) return std::unexpected(*e);
  auto w = systemPath("CreateFile", probe);
  if (!w) return std::unexpected(w.error());
  FileHandle h(::CreateFileW(w->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!h.valid()) {
    const DWORD err = ::GetLastError();
    if (accessDenied) *accessDenied = err == ERROR_ACCESS_DENIED;
    return failWin("CreateFile", probe, err);
  }
  if (!h.close()) return failLast("CloseHandle", probe);
  return {};
}

Result<uint64_t> diskFree(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::DiskFree, path)) return std::unexpected(*e);
  if (auto r = detail::diskFreeOverride(path)) return *r;
  auto w = systemPath("GetDiskFreeSpaceEx", path);
  if (!w) return std::unexpected(w.error());
  // The call wants a folder, and a share's root only with its backslash.
  if (w->back() != L'\\') *w += L'\\';
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!::GetDiskFreeSpaceExW(w->c_str(), &available, &total, &totalFree)) {
    return failLast("GetDiskFreeSpaceEx", path);
  }
  return uint64_t(available.QuadPart);
}

// A named kernel mutex: the system drops it with the last handle, so a
// holder that crashes or is killed leaves nothing behind.
Result<NamedMutex> acquireNamedMutex(std::string_view name) {
  auto w = widen("CreateMutex", name, name);
  if (!w) return std::unexpected(w.error());
  // The check below reads the last error after a success; a stale
  // ERROR_ALREADY_EXISTS there would read as a lock held elsewhere.
  ::SetLastError(ERROR_SUCCESS);
  HANDLE h = ::CreateMutexW(nullptr, TRUE, w->c_str());
  if (!h) {
    const DWORD err = ::GetLastError();
    // Only an existing object can deny us: a mutex made by another user (or
    // by a service) grants its own user alone. Held, then, as by anyone.
    if (err == ERROR_ACCESS_DENIED) return vorn::fail(std::string(kLockHeldMessage));
    return vorn::fail(systemErrorText(err));
  }
  // The existing object is handed back without ownership whoever holds it,
  // this process included, so existing alone means taken.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return vorn::fail(std::string(kLockHeldMessage));
  }
  NamedMutex mutex;
  mutex.handle_ = h;
  return mutex;
}

Result<std::string> lockFolder() { return std::string(); }

Result<NamedMutex> acquireFolderLock(std::string_view name, std::string_view) {
  return acquireNamedMutex(name);
}

// ReleaseMutex fails on a thread that does not own the mutex; closing the
// last handle frees the name all the same, so neither result matters.
void releaseMutex(NamedMutex& mutex) {
  HANDLE h = std::exchange(mutex.handle_, nullptr);
  if (!h) return;
  ::ReleaseMutex(h);
  ::CloseHandle(h);
}

NamedMutex::~NamedMutex() { releaseMutex(*this); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    releaseMutex(*this);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool NamedMutex::held() const { return handle_ != nullptr; }

}  // namespace platform
