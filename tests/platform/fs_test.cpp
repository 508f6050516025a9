// File operations on real files in temporary folders; the same tests run
// natively and under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_rules.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "platform/utf16.h"
#endif
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace {

namespace path = platform::path;
using testsupport::TempDir;

// The system's codes behind the messages these tests expect.
#ifdef _WIN32
constexpr unsigned long kFileMissing = 2;  // ERROR_FILE_NOT_FOUND
constexpr unsigned long kPathMissing = 3;  // ERROR_PATH_NOT_FOUND
constexpr unsigned long kExists = 183;     // ERROR_ALREADY_EXISTS
constexpr unsigned long kNotEmpty = 145;   // ERROR_DIR_NOT_EMPTY
constexpr unsigned long kBadName = 123;    // ERROR_INVALID_NAME
// Each system's messages name its own calls.
constexpr std::string_view kAttributesCall = "GetFileAttributes";
constexpr std::string_view kDiskFreeCall = "GetDiskFreeSpaceEx";
#else
// On POSIX a missing last element and a missing parent folder both give ENOENT, so both constants
// hold the same value. The tests still pick between kFileMissing and kPathMissing by case, because
// Windows answers 2 for the first and 3 for the second.
constexpr unsigned long kFileMissing = ENOENT;
constexpr unsigned long kPathMissing = ENOENT;
constexpr unsigned long kExists = EEXIST;
constexpr unsigned long kNotEmpty = ENOTEMPTY;
constexpr unsigned long kBadName = EINVAL;
constexpr std::string_view kAttributesCall = "lstat";
constexpr std::string_view kDiskFreeCall = "statvfs";
#endif

// Expected messages are put together with the system's own text, so the tests hold in whatever
// language and wording the system uses. Only the SystemErrorText test looks at the text itself.
std::string sysText(unsigned long code) { return platform::systemErrorText(code); }

// Keeps the order of the listing, so a comparison with a literal vector checks the order of the
// entries as well as their names.
std::vector<std::string> names(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Removes any hook a failing test left behind.
struct HookGuard {
  // A failed ASSERT returns from the test at once and skips any reset at its end, so the reset
  // sits in a destructor. Both hooks outlive a single test: left set, they would act on the tests
  // that run after it.
  ~HookGuard() {
    platform::setFaultHook(nullptr);
    platform::setDiskFreeOverride(nullptr);
  }
};

TEST(SystemErrorText, IsTheSystemsOwnSentence) {
#ifdef _WIN32
  // Wine and Windows word it differently; what matters is FormatMessage's
  // line end being gone.
  const std::string text = sysText(kFileMissing);
  // This has to be an ASSERT, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.back(), ' ');
#else
  EXPECT_EQ(sysText(ENOENT), "No such file or directory");
#endif
}

TEST(Fs, WriteThenReadBack) {
  TempDir tmp;
  const std::string file = tmp.at("a.bin");
  // The cases share one file and must keep their order: "ab" proves truncation only because the
  // 300003 bytes of the case before it are still there. The binary case passes its length, 6,
  // since a string made from the bare literal would stop at the leading NUL and be empty.
  const struct {
    const char* description;
    std::string data;
  } cases[] = {
      {"text", "{\"a\": 1}\n"},
      {"binary with NUL and CR LF", std::string("\0\x01\xff\r\n\0", 6)},
      {"empty", ""},
      {"larger than one read buffer", std::string(300000, 'x') + "end"},
      {"shorter data truncates the old content", "ab"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFile(file, c.data)) << c.description;
    auto back = platform::readFile(file);
    // GoogleTest evaluates what is streamed into an assertion only when the assertion fails, so
    // error() is reached only for a result that holds an error.
    ASSERT_TRUE(back) << c.description << ": " << back.error().message;
    EXPECT_EQ(*back, c.data) << c.description;
    auto st = platform::stat(file);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, int64_t(c.data.size())) << c.description;
  }
}

// Bytes of every value, in a pattern that does not repeat at the copy's
// buffer size, so a piece written twice or skipped shows.
std::string patterned(size_t n) {
  std::string out(n, '\0');
  // The product alone repeats every 256 bytes, so a shift by a whole 256 KiB buffer would go
  // unseen. Adding i / 7 stretches the period to 1792 bytes, which does not divide 262144 (512
  // remain), so bytes one buffer apart differ by 73 or 74 modulo 256. For example, byte 7 is 917 +
  // 1 = 918, kept as 150.
  for (size_t i = 0; i < n; ++i) out[i] = char((i * 131 + i / 7) & 0xFF);
  return out;
}

TEST(Fs, FlushedWritesAndCopiesKeepEveryByte) {
  TempDir tmp;
  const std::string file = tmp.at("written.bin");
  const std::string copy = tmp.at("copy.bin");
  // The sizes sit around the 256 KiB buffer: 786449 bytes are three full buffers and a piece of
  // 17, and 262144 fill exactly one, so the end shows only after a full read. Both files stay
  // between the cases, so the final "ab" has to truncate the written file and the copy alike.
  const struct {
    const char* description;
    std::string data;
  } cases[] = {
      {"text", "{\"a\": 1}\n"},
      {"empty", ""},
      {"binary with NUL and CR LF", std::string("\0\x01\xff\r\n\0", 6)},
      {"several copy buffers and a piece", patterned(3 * 256 * 1024 + 17)},
      {"exactly one copy buffer", patterned(256 * 1024)},
      {"shorter data truncates the old content", "ab"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFileFlushed(file, c.data)) << c.description;
    EXPECT_EQ(testsupport::readFile(file), c.data) << c.description;
    auto copied = platform::copyFileFlushed(file, copy);
    ASSERT_TRUE(copied) << c.description << ": " << copied.error().message;
    EXPECT_EQ(testsupport::readFile(copy), c.data) << c.description;
    // The source is read again, so a copy that opened its source for writing or mixed up the two
    // paths would show.
    EXPECT_EQ(testsupport::readFile(file), c.data) << c.description;
  }

  // Korean names, and paths past 260 characters.
  std::string deep = tmp.at("모드 폴더");
  // Each round adds 61 characters and a separator, 248 in all. With the Korean folder and file
  // names that makes 263 UTF-16 units even before the temporary folder's own path is counted,
  // while each single name stays short enough for common file systems.
  for (int i = 0; i < 4; ++i) deep = path::join(deep, std::string(60, 'k') + char('0' + i));
  ASSERT_TRUE(platform::createDirectories(deep));
  const std::string deepFile = path::join(deep, "화살표.json");
  ASSERT_GT(deepFile.size(), 260u);
  ASSERT_TRUE(platform::writeFileFlushed(deepFile, "한글"));
  ASSERT_TRUE(platform::copyFileFlushed(deepFile, deepFile + ".사본"));
  EXPECT_EQ(testsupport::readFile(deepFile + ".사본"), "한글");
}

TEST(Fs, FlushedWritesAndCopiesReportWhatFailedWhere) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("source.json"), "source");
  testsupport::writeFile(tmp.at("existing.json"), "existing");
  const std::string missing = tmp.at("missing.json");
  const std::string deep = tmp.at("no/such/x.json");
  // Turns a success into an error whose text matches no expected message. The table can then be
  // filled without assertions, and a call that wrongly succeeds shows up as a mismatch in the
  // loop.
  auto err = [](const vorn::Status& r) {
    return r ? vorn::Error{"unexpected success"} : r.error();
  };
  // The calls run while the table is being built, in the order written, and the loop below only
  // compares. Whatever the calls need on disk must therefore exist before this line.
  const struct {
    const char* description;
    vorn::Error error;
    std::string expected;
    bool notFound;
  } cases[] = {
      {"write into a missing folder", err(platform::writeFileFlushed(deep, "x")),
       "open " + deep + ": " + sysText(kPathMissing), true},
      {"copy from a missing file", err(platform::copyFileFlushed(missing, tmp.at("existing.json"))),
       "open " + missing + ": " + sysText(kFileMissing), true},
      {"copy into a missing folder", err(platform::copyFileFlushed(tmp.at("source.json"), deep)),
       "open " + deep + ": " + sysText(kPathMissing), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.expected) << c.description;
    EXPECT_EQ(c.error.notFound, c.notFound) << c.description;
  }
  // A source that cannot be opened leaves the destination as it was.
  EXPECT_EQ(testsupport::readFile(tmp.at("existing.json")), "existing");
}

