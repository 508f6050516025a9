// The only code that talks to the operating system. Every path is UTF-8; the
// Windows backend converts to UTF-16 right before each ...W call and uses the
// \\?\ form internally so paths past 260 characters work.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

using vorn::Result;
using vorn::Status;

struct FileStatus {
  bool isDir = false;
  bool isRegular = false;
  bool isLink = false;  // symbolic link / reparse point (lstat only)
  int64_t size = 0;
};

// Not-found errors (file or path missing) carry Error::notFound.
[[nodiscard]] Result<FileStatus> stat(std::string_view path);   // follows links
[[nodiscard]] Result<FileStatus> lstat(std::string_view path);  // does not follow
[[nodiscard]] Result<std::string> readFile(std::string_view path);
// Creates or truncates (permission 0644 on POSIX).
[[nodiscard]] Status writeFile(std::string_view path, std::string_view data);
// writeFile, then the contents are flushed to the disk (FlushFileBuffers /
// fsync) before the file is closed: for a file that a rename or a marker is
// about to make final, so a power cut cannot leave it empty or torn.
[[nodiscard]] Status writeFileFlushed(std::string_view path, std::string_view data);
// Streams the bytes of from into to (created or truncated; 0666 on POSIX),
// flushes them to the disk and closes to. from stays open until the end.
// Only the content is copied. A failure can leave a partial to behind.
[[nodiscard]] Status copyFileFlushed(std::string_view from, std::string_view to);
// Names survive a power cut only once the folder holding them is on the disk.
// The calls below that make, rename or remove a name put it there before they
// return: on POSIX by flushing the folder (flushDirectory), on Windows by
// writing the rename through. A file's own name, made by writeFile and its
// kin, is the caller's to flush (most are renamed into place anyway). When
// the folder's flush fails, the call reports that failure after its change
// was made, as a failed flush of a file comes after its bytes went in.
//
// 0755, all parents; the parent of each folder made is flushed.
[[nodiscard]] Status createDirectories(std::string_view path);
// createDirectories, but the last folder, when made here, is its owner's
// alone (POSIX 0700): the program's store, which holds copies of a player's
// files. Windows: createDirectories.
[[nodiscard]] Status createPrivateDirectories(std::string_view path);
// One new folder, whose parent exists: true when made (and its parent
// flushed), false when the name is taken already, by a folder or anything
// else. The fault seam sees it as CreateDirs.
[[nodiscard]] Result<bool> createNewDirectory(std::string_view path);
// Replaces an existing to. Windows: MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH, so the rename is on the disk when it returns;
// POSIX: the folder of to (and of from, when another) is flushed.
[[nodiscard]] Status renameReplace(std::string_view from, std::string_view to);
// A file (or an empty folder). POSIX: its folder is flushed once it is gone.
[[nodiscard]] Status removeFile(std::string_view path);
// Puts the names made, renamed or removed in the folder at path on the disk
// (POSIX: fsync on the folder, skipped with the flushes of files when a
// sweep asks; the fault seam sees a Flush of path). Windows: nothing to do,
// and nothing at the seam.
[[nodiscard]] Status flushDirectory(std::string_view path);

namespace detail {
struct FolderBatchAccess;
}
// For a step that changes many names, none of which a later part of the same
// step relies on (a backup's copies, an install's writes): while a batch
// lives, the calls above on this thread leave their folder flushes to it,
// and it flushes each folder once, at commit (whose error the step reports)
// or when it ends (errors then ignored). What follows the step relies on
// the commit. Batches nest; each flushes the folders changed in its scope.
// Windows: nothing to defer.
class FolderFlushBatch {
 public:
  FolderFlushBatch();
  ~FolderFlushBatch();
  FolderFlushBatch(const FolderFlushBatch&) = delete;
  FolderFlushBatch& operator=(const FolderFlushBatch&) = delete;
  // Flushes every folder changed since the last commit; the first error.
  [[nodiscard]] Status commit();

