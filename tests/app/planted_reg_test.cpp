// The detection runs the system's reg.exe, never a copy planted beside the
// program or in the current folder. Windows only: that is where the system
// would start such a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/game_detection.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace {

namespace path = platform::path;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool exists(const std::string& p) { return platform::stat(p).has_value(); }

// A copy of the stand-in child under the name reg.exe: started, it leaves
// "reg.exe.ran" beside itself. Removed again with its mark.
struct PlantedReg {
  std::string exe;
  explicit PlantedReg(const std::string& folder) : exe(path::join(folder, "reg.exe")) {
    auto self = platform::executablePath();
    testsupport::writeFile(
        exe, testsupport::readFile(path::join(path::dir(*self), "test_child.exe")));
    testsupport::removeTree(mark());
  }
  ~PlantedReg() {
    testsupport::removeTree(exe);
    testsupport::removeTree(mark());
  }
  std::string mark() const { return exe + ".ran"; }
};

TEST(PlantedReg, NeitherBesideTheProgramNorInTheCurrentFolderRuns) {
  auto self = platform::executablePath();
  ASSERT_TRUE(self.has_value());
  testsupport::TempDir temp;
  PlantedReg besideProgram(path::dir(*self));
  PlantedReg inCurrentFolder(temp.path());
  const auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(temp.path()));

  // The plant works: the command processor, asked for the bare name, starts
  // the copy in the current folder.
  std::system("reg.exe query HKCU >NUL 2>&1");
  const bool plantWorks = exists(inCurrentFolder.mark());
  testsupport::removeTree(inCurrentFolder.mark());

  auto found = platform::findOnSearchPath("reg.exe");
  // A value the system knows: the answer comes from the real tool, read
  // through the pipe.
  auto answer = vorn::app::runSystemReg(
      {"query", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "/v", "CurrentVersion"});
  const std::string start = vorn::app::detectBrowseStart();
  std::filesystem::current_path(oldCwd);

  EXPECT_TRUE(plantWorks) << "the planted copy could not be started at all";
  auto windir = platform::getEnv("SystemRoot");
  ASSERT_TRUE(windir.has_value());
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(lower(*found), lower(path::join(path::join(*windir, "system32"), "reg.exe")));
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("CurrentVersion    REG_SZ"), std::string::npos) << *answer;
  EXPECT_EQ(start, "");
  EXPECT_FALSE(exists(besideProgram.mark())) << "the copy beside the program ran";
  EXPECT_FALSE(exists(inCurrentFolder.mark())) << "the copy in the current folder ran";
}

}  // namespace