#ifndef _WIN32
// Copies are made for the user to keep (backups, restored files), written
// files are the installer's own.
TEST(Fs, FlushedWritesAndCopiesGetTheirPermissions) {
  TempDir tmp;
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process: a file created between the two calls would get its permissions unmasked.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(platform::writeFileFlushed(tmp.at("written"), "x"));
  ASSERT_TRUE(platform::copyFileFlushed(tmp.at("written"), tmp.at("copy")));
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"written", 0644}, {"copy", 0666}};
  for (const auto& c : cases) {
    // The word struct is needed, as the name stat also belongs to the function. The system's own
    // call is used because the permission bits are what is being compared here.
    struct stat st {};
    ASSERT_EQ(::stat(tmp.at(c.name).c_str(), &st), 0) << c.name;
    // The mask is applied to the expected mode, so the test holds under any umask. With 022 both
    // files end up as 0644; with 002 the copy becomes 0664 while the written file stays 0644.
    EXPECT_EQ(st.st_mode & 0777, c.mode & ~mask) << c.name;
  }
}
#endif

TEST(Fs, StatReportsKindAndSize) {
  TempDir tmp;
  // The helper makes the missing parent folder "d" as well, and the folder checks below rely on
  // that.
  testsupport::writeFile(tmp.at("d/f.txt"), "12345");
  auto file = platform::stat(tmp.at("d/f.txt"));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(file->isRegular);
  EXPECT_FALSE(file->isDir);
  EXPECT_FALSE(file->isLink);
  EXPECT_EQ(file->size, 5);

  // For a plain folder the two calls must agree; they part ways only on links. The folder's size
  // is left out, since systems report different values for it.
  for (auto query : {platform::stat, platform::lstat}) {
    auto folder = query(tmp.at("d"));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(folder->isDir);
    EXPECT_FALSE(folder->isRegular);
    EXPECT_FALSE(folder->isLink);
  }
}

TEST(Fs, MissingPathsAreNotFound) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("file"), "x");
  const std::string missing = tmp.at("missing.json");
  // Here the parent folders are missing as well, which Windows reports with a different code than
  // a missing last element. Both kinds must end up with the notFound flag.
  const std::string deep = tmp.at("no/such/folder/x.json");

  struct Case {
    const char* description;
    vorn::Error error;
    std::string expected;
  };
  // Generic, because the calls in the table return results with different value types while only
  // their errors are compared.
  auto err = [](const auto& r) { return r ? vorn::Error{"unexpected success"} : r.error(); };
  const Case cases[] = {
      {"stat", err(platform::stat(missing)), "stat " + missing + ": " + sysText(kFileMissing)},
      {"lstat", err(platform::lstat(missing)), "lstat " + missing + ": " + sysText(kFileMissing)},
      {"stat below a missing folder", err(platform::stat(deep)),
       "stat " + deep + ": " + sysText(kPathMissing)},
      {"read", err(platform::readFile(missing)), "open " + missing + ": " + sysText(kFileMissing)},
      {"write into a missing folder", err(platform::writeFile(deep, "x")),
       "open " + deep + ": " + sysText(kPathMissing)},
      {"remove", err(platform::removeFile(missing)),
       "remove " + missing + ": " + sysText(kFileMissing)},
      {"rename", err(platform::renameReplace(missing, tmp.at("file"))),
       "rename " + missing + " " + tmp.at("file") + ": " + sysText(kFileMissing)},
      {"attributes", err(platform::fileAttributes(missing)),
       std::string(kAttributesCall) + " " + missing + ": " + sysText(kFileMissing)},
  };
  // The start of each message names the step that failed, so reading and writing both say "open".
  // A rename names its source and then its destination.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.expected) << c.description;
    EXPECT_TRUE(c.error.notFound) << c.description;
  }

  // The empty path names nothing (made absolute it would be the current
  // folder).
  auto empty = platform::stat("");
  ASSERT_FALSE(empty);
  // With no path to name, the colon follows the operation directly. The code is the one for a
  // missing path, which on Windows is not the one for a missing file.
  EXPECT_EQ(empty.error().message, "stat: " + sysText(kPathMissing));
  EXPECT_TRUE(empty.error().notFound);

  auto list = platform::listDir(tmp.at("no/such"));
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().notFound) << list.error().message;
  // A path through a file is as missing as one through a missing folder.
  auto through = platform::stat(tmp.at("file/x"));
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().notFound) << through.error().message;
}

TEST(Fs, OtherFailuresAreNotNotFound) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("full/f"), "x");
  testsupport::writeFile(tmp.at("plain"), "x");

  // Removal is not recursive: a folder with something in it is refused with the system's own code.
  auto notEmpty = platform::removeFile(tmp.at("full"));
  ASSERT_FALSE(notEmpty);
  EXPECT_EQ(notEmpty.error().message, "remove " + tmp.at("full") + ": " + sysText(kNotEmpty));
  EXPECT_FALSE(notEmpty.error().notFound);

  // An existing folder counts as success for this call, so it has to tell a folder from a file
  // when the system says the name exists.
  auto overFile = platform::createDirectories(tmp.at("plain"));
  ASSERT_FALSE(overFile);
  EXPECT_EQ(overFile.error().message, "mkdir " + tmp.at("plain") + ": " + sysText(kExists));
  EXPECT_FALSE(overFile.error().notFound);
  // The message names the path as the caller spelled it, not its clean form.
  const std::string spelled = tmp.path() + "/./plain/";
  auto overFileSpelled = platform::createDirectories(spelled);
  ASSERT_FALSE(overFileSpelled);
  EXPECT_EQ(overFileSpelled.error().message, "mkdir " + spelled + ": " + sysText(kExists));

  // A file is there, so listing it is no not-found (which callers may take
  // for "no folder, nothing to list").
  auto listFile = platform::listDir(tmp.at("plain"));
  ASSERT_FALSE(listFile);
  // Searching backwards from position 0 can only match at the very start, so this is a starts-with
  // check. The system's text after the prefix is left open.
  EXPECT_EQ(listFile.error().message.rfind("open " + tmp.at("plain") + ": ", 0), 0u)
      << listFile.error().message;
  EXPECT_FALSE(listFile.error().notFound) << listFile.error().message;

  // The systems fail at different points: POSIX opens the folder and refuses the read, Windows
  // refuses the open. So only the failure and the cleared flag are checked, not the message.
  auto readFolder = platform::readFile(tmp.at("full"));
  ASSERT_FALSE(readFolder);
  EXPECT_FALSE(readFolder.error().notFound);
}

TEST(Fs, CreateDirectoriesMakesAllParents) {
  TempDir tmp;
  const std::string deep = tmp.at("a/b/c/d");
  ASSERT_TRUE(platform::createDirectories(deep));
  // Each level is checked by itself, so a level that was made as something other than a folder is
  // named in the failure.
  for (const char* rel : {"a", "a/b", "a/b/c", "a/b/c/d"}) {
    auto st = platform::stat(tmp.at(rel));
    ASSERT_TRUE(st) << rel;
    EXPECT_TRUE(st->isDir) << rel;
  }
  // An existing folder is success, also spelled with a trailing separator.
  EXPECT_TRUE(platform::createDirectories(deep));
  EXPECT_TRUE(platform::createDirectories(deep + "/"));
  EXPECT_TRUE(platform::createDirectories(tmp.path()));
}

TEST(Fs, CreateNewDirectoryMakesANewFolderOrSaysTheNameIsTaken) {
  TempDir tmp;
  const std::string dir = tmp.at("new");
  // The result has three outcomes: true for a folder this call made, false for a name already
  // taken, and an error when neither could be settled. The outer result must be checked before the
  // inner bool is read, as the ASSERT before each EXPECT does.
  auto made = platform::createNewDirectory(dir);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(*made);
  EXPECT_TRUE(platform::stat(dir)->isDir);
  // Taken by the folder just made, or by a file: never reused.
  auto again = platform::createNewDirectory(dir);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again);
  testsupport::writeFile(tmp.at("file"), "x");
  auto file = platform::createNewDirectory(tmp.at("file"));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_FALSE(*file);
  // Its parent must exist: that is an error, not a taken name.
  auto orphan = platform::createNewDirectory(tmp.at("missing/new"));
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().notFound);
}