 private:
  friend struct detail::FolderBatchAccess;
  FolderFlushBatch* outer_ = nullptr;
  std::vector<std::string> folders_;  // in the order first changed
};

struct DirEntry {
  std::string name;
  bool isDir = false;   // the entry itself is a folder (links are not followed)
  bool isLink = false;  // symbolic link or junction
};
[[nodiscard]] Result<std::vector<DirEntry>> listDir(std::string_view path);
// A symbolic link at link pointing to target (isDir: the target is a folder,
// which Windows needs to know). Mainly for building link fixtures in tests.
[[nodiscard]] Status createSymlink(std::string_view target, std::string_view link, bool isDir);

[[nodiscard]] Result<std::string> absolutePath(std::string_view path);  // absolute + clean
// The existing folder or file at path with every link on the way followed:
// the one real path a player's way of naming it comes down to.
[[nodiscard]] Result<std::string> realPath(std::string_view path);
[[nodiscard]] Result<std::string> executablePath();
std::optional<std::string> getEnv(std::string_view name);

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  int utcOffsetMinutes = 0;
};
LocalTime localNow();

// The system's own text for an error code (errno / GetLastError).
std::string systemErrorText(unsigned long code);

// Windows attribute word (GetFileAttributesW). POSIX backend: a symbolic link
// reports kAttrReparsePoint, a folder kAttrDirectory, anything else kAttrNormal.
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;
[[nodiscard]] Result<uint32_t> fileAttributes(std::string_view path);

// The mark a player may put on a file to keep programs from changing it
// (Windows: the read-only attribute). Replacing a file makes a new one, so
// whoever replaces a marked file marks the new one: the mark is the player's
// setting for that file, not part of its bytes. POSIX has no such mark (a
// file's mode there is its writer's): nothing is ever marked. Neither call
// changes bytes or names, so neither passes the fault seam; a mark that
// cannot be read or set counts as none.
bool isMarkedReadOnly(std::string_view path);
void markReadOnly(std::string_view path);

// Named locks. Windows: a named kernel mutex, machine-wide. POSIX: a lock on
// a file named after the lock in a folder of the user's own
// ($XDG_RUNTIME_DIR, or vorn-locks-<uid> in the temporary folder, made 0700),
// held while the holder lives and gone when it exits, however it exits; the
// file goes when the lock is released. Taking a name that is held, also by
// this process, fails with kLockHeldMessage.
inline constexpr std::string_view kLockHeldMessage =
    "another installer instance is already running for this scope";
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  bool held() const;

 private:
  friend Result<NamedMutex> acquireNamedMutex(std::string_view name);
  friend Result<NamedMutex> acquireFolderLock(std::string_view name, std::string_view folder);
  friend void releaseMutex(NamedMutex& mutex);
  void* handle_ = nullptr;  // HANDLE, or the POSIX descriptor + 1
  std::string file_;        // POSIX: the lock file, removed on release
  void* folder_ = nullptr;  // POSIX: the locked folder's descriptor + 1
};
[[nodiscard]] Result<NamedMutex> acquireNamedMutex(std::string_view name);
// acquireNamedMutex, and while the name is held by another, tries again
// until waitSeconds have passed (nullopt: for as long as it takes).
[[nodiscard]] Result<NamedMutex> waitForNamedMutex(std::string_view name, std::optional<int> waitSeconds);
// The named lock of a folder that users share, such as a mod folder. POSIX,
// where names are per user: also a lock on the folder itself (when it
// exists), which any user's installer takes, so another user's install into
// it is refused with kFolderLockedMessage and the folder. Windows: the named
// lock alone, machine-wide already.
inline constexpr std::string_view kFolderLockedMessage =
    "another installer is at work on this folder (perhaps another user's, or one run as root): ";
[[nodiscard]] Result<NamedMutex> acquireFolderLock(std::string_view name, std::string_view folder);
// POSIX: the folder that holds this user's lock files (made when missing).
// Windows: "" (the locks are kernel objects).
[[nodiscard]] Result<std::string> lockFolder();
// Gives the lock back; an empty or released one does nothing. The destructor
// does the same.
void releaseMutex(NamedMutex& mutex);

