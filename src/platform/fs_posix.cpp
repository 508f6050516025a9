// POSIX backend of the platform layer (the native flavour). Messages follow
// the "<op> <path>: <system text>" form of the Windows backend so that the
// core reads the same on both; <op> names the POSIX call that failed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/fault_internal.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace platform {
namespace {

using vorn::Error;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closing a written file can be the first place a write error shows up.
  int release() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  // Hands the descriptor to an owner that outlives this scope.
  int take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

bool isNotFound(int err) { return err == ENOENT || err == ENOTDIR; }

Error osError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += systemErrorText(unsigned(err));
  return Error{std::move(msg), isNotFound(err)};
}

std::unexpected<Error> failOs(std::string_view op, std::string_view path, int err) {
  return std::unexpected(osError(op, path, err));
}

// A C string ends at its first NUL: "a.json\0.tmp" would name a.json.
// `shown` is what the error names (a rename names both of its paths).
Result<std::string> cpath(std::string_view op, std::string_view p, std::string_view shown) {
  if (p.find('\0') != std::string_view::npos) return failOs(op, shown, EINVAL);
  return std::string(p);
}

Result<std::string> cpath(std::string_view op, std::string_view p) { return cpath(op, p, p); }

FileStatus fromStat(const struct stat& st) {
  FileStatus fs;
  fs.isDir = S_ISDIR(st.st_mode);
  fs.isRegular = S_ISREG(st.st_mode);
  fs.isLink = S_ISLNK(st.st_mode);
  fs.size = int64_t(st.st_size);
  return fs;
}

// The folder holding the name at p, as the system resolves it.
std::string folderOf(std::string_view p) { return posixpath::dir(posixpath::clean(p)); }

// fsync on a folder: the names made, renamed or removed in it reach the disk.
// The seam sees a Flush of the folder, also when the sweeps skip the disk.
Status flushFolder(const std::string& folder) {
  if (auto e = detail::injectedFault(FsOp::Flush, folder)) return std::unexpected(*e);
  if (detail::skipDiskFlush()) return {};
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failOs("flush", folder, errno);
  if (::fsync(fd.get()) != 0) return failOs("flush", folder, errno);
  if (fd.release() != 0) return failOs("close", folder, errno);
  return {};
}

thread_local FolderFlushBatch* tBatch = nullptr;

}  // namespace

namespace detail {
struct FolderBatchAccess {
  static void defer(FolderFlushBatch& batch, const std::string& folder) {
    if (std::find(batch.folders_.begin(), batch.folders_.end(), folder) == batch.folders_.end()) {
      batch.folders_.push_back(folder);
    }
  }
  static std::vector<std::string> take(FolderFlushBatch& batch) { return std::exchange(batch.folders_, {}); }
};
}  // namespace detail

namespace {

// A name in folder changed: flushed now, or by the batch this thread is in.
Status folderChanged(const std::string& folder) {
  if (tBatch) {
    detail::FolderBatchAccess::defer(*tBatch, folder);
    return {};
  }
  return flushFolder(folder);
}

// One mkdir: 0, or the error number.
int mkdirOnce(const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 ? 0 : errno; }

// Walks up only as far as needed: the common case (parent exists) costs one
// stat and one mkdir.
// `shown` is the caller's spelling of p; a parent that fails is named as
// derived. durable: each folder made is flushed into its parent.
Status mkdirAll(const std::string& p, std::string_view shown, bool durable) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failOs("mkdir", shown, EEXIST);
  }
  int err = mkdirOnce(p);
  if (err == ENOENT) {
    std::string parent = posixpath::dir(p);
    if (parent == p) return failOs("mkdir", shown, err);
    if (auto r = mkdirAll(parent, parent, durable); !r) return r;
    err = mkdirOnce(p);
  }
  if (err == 0) return durable ? folderChanged(folderOf(p)) : Status{};
  // Someone else may have made it meanwhile; a folder is all we asked for.
  if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failOs("mkdir", shown, err);
}

}  // namespace

// strerror is not thread-safe; the category's message is.
std::string systemErrorText(unsigned long code) {
  return std::generic_category().message(int(code));
}

Result<FileStatus> stat(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto p = cpath("stat", path);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) return failOs("stat", path, errno);
  return fromStat(st);
}