TEST(Fs, RenameReplacesAnExistingFile) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("new.tmp"), "new content");
  // The old content is longer than the new, so a tail left over from it would show in the
  // comparison.
  testsupport::writeFile(tmp.at("target.json"), "old content that is longer");
  ASSERT_TRUE(platform::renameReplace(tmp.at("new.tmp"), tmp.at("target.json")));
  EXPECT_EQ(testsupport::readFile(tmp.at("target.json")), "new content");
  // The old name has to be gone: the call moves the file and does not leave a copy behind.
  EXPECT_TRUE(platform::stat(tmp.at("new.tmp")).error().notFound);

  // Into a name that does not exist yet, and a folder as a whole.
  ASSERT_TRUE(platform::renameReplace(tmp.at("target.json"), tmp.at("moved.json")));
  EXPECT_EQ(testsupport::readFile(tmp.at("moved.json")), "new content");
  testsupport::writeFile(tmp.at("dir/inner"), "i");
  ASSERT_TRUE(platform::renameReplace(tmp.at("dir"), tmp.at("dir2")));
  EXPECT_EQ(testsupport::readFile(tmp.at("dir2/inner")), "i");
}

TEST(Fs, RemoveFileTakesFilesAndEmptyFolders) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("f"), "x");
  ASSERT_TRUE(platform::createDirectories(tmp.at("empty")));
  // POSIX removes a read-only file like any other; Windows must too, or a
  // file a user protected could never be replaced or rolled back.
  testsupport::writeFile(tmp.at("read-only"), "x");
  testsupport::makeReadOnly(tmp.at("read-only"));
  for (const char* rel : {"f", "empty", "read-only"}) {
    ASSERT_TRUE(platform::removeFile(tmp.at(rel))) << rel;
    // lstat looks at the name itself, so anything left under it would be seen, even a link whose
    // target is gone.
    auto st = platform::lstat(tmp.at(rel));
    ASSERT_FALSE(st) << rel;
    EXPECT_TRUE(st.error().notFound) << rel;
  }
}

TEST(Fs, ListDirReportsEntriesWithTheirKinds) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("b.json"), "{}");
  testsupport::writeFile(tmp.at("a/inner.txt"), "x");
  ASSERT_TRUE(platform::createDirectories(tmp.at("c")));

  auto list = platform::listDir(tmp.path());
  ASSERT_TRUE(list) << list.error().message;
  // The files were made in another order, so this also fixes that the listing is sorted by name.
  // It leaves out "." and "..", and it does not descend: inner.txt is missing from it.
  ASSERT_EQ(names(*list), (std::vector<std::string>{"a", "b.json", "c"}));
  EXPECT_TRUE((*list)[0].isDir);
  EXPECT_FALSE((*list)[1].isDir);
  EXPECT_TRUE((*list)[2].isDir);
  for (const auto& e : *list) EXPECT_FALSE(e.isLink) << e.name;

  auto empty = platform::listDir(tmp.at("c"));
  ASSERT_TRUE(empty);
  // A folder without entries gives a success with an empty list, which callers can tell from the
  // error for a missing folder.
  EXPECT_TRUE(empty->empty());
}

TEST(Fs, KoreanNamesRoundTrip) {
  TempDir tmp;
  const std::string folder = tmp.at("모드 폴더/데이터");
  const std::string file = path::join(folder, "화살표.json");
  ASSERT_TRUE(platform::createDirectories(folder));
  ASSERT_TRUE(platform::writeFile(file, "한글 내용"));
  EXPECT_EQ(testsupport::readFile(file), "한글 내용");

  auto list = platform::listDir(tmp.path());
  ASSERT_TRUE(list);
  // Names come back as UTF-8, byte for byte as they went in, and only the first level of the
  // nested folder is listed.
  ASSERT_EQ(names(*list), std::vector<std::string>{"모드 폴더"});
  EXPECT_TRUE((*list)[0].isDir);

  const std::string renamed = path::join(folder, "새 이름.json");
  ASSERT_TRUE(platform::renameReplace(file, renamed));
  auto st = platform::stat(renamed);
  ASSERT_TRUE(st);
  // The size counts bytes, not characters: four Korean syllables of three bytes and a space make
  // 13.
  EXPECT_EQ(st->size, int64_t(std::string("한글 내용").size()));

  auto missing = platform::stat(path::join(folder, "없음.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "stat " + path::join(folder, "없음.json") + ": " + sysText(kFileMissing));
}

TEST(Fs, PathsLongerThan260Characters) {
  TempDir tmp;
  const std::string segment(60, 'n');
  std::string deep = tmp.path();
  // Five rounds add 62 characters each, 310 in all, so the path is past 260 characters wherever
  // the temporary folder lies. The assertion below keeps the test from losing its point should the
  // lengths be changed.
  for (int i = 0; i < 5; ++i) deep = path::join(deep, segment + char('0' + i));
  const std::string file = path::join(deep, "file.json");
  ASSERT_GT(file.size(), 300u);

  ASSERT_TRUE(platform::createDirectories(deep));
  ASSERT_TRUE(platform::writeFile(file, "deep"));
  EXPECT_EQ(testsupport::readFile(file), "deep");
  auto st = platform::stat(file);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 4);
  auto attrs = platform::fileAttributes(deep);
  ASSERT_TRUE(attrs) << attrs.error().message;
  EXPECT_TRUE(*attrs & platform::kAttrDirectory);
  auto list = platform::listDir(deep);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), std::vector<std::string>{"file.json"});
  auto free = platform::diskFree(deep);
  ASSERT_TRUE(free) << free.error().message;
  EXPECT_GT(*free, 0u);
  ASSERT_TRUE(platform::renameReplace(file, file + ".old"));
  // The file has to go first, because removeFile takes a folder only when it is empty.
  ASSERT_TRUE(platform::removeFile(file + ".old"));
  ASSERT_TRUE(platform::removeFile(deep));
}

#ifdef _WIN32
TEST(Fs, InvalidUtf8NamesNoFile) {
  TempDir tmp;
  const std::string bad = tmp.at("bad\xff.json");
  // The byte 0xFF occurs nowhere in valid UTF-8, so the name cannot be turned into UTF-16. That
  // failure is reported in the usual form, with the path's bytes as given, and it does not count
  // as not found.
  auto r = platform::readFile(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + bad + ": " + sysText(1113));  // ERROR_NO_UNICODE_TRANSLATION
  EXPECT_FALSE(r.error().notFound);
}

