// The Windows rules are plain string work, so their tables run natively too;
// on the Windows flavour they pin the rules the file backend relies on.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace {

// One table row: a path and the text one function must return for it. The description is printed
// when a check fails, so it has to tell the rows apart.
struct TextCase {
  const char* description;
  std::string input;
  std::string expected;
};

// a and b go to join in this order, and the order matters, because the root of the result is taken
// from a.
struct JoinCase {
  const char* description;
  std::string a, b;
  std::string expected;
};

struct BoolCase {
  const char* description;
  std::string input;
  bool expected;
};

TEST(WinPath, Clean) {
  const TextCase cases[] = {
      {"empty", "", "."},
      {"dot", ".", "."},
      {"plain", "a\\b", "a\\b"},
      {"slashes become backslashes", "a/b/c", "a\\b\\c"},
      {"doubled separators", "a\\\\b//c", "a\\b\\c"},
      {"trailing separator", "a\\b\\", "a\\b"},
      {"dot elements", ".\\a\\.\\b\\.", "a\\b"},
      {"dot-dot resolves", "a\\b\\..\\c", "a\\c"},
      {"dot-dot to nothing", "a\\..", "."},
      {"relative keeps leading dot-dot", "..\\a\\..\\..\\b", "..\\..\\b"},
      {"drive root", "C:\\", "C:\\"},
      {"drive root with slash", "C:/", "C:\\"},
      {"drive keeps its letter case", "c:\\x\\", "c:\\x"},
      {"dot-dot never climbs above a drive root", "C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"drive alone stays drive-relative", "C:", "C:."},
      {"drive-relative keeps dot-dot", "C:a\\..\\..", "C:.."},
      {"rooted without drive", "/a/./b/", "\\a\\b"},
      {"dot-dot never climbs above a rooted path", "\\..\\a", "\\a"},
      {"UNC root", "\\\\host\\share", "\\\\host\\share"},
      {"UNC root with slashes", "//host/share", "\\\\host\\share"},
      {"UNC path", "\\\\host\\share\\a\\.\\b\\", "\\\\host\\share\\a\\b"},
      {"dot-dot never climbs above a UNC root", "//host/share/x/../../..", "\\\\host\\share\\"},
      {"relative path never becomes a drive", "a\\..\\c:x", ".\\c:x"},
      {"long-path form", "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"Korean names", "모드 폴더\\.\\데이터\\", "모드 폴더\\데이터"},
  };
  // The input is printed beside the description because cleaned results of neighbouring rows can
  // look much alike.
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::clean(c.input), c.expected) << c.description << ": " << c.input;
  }
}

// The second part cannot restart the path: its leading separators are dropped and a drive in it
// becomes an ordinary element, so C:\root and D:\x give C:\root\D:\x. An empty part adds no
// separator, and two empty parts give an empty string, not the dot that clean returns for empty
// input. After C: the separator decides the meaning: x gives the drive-relative C:x, \x gives the
// rooted C:\x.
TEST(WinPath, Join) {
  const JoinCase cases[] = {
      {"plain", "C:\\root", "x", "C:\\root\\x"},
      {"forward slashes in the second part", "C:\\root", "hd/env/x.json",
       "C:\\root\\hd\\env\\x.json"},
      {"rooted second part stays under the first", "C:\\root", "\\x", "C:\\root\\x"},
      {"slash-rooted second part stays under the first", "C:\\root\\", "/x/y", "C:\\root\\x\\y"},
      {"UNC-looking second part stays under the first", "C:\\root", "\\\\host\\share",
       "C:\\root\\host\\share"},
      {"drive-absolute second part stays under the first", "C:\\root", "D:\\x",
       "C:\\root\\D:\\x"},
      {"joined result is cleaned", "C:\\root\\.\\a", "b\\..\\c\\", "C:\\root\\a\\c"},
      {"dot-dot cannot leave the drive root", "C:\\", "..\\..\\x", "C:\\x"},
      {"UNC root", "\\\\host\\share", "x", "\\\\host\\share\\x"},
      {"drive alone stays drive-relative", "C:", "x", "C:x"},
      {"drive alone with rooted part", "C:", "\\x", "C:\\x"},
      {"empty second part", "a\\b\\", "", "a\\b"},
      {"empty first part", "", "a/b", "a\\b"},
      {"both empty", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::join(c.a, c.b), c.expected) << c.description;
  }
}

TEST(WinPath, DirBaseVolume) {
  const TextCase dirs[] = {
      {"file in folder", "C:\\a\\b.json", "C:\\a"},
      {"folder under root", "C:\\a", "C:\\"},
      {"root", "C:\\", "C:\\"},
      {"drive-relative", "C:a", "C:."},
      {"bare name", "a", "."},
      {"empty", "", "."},
      {"trailing separator", "a\\b\\", "a\\b"},
      {"slashes", "C:/a/b", "C:\\a"},
      {"under UNC root", "\\\\host\\share\\a", "\\\\host\\share\\"},
      {"UNC root", "\\\\host\\share", "\\\\host\\share"},
  };
  for (const auto& c : dirs) EXPECT_EQ(winpath::dir(c.input), c.expected) << c.description;

  const TextCase bases[] = {
      {"empty", "", "."},
      {"file", "C:\\a\\b.json", "b.json"},
      {"trailing separators", "a/b//", "b"},
      {"drive root", "C:\\", "\\"},
      {"drive alone", "C:", "\\"},
      {"UNC root", "\\\\host\\share", "\\"},
      {"drive-relative", "C:name", "name"},
      {"Korean", "C:\\모드 폴더", "모드 폴더"},
  };
  // Unlike dir, base drops trailing separators first, so a/b// gives b. With nothing left after
  // the volume it returns a single backslash, even for C: alone, and for empty input a dot.
  for (const auto& c : bases) EXPECT_EQ(winpath::base(c.input), c.expected) << c.description;

  // The volume is the prefix that dot-dot cannot remove: a letter with a colon, or host and share
  // together. Its slashes come back as backslashes, so the result need not be a literal prefix of
  // the input. The long-path marker counts as part of the volume, and a rooted path without a
  // drive has an empty one.
  const TextCase volumes[] = {
      {"drive", "C:\\x", "C:"},
      {"drive alone", "d:", "d:"},
      {"UNC", "\\\\host\\share\\x", "\\\\host\\share"},
      {"UNC with slashes", "//host/share/x", "\\\\host\\share"},
      {"long-path drive", "\\\\?\\C:\\x", "\\\\?\\C:"},
      {"long-path UNC", "\\\\?\\UNC\\host\\share\\x", "\\\\?\\UNC\\host\\share"},
      {"rooted", "\\x", ""},
      {"relative", "x\\y", ""},
      {"digit is no drive", "1:\\x", ""},
  };
  for (const auto& c : volumes) {
    EXPECT_EQ(winpath::volumeName(c.input), c.expected) << c.description;
  }
}