Result<FileStatus> lstat(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto p = cpath("lstat", path);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0) return failOs("lstat", path, errno);
  return fromStat(st);
}

namespace {

Result<Fd> openForReading(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Read, path)) return std::unexpected(*e);
  auto p = cpath("open", path);
  if (!p) return std::unexpected(p.error());
  Fd fd(::open(p->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failOs("open", path, errno);
  return fd;
}

// Creates or truncates.
Result<Fd> openForWriting(std::string_view path, mode_t mode) {
  if (auto e = detail::injectedFault(FsOp::Write, path)) return std::unexpected(*e);
  auto p = cpath("open", path);
  if (!p) return std::unexpected(p.error());
  // O_CLOEXEC: a child process started meanwhile must not inherit the file.
  Fd fd(::open(p->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return failOs("open", path, errno);
  return fd;
}

Status writeAll(const Fd& fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failOs("write", path, errno);
    }
    data.remove_prefix(size_t(n));
  }
  return {};
}

// A flush fault comes after the data went in, as a real one would: the file
// stays behind, written but not known to be on the disk.
Status flushAndClose(Fd& fd, std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Flush, path)) return std::unexpected(*e);
  if (!detail::skipDiskFlush() && ::fsync(fd.get()) != 0) return failOs("flush", path, errno);
  if (fd.release() != 0) return failOs("close", path, errno);
  return {};
}

Status writeWhole(std::string_view path, std::string_view data, bool flush) {
  auto fd = openForWriting(path, 0644);
  if (!fd) return std::unexpected(fd.error());
  if (auto r = writeAll(*fd, data, path); !r) return r;
  if (flush) return flushAndClose(*fd, path);
  if (fd->release() != 0) return failOs("close", path, errno);
  return {};
}

}  // namespace

Result<std::string> readFile(std::string_view path) {
  auto opened = openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  const Fd& fd = *opened;
  struct stat st {};
  const size_t expected = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? size_t(st.st_size) : 0;
  // Read straight into the string, without zero-filling it first: for files
  // of several MB the first touch of fresh memory costs as much as hashing it.
  // One byte more than expected lets the end of the file show in one pass.
  std::string data;
  size_t len = 0;
  int err = 0;
  bool atEnd = false;
  for (size_t cap = expected + 1; !atEnd && err == 0; cap = std::max(cap * 2, size_t(65536))) {
    data.resize_and_overwrite(cap, [&](char* p, size_t n) {
      while (len < n) {
        ssize_t got = ::read(fd.get(), p + len, n - len);
        if (got < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (got == 0) {
          atEnd = true;
          break;
        }
        len += size_t(got);
      }
      return len;
    });
  }
  if (err != 0) return failOs("read", path, err);
  return data;
}

Result<FileDigest> hashFile(std::string_view path) {
  auto opened = openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  const Fd& fd = *opened;
  // One buffer per thread that stays in the cache, instead of fresh memory
  // for each file: a listing hashes thousands of small copies, and a fresh
  // 256 KiB block costs a map, an unmap and page faults every time.
  constexpr size_t kChunk = 256 * 1024;
  thread_local std::unique_ptr<char[]> buf(new char[kChunk]);
  Sha256 hash;
  FileDigest out;
  for (;;) {
    ssize_t got = ::read(fd.get(), buf.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failOs("read", path, errno);
    }
    if (got == 0) break;
    hash.update(std::string_view(buf.get(), size_t(got)));
    out.size += got;
  }
  out.digest = hash.finish();
  return out;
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
  auto out = openForWriting(to, 0666);
  if (!out) return std::unexpected(out.error());
  // Payload files run to tens of MB; one buffer carries them piece by piece.
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    ssize_t got = ::read(in->get(), buf.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failOs("read", from, errno);
    }
    if (got == 0) break;
    if (auto r = writeAll(*out, std::string_view(buf.get(), size_t(got)), to); !r) return r;
  }
  return flushAndClose(*out, to);
}

Status createDirectories(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::CreateDirs, path)) return std::unexpected(*e);
  if (auto p = cpath("mkdir", path); !p) return std::unexpected(p.error());
  return mkdirAll(posixpath::clean(path), path, true);
}