// Holds a file open, as a virus scanner or the running game does with a fresh
// file, until a thread lets go after a while or the holder is destroyed. By
// default nothing is shared with others.
class FileHold {
 public:
  // With share 0 every further open for reading, writing or deleting is refused with a sharing
  // violation as long as the handle lives. A failed open leaves INVALID_HANDLE_VALUE and says
  // nothing, so tests must check holding() before they rely on the file being held.
  explicit FileHold(const std::string& path, DWORD share = 0) {
    h_ = ::CreateFileW(platform::toUtf16(path).c_str(), GENERIC_READ, share, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  ~FileHold() {
    // The join has to come before the handle is looked at: the releasing thread writes h_, so
    // testing it earlier would be a race and could close the handle twice. Destroying a
    // std::thread that is still joinable would also end the program.
    if (releaser_.joinable()) releaser_.join();
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  // The releasing thread keeps a pointer to this object, so the object must stay where it is, and
  // a second owner would close the same handle again. Deleting the copy operations also keeps the
  // compiler from adding moves.
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  // Reads the handle without a lock, so it may only be called before releaseAfter starts the
  // thread.
  bool holding() const { return h_ != INVALID_HANDLE_VALUE; }
  // Returns at once and closes the file from another thread. Call it at most once per holder,
  // since assigning to a std::thread that is still joinable ends the program. The handle is
  // swapped for the invalid value so that the destructor does not close it again.
  void releaseAfter(std::chrono::milliseconds delay) {
    releaser_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
    });
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::thread releaser_;
};

// One operation to try on a held file. The second path is the partner that a rename or a copy
// needs; the other operations ignore it.
struct HeldFileCase {
  const char* description;
  std::function<vorn::Status(const std::string& held, const std::string& other)> run;
};

// Drops the value and keeps the error, so that reading and hashing, which return data, fit the one
// function type of the table.
vorn::Status statusOf(const auto& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// Used by two tests: the one with a short hold runs every entry, the one with a lasting hold looks
// up "rename", "remove" and "read" by their descriptions. Changing one of those three texts makes
// the lookup fail. A copy appears twice, with the held file once as source and once as
// destination.
const HeldFileCase kHeldFileCases[] = {
    {"rename", [](auto& held, auto& other) { return platform::renameReplace(held, other); }},
    {"remove", [](auto& held, auto&) { return platform::removeFile(held); }},
    {"read", [](auto& held, auto&) { return statusOf(platform::readFile(held)); }},
    {"hash", [](auto& held, auto&) { return statusOf(platform::hashFile(held)); }},
    {"write", [](auto& held, auto&) { return platform::writeFile(held, "new"); }},
    {"flushed write", [](auto& held, auto&) { return platform::writeFileFlushed(held, "new"); }},
    {"copy from", [](auto& held, auto& other) { return platform::copyFileFlushed(held, other); }},
    {"copy onto", [](auto& held, auto& other) { return platform::copyFileFlushed(other, held); }},
};

// The two files of the n-th case: the one a holder keeps ("old") and
// another ("other").
struct CaseFiles {
  std::string held, other;
};
// A new pair for each case, because a rename or a removal uses up its file. Case 0 gets held0 and
// other0, case 1 gets held1 and other1.
CaseFiles caseFiles(const TempDir& tmp, int n) {
  CaseFiles f{tmp.at("held" + std::to_string(n)), tmp.at("other" + std::to_string(n))};
  testsupport::writeFile(f.held, "old");
  testsupport::writeFile(f.other, "other");
  return f;
}

TEST(Fs, AFileHeldForAMomentIsWaitedFor) {
  TempDir tmp;
  int n = 0;
  for (const auto& c : kHeldFileCases) {
    const auto [held, other] = caseFiles(tmp, n++);
    // Lives inside the loop, so its destructor waits for the releasing thread before the next case
    // starts.
    FileHold hold(held);
    ASSERT_TRUE(hold.holding()) << c.description;
    // The operation starts while the file is still held and can only succeed by trying again for
    // longer than 300 milliseconds. A call that gave up at the first refusal would fail here.
    hold.releaseAfter(std::chrono::milliseconds(300));
    auto r = c.run(held, other);
    EXPECT_TRUE(r) << c.description << ": " << r.error().message;
  }
}

TEST(Fs, AFileHeldForGoodFailsWithTheSharingViolation) {
  TempDir tmp;
  const std::string held = tmp.at("held");
  const std::string other = tmp.at("other");
  testsupport::writeFile(held, "old");
  testsupport::writeFile(other, "other");
  const std::string text = ": " + sysText(ERROR_SHARING_VIOLATION);
  const struct {
    const char* description;
    std::string expected;
  } expected[] = {
      {"rename", "rename " + held + " " + other + text},
      {"remove", "remove " + held + text},
      {"read", "open " + held + text},
  };
  // One holder serves all three operations and never lets go before the test ends. Each operation
  // has to fail and leave the file in place, so the same file can be used for the next.
  FileHold hold(held);
  ASSERT_TRUE(hold.holding());
  for (const auto& e : expected) {
    auto it = std::find_if(std::begin(kHeldFileCases), std::end(kHeldFileCases),
                           [&](const HeldFileCase& c) {
                             return std::string_view(c.description) == e.description;
                           });
    // Keeps the end of the table from being dereferenced when no entry has this description.
    ASSERT_NE(it, std::end(kHeldFileCases)) << e.description;
    auto r = it->run(held, other);
    ASSERT_FALSE(r) << e.description;
    EXPECT_EQ(r.error().message, e.expected) << e.description;
    EXPECT_FALSE(r.error().notFound) << e.description;
  }
}

// The Restart Manager's answer (recorded: Wine's names nobody) goes into the
// message of a file held for good; a question that fails on the way leaves
// today's message. Every session started is ended, whichever way it went.
TEST(Fs, AFileHeldForGoodNamesItsHolders) {
  TempDir tmp;
  const std::string held = tmp.at("held");
  testsupport::writeFile(held, "old");
  const std::string today = "remove " + held + ": " + sysText(ERROR_SHARING_VIOLATION);
  const std::vector<platform::FileHolder> holders{{"D2R.exe", 4312}, {"MsMpEng.exe", 77}};
  // The answer carries the codes for starting a session, registering the file and fetching the
  // list, followed by the holders. The three failing cases carry the holders too, so naming them
  // after a failed step would show. When no session starts there is none to end, hence 0 there and
  // 1 in the other cases.
  const struct {
    const char* description;
    platform::RestartManagerAnswer answer;
    std::string expected;
    int sessions;
  } cases[] = {
      {"two holders", {0, 0, 0, holders}, today + "; held by D2R.exe (pid 4312), MsMpEng.exe (pid 77)", 1},
      {"nobody named", {0, 0, 0, {}}, today, 1},
      {"no session", {ERROR_OUTOFMEMORY, 0, 0, holders}, today, 0},
      {"the file refused", {0, ERROR_INVALID_PARAMETER, 0, holders}, today, 1},
      {"no list", {0, 0, ERROR_ACCESS_DENIED, holders}, today, 1},
  };
  FileHold hold(held);
  ASSERT_TRUE(hold.holding());
  for (const auto& c : cases) {
    // The order matters: set the answer, run the removal, take the counts, and only then clear the
    // answer. Clearing it ahead of the assertions keeps a failed ASSERT from leaving the recorded
    // answer in place for later tests.
    platform::setRestartManagerAnswer(c.answer);
    auto r = platform::removeFile(held);
    const platform::RestartManagerCounts counts = platform::restartManagerCounts();
    platform::setRestartManagerAnswer(std::nullopt);
    ASSERT_FALSE(r) << c.description;
    EXPECT_EQ(r.error().message, c.expected) << c.description;
    // The counts have to start afresh for every case: the first two each expect 1, where a running
    // total would give 1 and then 2.
    EXPECT_EQ(counts.started, c.sessions) << c.description;
    EXPECT_EQ(counts.ended, c.sessions) << c.description;
  }
  // The system's own answer: Wine's Restart Manager names nobody, so the
  // message stays today's; Windows names this program, which holds the file.
  // Either way the session the question started is ended.
  platform::setRestartManagerAnswer(std::nullopt);
  auto r = platform::removeFile(held);
  const platform::RestartManagerCounts counts = platform::restartManagerCounts();
  ASSERT_FALSE(r);
  // Follows the form of the recorded case with two holders, with this program's file name and
  // process id filled in.
  const std::string ours = today + "; held by " + path::base(*platform::executablePath()) + " (pid " +
                           std::to_string(::GetCurrentProcessId()) + ")";
  EXPECT_TRUE(r.error().message == today || r.error().message == ours) << r.error().message;
  // A session that could not be started counts as none, so 0 is accepted as well. What must hold
  // is that as many were ended as were started.
  EXPECT_LE(counts.started, 1);
  EXPECT_EQ(counts.ended, counts.started);
}

// A scanner that opened a file sharing its deletion keeps the deleted file's
// name taken until it closes it: a rename onto the name and a removal of it
// are refused with "access denied" meanwhile. (Wine refuses the rename; it
// lets the removal through at once.)
TEST(Fs, ANamePendingDeletionIsWaitedFor) {
  TempDir tmp;
  const struct {
    const char* description;
    std::function<vorn::Status(const std::string& pending, const std::string& other)> run;
    std::optional<std::string> expected;  // the name's content afterwards
  } cases[] = {
      {"rename onto",
       [](auto& pending, auto& other) { return platform::renameReplace(other, pending); },
       "other"},
      {"remove",
       [](auto& pending, auto&) {
         // Once its holder let go the file is gone, with nothing left to
         // remove: that is as good as removed.
         auto r = platform::removeFile(pending);
         if (!r && r.error().notFound) return vorn::Status{};
         return r;
       },
       std::nullopt},
  };
  int n = 0;
  // Each case gets its own pair of files, since the name in question is deleted on the way.
  for (const auto& c : cases) {
    const auto [pending, other] = caseFiles(tmp, n++);
    vorn::Status r;
    {
      // Sharing deletion is what lets the DeleteFileW below succeed while this handle is open. The
      // file then goes away only when the handle is closed, and until then its name stays taken.
      FileHold hold(pending, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      ASSERT_TRUE(hold.holding()) << c.description;
      ASSERT_TRUE(::DeleteFileW(platform::toUtf16(pending).c_str())) << c.description;
      hold.releaseAfter(std::chrono::milliseconds(300));
      r = c.run(pending, other);
    }  // the holder has let go
    EXPECT_TRUE(r) << c.description << ": " << r.error().message;
    // Read after the holder's block has ended, when the deletion is complete, so this sees the
    // final state of the name.
    auto now = platform::readFile(pending);
    if (c.expected) {
      // A failed read turns into a text that cannot match the expected content, so it is reported
      // as a mismatch instead of reading a value that is not there.
      EXPECT_EQ(now.value_or("(missing)"), *c.expected) << c.description;
    } else {
      EXPECT_FALSE(now.has_value()) << c.description;
    }
  }
}
#endif

TEST(Fs, AbsolutePathMakesAbsoluteAndClean) {
  // Nothing here needs to exist: "." and "dir/.." are resolved on the text alone, which leaves
  // some/file.json below the current folder.
  auto abs = platform::absolutePath("some/./dir/../file.json");
  ASSERT_TRUE(abs) << abs.error().message;
  EXPECT_TRUE(path::isAbs(*abs)) << *abs;
  EXPECT_EQ(path::base(*abs), "file.json");
  EXPECT_EQ(path::base(path::dir(*abs)), "some");
  EXPECT_EQ(*abs, path::clean(*abs));

  TempDir tmp;
  // The folder x is never made, so the ".." cannot have been resolved on disk. The trailing
  // separator has to go too for the result to equal the temporary folder's path.
  auto same = platform::absolutePath(tmp.path() + "/x/../");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, tmp.path());
}

TEST(Fs, PathsWithANulCharacterNameNothing) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("keep.json"), "original");
  ASSERT_TRUE(platform::createDirectories(tmp.at("dir")));
  // Cut at the NUL, these would name keep.json and dir: the calls must not
  // touch them.
  const std::string file = tmp.at("keep.json") + std::string("\0.tmp", 5);
  const std::string folder = tmp.at("dir") + std::string("\0x", 2);
  auto err = [](const auto& r) { return r ? vorn::Error{"unexpected success"} : r.error(); };
  const std::string text = ": " + sysText(kBadName);
  const struct {
    const char* description;
    vorn::Error error;
    std::string expected;
  } cases[] = {
      {"stat", err(platform::stat(file)), "stat " + file + text},
      {"lstat", err(platform::lstat(file)), "lstat " + file + text},
      {"read", err(platform::readFile(file)), "open " + file + text},
      {"hash", err(platform::hashFile(file)), "open " + file + text},
      {"write", err(platform::writeFile(file, "changed")), "open " + file + text},
      {"remove", err(platform::removeFile(file)), "remove " + file + text},
      {"remove folder", err(platform::removeFile(folder)), "remove " + folder + text},
      {"rename from", err(platform::renameReplace(file, tmp.at("new.json"))),
       "rename " + file + " " + tmp.at("new.json") + text},
      {"rename onto", err(platform::renameReplace(tmp.at("keep.json"), file)),
       "rename " + tmp.at("keep.json") + " " + file + text},
      {"create folders", err(platform::createDirectories(folder + "/sub")),
       "mkdir " + folder + "/sub" + text},
      {"list", err(platform::listDir(folder)), "open " + folder + text},
      {"attributes", err(platform::fileAttributes(file)), std::string(kAttributesCall) + " " + file + text},
      {"disk free", err(platform::diskFree(folder)), std::string(kDiskFreeCall) + " " + folder + text},
      {"absolute", err(platform::absolutePath(file)), "abs " + file + text},
  };
  // Each message must contain the whole path, with the NUL and what follows it. The flag stays
  // clear, so a caller cannot take such a name for a file that is merely missing.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.expected) << c.description;
    EXPECT_FALSE(c.error.notFound) << c.description;
  }
  EXPECT_EQ(testsupport::readFile(tmp.at("keep.json")), "original");
  auto list = platform::listDir(tmp.path());
  ASSERT_TRUE(list);
  // Shows in one comparison that dir survived its removal, that keep.json was not renamed away and
  // that no new.json was made.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"dir", "keep.json"}));
  // Cut at the NUL the name would be PATH, a variable that is set, so a value coming back would
  // mean the name had been cut.
  EXPECT_FALSE(platform::getEnv(std::string("PATH\0x", 6)).has_value());
}