// Absolute means that neither the current drive nor the current folder has a say. C:x lacks the
// root and \x lacks the drive, so both are refused, while a UNC root passes without a trailing
// separator.
TEST(WinPath, IsAbs) {
  const BoolCase cases[] = {
      {"drive root", "C:\\", true},
      {"drive path", "C:\\x", true},
      {"drive path with slash", "c:/x", true},
      {"drive-relative", "C:x", false},
      {"drive alone", "C:", false},
      {"rooted without drive", "\\x", false},
      {"slash-rooted without drive", "/x", false},
      {"UNC root", "\\\\host\\share", true},
      {"UNC with slashes", "//host/share/x", true},
      {"relative", "a\\b", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::isAbs(c.input), c.expected) << c.description;
}

// The slash is the one separator here. In a\b/../c the dot-dot therefore removes a\b as a single
// element and leaves c, where the Windows rules would leave a\c.
TEST(PosixPath, Clean) {
  const TextCase cases[] = {
      {"empty", "", "."},
      {"root", "/", "/"},
      {"doubled separators", "//a//b", "/a/b"},
      {"trailing separator", "a/b/", "a/b"},
      {"dot elements", "./a/./b/.", "a/b"},
      {"dot-dot resolves", "/a/b/../c", "/a/c"},
      {"dot-dot never climbs above the root", "/../../a", "/a"},
      {"relative keeps leading dot-dot", "../a/../../b", "../../b"},
      {"backslash is an ordinary character", "a\\b/../c", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posixpath::clean(c.input), c.expected) << c.description << ": " << c.input;
  }
}

// The same contract as the Windows join: a rooted second part stays below the first, and two empty
// parts give an empty string instead of a dot.
TEST(PosixPath, JoinDirBase) {
  const JoinCase joins[] = {
      {"plain", "/root", "x", "/root/x"},
      {"rooted second part stays under the first", "/root", "/x", "/root/x"},
      {"result is cleaned", "/root/", "./a/../b/", "/root/b"},
      {"empty first part", "", "a//b", "a/b"},
      {"empty second part", "a/", "", "a"},
      {"both empty", "", "", ""},
  };
  for (const auto& c : joins) EXPECT_EQ(posixpath::join(c.a, c.b), c.expected) << c.description;

  const TextCase dirs[] = {
      {"file", "/a/b.json", "/a"},
      {"under root", "/a", "/"},
      {"root", "/", "/"},
      {"bare name", "a", "."},
      {"trailing separator", "a/b/", "a/b"},
  };
  for (const auto& c : dirs) EXPECT_EQ(posixpath::dir(c.input), c.expected) << c.description;

  const TextCase bases[] = {
      {"empty", "", "."},
      {"file", "/a/b.json", "b.json"},
      {"trailing separators", "a/b//", "b"},
      {"root", "/", "/"},
  };
  for (const auto& c : bases) EXPECT_EQ(posixpath::base(c.input), c.expected) << c.description;

  EXPECT_TRUE(posixpath::isAbs("/a"));
  EXPECT_FALSE(posixpath::isAbs("a/b"));
  // A Windows absolute path is a relative name under these rules, so a stored path must be judged
  // by the rules of the system it belongs to.
  EXPECT_FALSE(posixpath::isAbs("C:\\a"));
  EXPECT_EQ(posixpath::volumeName("/a/b"), "");
}

TEST(HostPath, FromSlashAndJoinRel) {
#ifdef _WIN32
  EXPECT_EQ(platform::path::fromSlash("hd/env/x.json"), "hd\\env\\x.json");
  EXPECT_EQ(platform::path::joinRel("C:\\data", "hd/env/x.json"), "C:\\data\\hd\\env\\x.json");
  // The leading slash does not restart the path, but dot-dot still climbs: C:\data\hd\..\..\x
  // cleans to C:\x. The result can thus lie outside the first argument.
  EXPECT_EQ(platform::path::joinRel("C:\\data", "/hd/../../x"), "C:\\x");
#else
  EXPECT_EQ(platform::path::fromSlash("hd/env/x.json"), "hd/env/x.json");
  EXPECT_EQ(platform::path::joinRel("/data", "hd/env/x.json"), "/data/hd/env/x.json");
  // As on Windows, /data/hd/../../x cleans to /x, so joinRel does not confine the result to /data.
  EXPECT_EQ(platform::path::joinRel("/data", "/hd/../../x"), "/x");
#endif
}

}  // namespace