// Whether the calling user may make and remove files in folder: an empty
// file is made there and goes again, leaving no name behind even when the
// program is killed meanwhile where the system allows (Linux: an unnamed
// file; Windows: deleted on close). The fault hook sees a Write of a
// uniquely named file in folder; a recorder of the disk sees nothing. On a failure *accessDenied, when given, says whether the
// system denied the user the right (Windows: ERROR_ACCESS_DENIED, which
// running as administrator may lift; never set on POSIX).
[[nodiscard]] Status probeWritable(std::string_view folder, bool* accessDenied = nullptr);

// Free bytes available to the calling user on the volume holding path.
[[nodiscard]] Result<uint64_t> diskFree(std::string_view path);

// SHA-256 (BCrypt on Windows, libcrypto elsewhere).
using Digest = std::array<uint8_t, 32>;
Digest sha256(std::string_view data);

// SHA-256 of data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Digest finish();  // once; the object is spent afterwards

 private:
  void* state_ = nullptr;  // EVP_MD_CTX* or BCRYPT_HASH_HANDLE
};

struct FileDigest {
  int64_t size = 0;
  Digest digest{};
};
// Reads a file piece by piece and hashes it, never holding it whole. Errors
// are those of readFile (same operations, same texts).
[[nodiscard]] Result<FileDigest> hashFile(std::string_view path);

// Test seam: failures that are hard to cause for real (a rename failing
// halfway through an install, a full disk) are injected here. When the hook
// returns an error, the operation fails with it and does nothing. The hook
// sees the path as the caller passed it; a rename shows its destination.
// A flush shows the path of the file being flushed, or of the folder
// (flushDirectory, and on POSIX each call that flushes a folder after its
// change); copyFileFlushed shows a Read of from, then a Write and a Flush of
// to.
enum class FsOp { Stat, Read, Write, Flush, CreateDirs, Rename, Remove, List, DiskFree };
using FaultHook = std::function<std::optional<vorn::Error>(FsOp op, std::string_view path)>;
void setFaultHook(FaultHook hook);  // empty hook = no injection
// Sees every operation the fault hook sees, before it, and for a rename also
// its source: what a test needs to replay a run's effect on the disk.
// Called for one operation at a time, from whichever thread runs it; it must
// not call into this layer itself.
using FsRecorder =
    std::function<void(FsOp op, std::string_view path, std::string_view renamedFrom)>;
void setFsRecorder(FsRecorder recorder);  // empty = none
// When set, diskFree returns this function's answer instead of asking the OS.
using DiskFreeOverride = std::function<Result<uint64_t>(std::string_view path)>;
void setDiskFreeOverride(DiskFreeOverride fn);
// Sweeps that install thousands of times skip the flush's wait for the disk;
// the flush still passes the fault hook and can fail there.
void setSkipDiskFlush(bool skip);
// Windows: a file still held by another program after the retries is named
// with its holders, as the Restart Manager reports them (one session per
// question, for that file alone). Tests put a recorded answer in the
// system's place (Wine's Restart Manager names nobody): the error each call
// returns (0 for success) and the holders listed, and count the sessions
// started and ended. nullopt: the system's. POSIX: never asked.
struct FileHolder {
  std::string program;
  uint32_t pid = 0;
};
struct RestartManagerAnswer {
  uint32_t startError = 0, registerError = 0, listError = 0;
  std::vector<FileHolder> holders;
};
struct RestartManagerCounts {
  int started = 0, ended = 0;
};
void setRestartManagerAnswer(std::optional<RestartManagerAnswer> answer);
RestartManagerCounts restartManagerCounts();
// When set, localNow returns this function's answer instead of the clock's:
// a test can make two backups in the same millisecond.
using ClockOverride = std::function<LocalTime()>;
void setClockOverride(ClockOverride fn);

}  // namespace platform