// "\\?\" turns off the system's own clean-up of a path, so relative
// spellings, "." and ".." elements and forward slashes must be resolved by
// the layer before a call; all of them reach the same file, past 260
// characters too.
TEST(Fs, UncleanAndRelativeSpellingsReachTheSameFile) {
  TempDir tmp;
  std::string deep = tmp.path();
  for (int i = 0; i < 4; ++i) deep = path::join(deep, std::string(60, 'd') + char('0' + i));
  const std::string file = path::join(deep, "f.json");
  // The helper makes the whole chain of folders on the way to the file.
  testsupport::writeFile(file, "content");
  ASSERT_TRUE(platform::createDirectories(path::join(deep, "sub")));
  ASSERT_GT(file.size(), 260u);

  auto cwd = platform::absolutePath(".");
  ASSERT_TRUE(cwd) << cwd.error().message;
  // From the current folder up to the root (extra ".." stop there), then
  // down again; on Windows through the drive's own current folder
  // ("C:..\\..") when the file is on another drive.
  const std::string vol = path::volumeName(deep);
  // On the same volume the path starts out empty and is purely relative; otherwise it starts with
  // the other volume's name, as in "C:../../".
  std::string relative = vol == path::volumeName(*cwd) ? std::string() : vol;
  for (int i = 0; i < 64; ++i) relative += "../";
  // Skips the volume name and the one separator after it, so that the rest hangs below the root
  // the ".." elements reached. With an empty volume name "/t/d" gives "t/d"; with "C:" the path
  // "C:\t\d" gives "t\d".
  relative += deep.substr(vol.size() + 1);
  std::string slashed = deep;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The folder "sub" made above is entered and left again, so this spelling ends at deep itself.
  const std::string dotted = deep + "/./sub/../.";
  std::vector<std::string> folders{relative, slashed, dotted};
#ifdef _WIN32
  // The caller's own long-path form is cleaned too.
  folders.push_back("\\\\?\\" + deep + "\\sub\\..\\.");
#endif

  for (const std::string& folder : folders) {
    const std::string spelling = folder + "/f.json";
    auto abs = platform::absolutePath(spelling);
    ASSERT_TRUE(abs) << abs.error().message;
    // Compared as text: every spelling has to come out as the same clean path, and on Windows the
    // long-path prefix of the last one must not come back.
    EXPECT_EQ(*abs, file) << spelling;
    auto data = platform::readFile(spelling);
    ASSERT_TRUE(data) << spelling << ": " << data.error().message;
    EXPECT_EQ(*data, "content");
    auto st = platform::stat(spelling);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(st->size, 7);
    auto list = platform::listDir(folder);
    ASSERT_TRUE(list) << folder << ": " << list.error().message;
    // Listed before the ".new" file of this round is written. The rename below uses that file up,
    // so the next round finds the same two names again.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"f.json", "sub"}));
    ASSERT_TRUE(platform::writeFile(spelling + ".new", "new"));
    // Both names of the rename are unclean, so source and destination must each be resolved.
    ASSERT_TRUE(platform::renameReplace(spelling + ".new", spelling));
    EXPECT_EQ(testsupport::readFile(file), "new");
    // Puts the seven bytes back that the next spelling expects to read and to see as the size.
    ASSERT_TRUE(platform::writeFile(file, "content"));
  }
}

TEST(Fs, AbsolutePathOfTheCurrentFolderSpellings) {
  auto cwd = platform::absolutePath(".");
  ASSERT_TRUE(cwd) << cwd.error().message;
  EXPECT_TRUE(path::isAbs(*cwd)) << *cwd;
  // Here the empty path stands for the current folder, while stat refuses it as missing. Code that
  // makes paths absolute first would lose that difference.
  auto empty = platform::absolutePath("");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, *cwd);
#ifdef _WIN32
  // A drive alone is that drive's current folder, never the bare "C:" that
  // names the volume device.
  const std::string drive = path::volumeName(*cwd);
  auto driveOnly = platform::absolutePath(drive);
  ASSERT_TRUE(driveOnly) << driveOnly.error().message;
  EXPECT_EQ(*driveOnly, *cwd);
  // Picks a drive other than the current one. Its current folder is not known to the test, so only
  // the form of the answer is checked.
  auto other = platform::absolutePath(drive == "C:" ? "Z:" : "C:");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(path::isAbs(*other)) << *other;