Status createPrivateDirectories(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::CreateDirs, path)) return std::unexpected(*e);
  auto p = cpath("mkdir", path);
  if (!p) return std::unexpected(p.error());
  const std::string clean = posixpath::clean(*p);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failOs("mkdir", path, EEXIST);
  }
  const std::string parent = posixpath::dir(clean);
  if (parent != clean) {
    if (auto ok = mkdirAll(parent, parent, true); !ok) return ok;
  }
  if (::mkdir(clean.c_str(), 0700) != 0) {
    const int err = errno;
    // Made meanwhile by another run: a folder is all we asked for.
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failOs("mkdir", path, err);
  }
  return folderChanged(folderOf(clean));
}

Result<bool> createNewDirectory(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::CreateDirs, path)) return std::unexpected(*e);
  auto p = cpath("mkdir", path);
  if (!p) return std::unexpected(p.error());
  const std::string clean = posixpath::clean(*p);
  const int err = mkdirOnce(clean);
  if (err == EEXIST) return false;
  if (err != 0) return failOs("mkdir", path, err);
  if (auto ok = folderChanged(folderOf(clean)); !ok) return std::unexpected(ok.error());
  return true;
}

Status renameReplace(std::string_view from, std::string_view to) {
  if (auto e = detail::injectedFault(FsOp::Rename, to, from)) return std::unexpected(*e);
  const std::string both = std::string(from) + " " + std::string(to);
  auto f = cpath("rename", from, both);
  if (!f) return std::unexpected(f.error());
  auto t = cpath("rename", to, both);
  if (!t) return std::unexpected(t.error());
  if (::rename(f->c_str(), t->c_str()) != 0) return failOs("rename", both, errno);
  // The new name first: it is the one later steps rely on.
  const std::string into = folderOf(*t), outOf = folderOf(*f);
  if (auto ok = folderChanged(into); !ok) return ok;
  if (outOf != into) return folderChanged(outOf);
  return {};
}

Status removeFile(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Remove, path)) return std::unexpected(*e);
  auto p = cpath("remove", path);
  if (!p) return std::unexpected(p.error());
  if (::unlink(p->c_str()) == 0) return folderChanged(folderOf(*p));
  int err = errno;
  // Linux says EISDIR for a folder, other systems EPERM.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(p->c_str()) == 0) return folderChanged(folderOf(*p));
    int rmErr = errno;
    if (rmErr != ENOTDIR) err = rmErr;
  }
  // A read-only disk refuses the removal before it looks the name up: a
  // name that is not there is reported as missing, as anywhere else.
  struct stat st {};
  if (!isNotFound(err) && ::lstat(p->c_str(), &st) != 0 && errno == ENOENT) err = ENOENT;
  return failOs("remove", path, err);
}

Status flushDirectory(std::string_view path) {
  auto p = cpath("flush", path);
  if (!p) return std::unexpected(p.error());
  return flushFolder(*p);
}

FolderFlushBatch::FolderFlushBatch() : outer_(std::exchange(tBatch, this)) {}

FolderFlushBatch::~FolderFlushBatch() {
  tBatch = outer_;
  (void)commit();
}

Status FolderFlushBatch::commit() {
  Status first;
  for (const std::string& folder : detail::FolderBatchAccess::take(*this)) {
    if (auto ok = flushFolder(folder); !ok && first) first = ok;
  }
  return first;
}

Status createSymlink(std::string_view target, std::string_view link, bool /*isDir*/) {
  if (auto e = detail::injectedFault(FsOp::Write, link)) return std::unexpected(*e);
  const std::string both = std::string(target) + " " + std::string(link);
  auto t = cpath("symlink", target, both);
  if (!t) return std::unexpected(t.error());
  auto l = cpath("symlink", link, both);
  if (!l) return std::unexpected(l.error());
  if (::symlink(t->c_str(), l->c_str()) != 0) return failOs("symlink", both, errno);
  return {};
}