#endif
}

TEST(Fs, GetEnvTellsMissingFromEmpty) {
  const std::string name = "VORN_TEST_VARIABLE";
  testsupport::setEnv(name, "값 value");
  EXPECT_EQ(platform::getEnv(name), std::optional<std::string>("값 value"));
  // Long enough that a small buffer of fixed size would cut the value short.
  const std::string longValue(5000, 'v');
  testsupport::setEnv(name, longValue);
  EXPECT_EQ(platform::getEnv(name), std::optional<std::string>(longValue));
  // Set to nothing and not set at all have to stay apart: an empty string here, no value after the
  // variable is removed below. Windows reports a length of 0 for both and tells them apart only by
  // its error code.
  testsupport::setEnv(name, "");
  EXPECT_EQ(platform::getEnv(name), std::optional<std::string>(""));
  testsupport::setEnv(name, std::nullopt);
  EXPECT_EQ(platform::getEnv(name), std::nullopt);
  EXPECT_EQ(platform::getEnv(""), std::nullopt);
}

// Local time minus its offset is UTC, which the standard clock keeps: a
// wrong sign or a missed daylight-saving hour shows as hours of difference.
TEST(Fs, LocalTimeMinusItsOffsetIsUtc) {
  // The two readings enclose the call, so the converted time must fall between them.
  const auto before = std::chrono::system_clock::now();
  const auto now = platform::localNow();
  const auto after = std::chrono::system_clock::now();
  using namespace std::chrono;
  // The system calendar type serves only for the arithmetic here: what it holds is local time
  // until the offset is taken off. Local noon at an offset of 540 minutes becomes 03:00 UTC.
  const sys_days date = year{now.year} / month{unsigned(now.month)} / day{unsigned(now.day)};
  const auto local = date + hours{now.hour} + minutes{now.minute} + seconds{now.second} +
                     milliseconds{now.millisecond};
  const auto utc = local - minutes{now.utcOffsetMinutes};
  // localNow carries milliseconds only, so the first reading is rounded down and the second up to
  // match. The second of slack lets the clocks differ slightly, while a wrong offset is off by far
  // more and still fails.
  EXPECT_GE(utc, floor<milliseconds>(before) - seconds{1});
  EXPECT_LE(utc, ceil<milliseconds>(after) + seconds{1});
  // Zones in use today lie on quarter hours, for instance 345 minutes for UTC+05:45. A remainder
  // points to seconds or hours having been mixed into the minutes.
  EXPECT_EQ(now.utcOffsetMinutes % 15, 0);
}

TEST(Fs, ProcessFacts) {
  auto exe = platform::executablePath();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_TRUE(path::isAbs(*exe)) << *exe;
  // Checks only the start of the name, so an ending such as ".exe" is fine. The test program has
  // to keep a name that begins this way.
  EXPECT_EQ(path::base(*exe).rfind("test_platform", 0), 0u) << *exe;
  auto st = platform::stat(*exe);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(st->isRegular);

  auto pathVar = platform::getEnv("PATH");
  ASSERT_TRUE(pathVar);
  EXPECT_FALSE(pathVar->empty());
  EXPECT_FALSE(platform::getEnv("VORN_SURELY_UNSET_VARIABLE_42").has_value());

  const auto now = platform::localNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
  // 60 is allowed because the system's calendar time can show a leap second.
  EXPECT_TRUE(now.second >= 0 && now.second <= 60);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
  EXPECT_TRUE(now.utcOffsetMinutes >= -14 * 60 && now.utcOffsetMinutes <= 14 * 60);
}

TEST(Fs, FileAttributesOfFilesAndFolders) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("f.json"), "{}");
  // The bits have Windows names but must mean the same on POSIX, where they are derived from
  // lstat. The temporary folder therefore has to be a real folder and not a link to one.
  auto folder = platform::fileAttributes(tmp.path());
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_TRUE(*folder & platform::kAttrDirectory);
  EXPECT_FALSE(*folder & platform::kAttrReparsePoint);
  auto file = platform::fileAttributes(tmp.at("f.json"));
  ASSERT_TRUE(file);
  EXPECT_FALSE(*file & platform::kAttrDirectory);
  EXPECT_FALSE(*file & platform::kAttrReparsePoint);
}

TEST(Fs, DiskFree) {
  TempDir tmp;
  auto free = platform::diskFree(tmp.path());
  ASSERT_TRUE(free) << free.error().message;
  EXPECT_GT(*free, 0u);

  // A missing folder must fail with the flag set. It does not fall back to the nearest parent that
  // exists.
  auto missing = platform::diskFree(tmp.at("no/such"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound) << missing.error().message;
  EXPECT_EQ(missing.error().message.rfind(std::string(kDiskFreeCall) + " " + tmp.at("no/such") + ": ", 0),
            0u)
      << missing.error().message;
}

// Symbolic links need a privilege on Windows, so link detection is checked
// where links can be made.
TEST(Fs, SymbolicLinksAreSeenWithoutBeingFollowed) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("real/f.json"), "12");
  // The last argument says whether the target is a folder, which Windows needs to know when it
  // makes a link. Only this first link may skip the test; once it works, a later failure is a real
  // one and is asserted.
  if (auto r = platform::createSymlink(tmp.at("real"), tmp.at("dirlink"), true); !r) {
    GTEST_SKIP() << r.error().message;
  }
  ASSERT_TRUE(platform::createSymlink(tmp.at("real/f.json"), tmp.at("filelink"), false));

  auto followed = platform::stat(tmp.at("dirlink"));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_TRUE(followed->isDir);
  EXPECT_FALSE(followed->isLink);
  auto fileFollowed = platform::stat(tmp.at("filelink"));
  ASSERT_TRUE(fileFollowed);
  EXPECT_TRUE(fileFollowed->isRegular);
  // The size is that of the target's two bytes, not the length of the path stored in the link.
  EXPECT_EQ(fileFollowed->size, 2);

  for (const char* rel : {"dirlink", "filelink"}) {
    auto own = platform::lstat(tmp.at(rel));
    ASSERT_TRUE(own) << rel;
    // A link counts as a link only, even when it points to a folder. Code that descends by isDir
    // therefore does not walk through links, and listDir below must report the same.
    EXPECT_TRUE(own->isLink) << rel;
    EXPECT_FALSE(own->isDir) << rel;
    auto attrs = platform::fileAttributes(tmp.at(rel));
    ASSERT_TRUE(attrs) << rel;
    EXPECT_TRUE(*attrs & platform::kAttrReparsePoint) << rel;
  }

  auto list = platform::listDir(tmp.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(names(*list), (std::vector<std::string>{"dirlink", "filelink", "real"}));
  EXPECT_TRUE((*list)[0].isLink);
  EXPECT_FALSE((*list)[0].isDir);
  EXPECT_TRUE((*list)[1].isLink);
  EXPECT_FALSE((*list)[2].isLink);
  EXPECT_TRUE((*list)[2].isDir);

  // Removing a link leaves what it points to.
  ASSERT_TRUE(platform::removeFile(tmp.at("dirlink")));
  EXPECT_EQ(testsupport::readFile(tmp.at("real/f.json")), "12");

  // A dangling link: lstat sees it, stat does not find its target.
  ASSERT_TRUE(platform::createSymlink(tmp.at("gone"), tmp.at("dangling"), false));
  EXPECT_TRUE(platform::lstat(tmp.at("dangling")).has_value());
  auto dangling = platform::stat(tmp.at("dangling"));
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().notFound);
}

TEST(FaultHook, InjectedFailureStopsTheOperationBeforeItActs) {
  HookGuard guard;
  TempDir tmp;
  testsupport::writeFile(tmp.at("keep.json"), "original");
  testsupport::writeFile(tmp.at("other.json"), "other");

  std::vector<std::pair<platform::FsOp, std::string>> seen;
  // An error returned by the hook becomes the result of the call; returning no value would let the
  // call go ahead. The path is copied into the list, since the view is tied to the string of the
  // call being made.
  platform::setFaultHook([&](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    seen.emplace_back(op, std::string(p));
    return vorn::Error{"injected failure", false};
  });

  using platform::FsOp;
  struct Case {
    const char* description;
    vorn::Status result;
    FsOp op;
    std::string path;
  };
  auto status = [](const auto& r) -> vorn::Status {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // The calls run in table order while the table is built, with the hook already set. Entry i of
  // seen therefore belongs to case i, and moving a call out of the table would break that match.
  const Case cases[] = {
      {"stat", status(platform::stat(tmp.at("keep.json"))), FsOp::Stat, tmp.at("keep.json")},
      {"lstat", status(platform::lstat(tmp.at("keep.json"))), FsOp::Stat, tmp.at("keep.json")},
      {"attributes", status(platform::fileAttributes(tmp.at("keep.json"))), FsOp::Stat,
       tmp.at("keep.json")},
      {"read", status(platform::readFile(tmp.at("keep.json"))), FsOp::Read, tmp.at("keep.json")},
      {"write", platform::writeFile(tmp.at("keep.json"), "changed"), FsOp::Write,
       tmp.at("keep.json")},
      {"create folders", platform::createDirectories(tmp.at("newdir")), FsOp::CreateDirs,
       tmp.at("newdir")},
      {"rename reports its destination",
       platform::renameReplace(tmp.at("other.json"), tmp.at("keep.json")), FsOp::Rename,
       tmp.at("keep.json")},
      {"remove", platform::removeFile(tmp.at("keep.json")), FsOp::Remove, tmp.at("keep.json")},
      {"list", status(platform::listDir(tmp.path())), FsOp::List, tmp.path()},
      {"disk free", status(platform::diskFree(tmp.path())), FsOp::DiskFree, tmp.path()},
  };
  // Each call must reach the hook exactly once: a refused call may not go on to a second step such
  // as a flush.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_FALSE(c.result) << c.description;
    EXPECT_EQ(c.result.error().message, "injected failure") << c.description;
    EXPECT_EQ(seen[i].first, c.op) << c.description;
    EXPECT_EQ(seen[i].second, c.path) << c.description;
  }

  // The hook has to be off before the checks, or stat would return the injected failure, which
  // does not carry the notFound flag.
  platform::setFaultHook(nullptr);
  EXPECT_EQ(testsupport::readFile(tmp.at("keep.json")), "original");
  EXPECT_EQ(testsupport::readFile(tmp.at("other.json")), "other");
  EXPECT_TRUE(platform::stat(tmp.at("newdir")).error().notFound);
}

TEST(FaultHook, SelectiveHookAndNotFoundFlag) {
  HookGuard guard;
  TempDir tmp;
  testsupport::writeFile(tmp.at("a.json"), "a");
  testsupport::writeFile(tmp.at("b.json"), "b");
  // A typical injection: only the second file's write fails.
  platform::setFaultHook([](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    // Matches on the last element of the path, so it works wherever the temporary folder lies.
    if (op == platform::FsOp::Write && path::base(p) == "b.json") {
      return vorn::Error{"write " + std::string(p) + ": disk full", false};
    }
    if (op == platform::FsOp::Read && path::base(p) == "a.json") {
      return vorn::Error{"gone", true};
    }
    return std::nullopt;
  });
  EXPECT_TRUE(platform::writeFile(tmp.at("a.json"), "A"));
  auto failed = platform::writeFile(tmp.at("b.json"), "B");
  ASSERT_FALSE(failed);
  // The hook's message arrives unchanged, with no operation or path put in front.
  EXPECT_EQ(failed.error().message, "write " + tmp.at("b.json") + ": disk full");
  auto read = platform::readFile(tmp.at("a.json"));
  ASSERT_FALSE(read);
  // The file is there; the flag comes from the hook alone. A test can fake a missing file this way
  // without removing it.
  EXPECT_TRUE(read.error().notFound);
  // The hook refuses only writes to this file, so the read goes through. The old "b" shows that
  // the refused write had not truncated it.
  EXPECT_EQ(*platform::readFile(tmp.at("b.json")), "b");
}

TEST(FaultHook, FlushedWritesAndCopiesShowEachStep) {
  using platform::FsOp;
  using Seen = std::vector<std::pair<FsOp, std::string>>;
  HookGuard guard;
  Seen seen;  // outlives the folder, whose removal the hook still sees
  TempDir tmp;
  const std::string from = tmp.at("from.json");
  const std::string to = tmp.at("to.json");
  testsupport::writeFile(from, "from");
  platform::setFaultHook([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    seen.emplace_back(op, std::string(p));
    return std::nullopt;
  });
  ASSERT_TRUE(platform::writeFileFlushed(to, "written"));
  // Exactly these two steps, in this order: the flush is the file's own, and its folder is not
  // flushed here.
  EXPECT_EQ(seen, (Seen{{FsOp::Write, to}, {FsOp::Flush, to}}));
  seen.clear();
  ASSERT_TRUE(platform::copyFileFlushed(from, to));
  // A copy asks for its source first and then writes and flushes the destination, so each of the
  // three steps can be made to fail alone.
  EXPECT_EQ(seen, (Seen{{FsOp::Read, from}, {FsOp::Write, to}, {FsOp::Flush, to}}));
}

// A read or write fault stops the operation before it touches anything; a
// flush fault comes after the data went in, as a real one would.
TEST(FaultHook, FlushedWritesAndCopiesFailAtEachStep) {
  TempDir tmp;
  const std::string from = tmp.at("from.json");
  const std::string to = tmp.at("to.json");
  using platform::FsOp;
  const vorn::Error injected{"injected failure", false};
  // The calls are stored and run later, because each needs its own fault in place first. "left" is
  // what the destination holds afterwards: "old" when the fault comes before the file is opened,
  // "new" when only the flush fails.
  const struct {
    const char* description;
    FsOp op;
    std::string path;
    std::function<vorn::Status()> run;
    std::string left;
  } cases[] = {
      {"write refused", FsOp::Write, to, [&] { return platform::writeFileFlushed(to, "new"); },
       "old"},
      {"write not flushed", FsOp::Flush, to, [&] { return platform::writeFileFlushed(to, "new"); },
       "new"},
      {"copy source refused", FsOp::Read, from, [&] { return platform::copyFileFlushed(from, to); },
       "old"},
      {"copy destination refused", FsOp::Write, to,
       [&] { return platform::copyFileFlushed(from, to); }, "old"},
      {"copy not flushed", FsOp::Flush, to, [&] { return platform::copyFileFlushed(from, to); },
       "new"},
  };
  for (const auto& c : cases) {
    // Both files are reset for every case, since a flush fault leaves "new" behind and would hide
    // an unwanted write in the next one.
    testsupport::writeFile(from, "new");
    testsupport::writeFile(to, "old");
    vorn::Status r;
    {
      // The inner block ends the fault before the files are read back below.
      testsupport::FaultGuard fault(testsupport::failOn(c.op, c.path, injected));
      r = c.run();
    }
    ASSERT_FALSE(r) << c.description;
    EXPECT_EQ(r.error().message, "injected failure") << c.description;
    EXPECT_EQ(testsupport::readFile(to), c.left) << c.description;
    EXPECT_EQ(testsupport::readFile(from), "new") << c.description;
  }
}