Result<std::vector<DirEntry>> listDir(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::List, path)) return std::unexpected(*e);
  auto p = cpath("open", path);
  if (!p) return std::unexpected(p.error());
  Dir d(::opendir(p->c_str()));
  if (!d.get()) {
    const int err = errno;
    // ENOTDIR also comes from a file standing at the path itself, which is
    // there: no not-found, as on Windows.
    struct stat st {};
    if (err == ENOTDIR && ::stat(p->c_str(), &st) == 0) {
      return std::unexpected(Error{osError("open", path, err).message, false});
    }
    return failOs("open", path, err);
  }
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) return failOs("readdir", path, errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e{std::string(name)};
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a separate query.
      struct stat st {};
      if (::fstatat(dirfd(d.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while we listed
        return failOs("lstat", posixpath::join(path, name), errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    e.isDir = type == DT_DIR;
    e.isLink = type == DT_LNK;
    out.push_back(std::move(e));
  }
  // Directory order is the file system's whim; callers get a stable one.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Lexical on purpose: realpath would resolve symbolic links, and the safety
// checks must see a path as the user wrote it to find the links on it.
Result<std::string> absolutePath(std::string_view path) {
  // Refused here too, so that no later call sees the cut-off name.
  if (auto p = cpath("abs", path); !p) return std::unexpected(p.error());
  if (posixpath::isAbs(path)) return posixpath::clean(path);
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return failOs("abs", path, errno);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return posixpath::join(cwd, path);
}

Result<std::string> realPath(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto p = cpath("realpath", path);
  if (!p) return std::unexpected(p.error());
  // The system's buffer, freed on every way out.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p->c_str(), nullptr), &std::free);
  if (!real) return failOs("realpath", path, errno);
  return std::string(real.get());
}

Result<std::string> executablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return failOs("readlink", "/proc/self/exe", errno);
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> getEnv(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

LocalTime localNow() {
  if (auto fixed = detail::clockOverride()) return *fixed;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = int(ts.tv_nsec / 1000000);
  t.utcOffsetMinutes = int(tm.tm_gmtoff / 60);
  return t;
}

Result<uint32_t> fileAttributes(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::Stat, path)) return std::unexpected(*e);
  auto p = cpath("lstat", path);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0) return failOs("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return kAttrReparsePoint;
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  return kAttrNormal;
}

bool isMarkedReadOnly(std::string_view) { return false; }
void markReadOnly(std::string_view) {}

Status probeWritable(std::string_view folder, bool* accessDenied) {
  if (accessDenied) *accessDenied = false;
  static std::atomic<unsigned> next{0};
  const std::string probe = posixpath::join(std::string(folder), ".vorn_write_probe_" + std::to_string(::getpid()) +
                                                                     "_" + std::to_string(next++));
  // The probe is a file without a name where the file system has them, so
  // a program killed meanwhile leaves nothing in the mod.
  if (auto e = detail::injectedFaultUnrecorded(FsOp::Write, probe)) return std::unexpected(*e);
#ifdef O_TMPFILE
  auto dir = cpath("open", folder);
  if (!dir) return std::unexpected(dir.error());
  Fd unnamed(::open(dir->c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
  if (unnamed.valid()) {
    if (unnamed.release() != 0) return failOs("close", folder, errno);
    return {};
  }
  // EOPNOTSUPP: a file system without them (vfat, exFAT); EISDIR: a kernel
  // that does not know the flag. Anything else is the folder's answer.
  if (errno != EOPNOTSUPP && errno != EISDIR) return failOs("open", folder, errno);
#endif
  // A named file, removed at once.
  auto p = cpath("open", probe);
  if (!p) return std::unexpected(p.error());
  Fd fd(::open(p->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return failOs("open", probe, errno);
  const int closed = fd.release();
  const int closeErr = errno;
  if (::unlink(p->c_str()) != 0) return failOs("unlink", probe, errno);
  if (closed != 0) return failOs("close", probe, closeErr);
  return {};
}

Result<uint64_t> diskFree(std::string_view path) {
  if (auto e = detail::injectedFault(FsOp::DiskFree, path)) return std::unexpected(*e);
  if (auto r = detail::diskFreeOverride(path)) return *r;
  auto p = cpath("statvfs", path);
  if (!p) return std::unexpected(p.error());
  struct statvfs vfs {};
  if (::statvfs(p->c_str(), &vfs) != 0) return failOs("statvfs", path, errno);
  return uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
}

namespace {

// One lock file per name. Characters other than letters, digits, '-' and '.'
// are written as %XX, so "Global\x" needs no folder of its own and stays
// apart from "Global_x".
std::string lockFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // The suffix keeps "." and ".." from naming folders.
  return out + ".lock";
}

}  // namespace

Result<std::string> lockFolder() {
  // The runtime folder is the user's own (0700, made by the session): no
  // other user can plant or hold a lock file there.
  if (auto runtime = getEnv("XDG_RUNTIME_DIR"); runtime && posixpath::isAbs(*runtime)) {
    struct stat st {};
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      return posixpath::join(*runtime, "vorn-locks");
    }
  }
  // Else a folder of our own in the shared temporary folder: one run as root
  // must not leave files there that lock every other user out.
  const auto tmp = getEnv("TMPDIR");
  const std::string folder = posixpath::join(tmp && !tmp->empty() ? *tmp : std::string("/tmp"),
                                             "vorn-locks-" + std::to_string(::geteuid()));
  auto p = cpath("mkdir", folder);
  if (!p) return std::unexpected(p.error());
  if (::mkdir(p->c_str(), 0700) != 0 && errno != EEXIST) return failOs("mkdir", folder, errno);
  // Whoever made it, it must be a folder of ours that nobody else can write:
  // another user's folder of that name could hold our locks hostage.
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0) return failOs("stat", folder, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0) {
    return vorn::fail("lock folder " + folder + " belongs to another user or others can write to it; "
                      "remove it or set TMPDIR to a folder of your own");
  }
  return folder;
}

// flock, not fcntl locks: an fcntl lock belongs to the process, so a second
// take by this process would succeed, and any close of the file by this
// process would drop it. A flock belongs to the open file, and the system
// drops it when the holder exits, however it exits. The holder removes the
// file when it releases the lock, still holding it; a process that opened the
// file before it went holds a lock on a name that is gone, so each lock taken
// is checked to be on the file the name holds now, and taken again if not.
Result<NamedMutex> acquireNamedMutex(std::string_view name) {
  auto folder = lockFolder();
  if (!folder) return std::unexpected(folder.error());
  // Not through createDirectories: a test's injected folder failure is meant
  // for the folders of an install, not for this one.
  if (auto r = mkdirAll(posixpath::clean(*folder), *folder, false); !r) return std::unexpected(r.error());
  const std::string file = posixpath::join(*folder, lockFileName(name));
  for (;;) {
    // O_NOFOLLOW: a planted link must not send the open elsewhere.
    Fd fd(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return failOs("open", file, errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EWOULDBLOCK) return vorn::fail(std::string(kLockHeldMessage));
      return failOs("flock", file, err);
    }
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0) return failOs("stat", file, errno);
    if (::stat(file.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      continue;  // released and removed meanwhile: lock the file there now
    }
    NamedMutex mutex;
    mutex.handle_ = reinterpret_cast<void*>(intptr_t(fd.take()) + 1);
    mutex.file_ = file;
    return mutex;
  }
}

Result<NamedMutex> acquireFolderLock(std::string_view name, std::string_view folder) {
  auto lock = acquireNamedMutex(name);
  if (!lock) return lock;
  auto p = cpath("open", folder);
  if (!p) return std::unexpected(p.error());
  // A folder that is not there (a mod deleted since) has nothing to share.
  Fd fd(::open(p->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return lock;
    return failOs("open", folder, errno);
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return vorn::fail(std::string(kFolderLockedMessage) + std::string(folder));
    return failOs("flock", folder, err);
  }
  lock->folder_ = reinterpret_cast<void*>(intptr_t(fd.take()) + 1);
  return lock;
}

void releaseMutex(NamedMutex& mutex) {
  if (void* f = std::exchange(mutex.folder_, nullptr)) ::close(int(reinterpret_cast<intptr_t>(f) - 1));
  void* h = std::exchange(mutex.handle_, nullptr);
  if (!h) return;
  // Removed while still held, so nobody takes the lock on a file that is
  // about to go. A failure leaves a file the next holder takes over.
  (void)::unlink(mutex.file_.c_str());
  mutex.file_.clear();
  ::close(int(reinterpret_cast<intptr_t>(h) - 1));
}

NamedMutex::~NamedMutex() { releaseMutex(*this); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      file_(std::move(other.file_)),
      folder_(std::exchange(other.folder_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    releaseMutex(*this);
    handle_ = std::exchange(other.handle_, nullptr);
    file_ = std::move(other.file_);
    folder_ = std::exchange(other.folder_, nullptr);
  }
  return *this;
}

bool NamedMutex::held() const { return handle_ != nullptr; }

}  // namespace platform