#ifndef _WIN32
// A name made, renamed or removed reaches the disk before the call returns:
// its folder is flushed, and the seam sees that flush right after the
// change. Writing a file makes a name too, which the caller flushes.
TEST(FaultHook, NameChangesFlushTheirFolder) {
  using platform::FsOp;
  using Seen = std::vector<std::pair<FsOp, std::string>>;
  HookGuard guard;
  Seen seen;
  TempDir tmp;
  // Written before the hook is set, so making this file and its folder does not show up in the
  // list.
  testsupport::writeFile(tmp.at("sub/x.json"), "x");
  platform::setFaultHook([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    seen.emplace_back(op, std::string(p));
    return std::nullopt;
  });
  // The cases build on one another and must stay in order: a/f.json is written, renamed to
  // a/g.json and then moved to sub, and x.json is removed before the case that finds it gone. Each
  // function returns true when the outcome is the wanted one, so the failing removal is negated.
  const struct {
    const char* description;
    std::function<bool()> run;
    // A flush is expected for the folder that holds the changed name, not for the new folder
    // itself: making a/b/c flushes the temporary folder, a and a/b, but not c. For a move the
    // destination's folder comes first, so the new name is on disk before the loss of the old one
    // is.
    Seen expected;
  } cases[] = {
      {"folders made, each flushed into its parent",
       [&] { return bool(platform::createDirectories(tmp.at("a/b/c"))); },
       {{FsOp::CreateDirs, tmp.at("a/b/c")},
        {FsOp::Flush, tmp.path()},
        {FsOp::Flush, tmp.at("a")},
        {FsOp::Flush, tmp.at("a/b")}}},
      {"folders there already", [&] { return bool(platform::createDirectories(tmp.at("a/b"))); },
       {{FsOp::CreateDirs, tmp.at("a/b")}}},
      {"a new folder", [&] { return platform::createNewDirectory(tmp.at("a/n")).value_or(false); },
       {{FsOp::CreateDirs, tmp.at("a/n")}, {FsOp::Flush, tmp.at("a")}}},
      {"a taken name", [&] { return !platform::createNewDirectory(tmp.at("a/n")).value_or(true); },
       {{FsOp::CreateDirs, tmp.at("a/n")}}},
      {"a file written", [&] { return bool(platform::writeFileFlushed(tmp.at("a/f.json"), "f")); },
       {{FsOp::Write, tmp.at("a/f.json")}, {FsOp::Flush, tmp.at("a/f.json")}}},
      {"renamed within its folder",
       [&] { return bool(platform::renameReplace(tmp.at("a/f.json"), tmp.at("a/g.json"))); },
       {{FsOp::Rename, tmp.at("a/g.json")}, {FsOp::Flush, tmp.at("a")}}},
      {"moved to another folder: the new name first",
       [&] { return bool(platform::renameReplace(tmp.at("a/g.json"), tmp.at("sub/g.json"))); },
       {{FsOp::Rename, tmp.at("sub/g.json")}, {FsOp::Flush, tmp.at("sub")}, {FsOp::Flush, tmp.at("a")}}},
      {"removed", [&] { return bool(platform::removeFile(tmp.at("sub/x.json"))); },
       {{FsOp::Remove, tmp.at("sub/x.json")}, {FsOp::Flush, tmp.at("sub")}}},
      {"nothing to remove", [&] { return !platform::removeFile(tmp.at("sub/x.json")); },
       {{FsOp::Remove, tmp.at("sub/x.json")}}},
      {"a folder flushed as asked", [&] { return bool(platform::flushDirectory(tmp.at("sub"))); },
       {{FsOp::Flush, tmp.at("sub")}}},
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_TRUE(c.run()) << c.description;
    // The whole list is compared, so a superfluous flush fails as well. Folders that exist already
    // and names already taken must cause none.
    EXPECT_EQ(seen, c.expected) << c.description;
  }
  platform::setFaultHook(nullptr);
}

// The folder's flush comes after the change, as a file's flush comes after
// its bytes: when it fails, the call reports it, and the change stays made.
TEST(FaultHook, AFolderFlushThatFailsIsReportedAfterTheChange) {
  using platform::FsOp;
  TempDir tmp;
  testsupport::writeFile(tmp.at("a.json"), "a");
  testsupport::writeFile(tmp.at("b.json"), "b");
  // The fault matches flushes of this one folder only, and the changes below are all made directly
  // in it. It stays in place to the end of the test, which the reads in between do not mind, as
  // they flush nothing.
  testsupport::FaultGuard fault(testsupport::failOn(FsOp::Flush, tmp.path(), {"flush failed", false}));
  auto renamed = platform::renameReplace(tmp.at("a.json"), tmp.at("c.json"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, "flush failed");
  EXPECT_EQ(testsupport::readFile(tmp.at("c.json")), "a");
  auto removed = platform::removeFile(tmp.at("b.json"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "flush failed");
  EXPECT_TRUE(platform::stat(tmp.at("b.json")).error().notFound);
  auto made = platform::createNewDirectory(tmp.at("d"));
  ASSERT_FALSE(made);
  // The folder exists although the call returned an error. A caller must not conclude from an
  // error that the name is still free.
  EXPECT_TRUE(platform::stat(tmp.at("d"))->isDir);
}

// Within a batch the changes on this thread leave their folders to it, and
// it flushes each once, in the order first changed: at commit, or at its
// end. Another thread's changes are not its own.
TEST(FaultHook, ABatchFlushesEachFolderOnce) {
  using platform::FsOp;
  using Seen = std::vector<std::pair<FsOp, std::string>>;
  HookGuard guard;
  // The hook is also called from the second thread below, so the list needs a lock.
  std::mutex lock;
  Seen seen;
  TempDir tmp;
  for (const char* rel : {"a/1", "a/2", "a/3", "b/1"}) testsupport::writeFile(tmp.at(rel), "x");
  platform::setFaultHook([&](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    std::lock_guard hold(lock);
    if (op == FsOp::Flush) seen.emplace_back(op, std::string(p));
    return std::nullopt;
  });
  {
    platform::FolderFlushBatch batch;
    // The folder b is changed first on purpose: the commit must flush b before a, which is not the
    // order of their names.
    ASSERT_TRUE(platform::renameReplace(tmp.at("b/1"), tmp.at("b/one")));
    ASSERT_TRUE(platform::renameReplace(tmp.at("a/1"), tmp.at("a/one")));
    ASSERT_TRUE(platform::removeFile(tmp.at("a/2")));
    ASSERT_TRUE(platform::createDirectories(tmp.at("a/new")));
    // Joined at once, so its flush is in the list before the next line looks. The batch belongs to
    // this thread, so the removal over there is flushed immediately, though the folder a is
    // already waiting in the batch.
    std::thread([&] { ASSERT_TRUE(platform::removeFile(tmp.at("a/3"))); }).join();
    EXPECT_EQ(seen, (Seen{{FsOp::Flush, tmp.at("a")}})) << "only the other thread's removal, at once";
    seen.clear();
    {
      // An inner batch flushes its own changes when it ends and does not hand them to the outer
      // one. The outer batch still has a from its own earlier changes and flushes it again at its
      // commit.
      platform::FolderFlushBatch inner;
      ASSERT_TRUE(platform::renameReplace(tmp.at("a/one"), tmp.at("a/uno")));
    }
    EXPECT_EQ(seen, (Seen{{FsOp::Flush, tmp.at("a")}})) << "the inner batch, at its end";
    seen.clear();
    ASSERT_TRUE(batch.commit());
    // Three changes in a, a rename, a removal and a new folder, have become one flush.
    EXPECT_EQ(seen, (Seen{{FsOp::Flush, tmp.at("b")}, {FsOp::Flush, tmp.at("a")}}));
    seen.clear();
    ASSERT_TRUE(batch.commit());
    EXPECT_EQ(seen, Seen{}) << "nothing changed since";
    // A commit does not close the batch: a change made after it is collected again and flushed by
    // the destructor.
    ASSERT_TRUE(platform::removeFile(tmp.at("b/one")));
  }
  EXPECT_EQ(seen, (Seen{{FsOp::Flush, tmp.at("b")}})) << "what was left, at the batch's end";
  seen.clear();
  ASSERT_TRUE(platform::removeFile(tmp.at("a/uno")));
  EXPECT_EQ(seen, (Seen{{FsOp::Flush, tmp.at("a")}})) << "no batch: at once";
  platform::setFaultHook(nullptr);
}
#endif

TEST(FaultHook, DiskFreeOverride) {
  HookGuard guard;
  TempDir tmp;
  std::string asked;
  platform::setDiskFreeOverride([&](std::string_view p) -> vorn::Result<uint64_t> {
    asked = p;
    return uint64_t(12345);
  });
  auto free = platform::diskFree(tmp.path());
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, 12345u);
  // The override is given the path the caller asked about, so it can answer differently for
  // different folders.
  EXPECT_EQ(asked, tmp.path());

  platform::setDiskFreeOverride(
      [](std::string_view) -> vorn::Result<uint64_t> { return vorn::fail("no volume"); });
  auto failed = platform::diskFree(tmp.path());
  ASSERT_FALSE(failed);
  // An error from the override is passed on as it is, without the name of the system call that a
  // real failure would carry.
  EXPECT_EQ(failed.error().message, "no volume");

  // Clearing the override brings the system's own answer back. The faked value is an odd number of
  // bytes, which free space counted in whole blocks does not give.
  platform::setDiskFreeOverride(nullptr);
  auto real = platform::diskFree(tmp.path());
  ASSERT_TRUE(real);
  EXPECT_NE(*real, 12345u);
}

}  // namespace
