// vorn-arrow as players meet it on a Steam Deck: mod folders reached through
// linked folders, folders that differ only in letter case, interrupts, and
// operations cut off by an earlier run.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "support/install_fixture.h"
#include "support/link_helper.h"

namespace {
using namespace clitest;

// ~/.steam/steam is a link on every Deck: a mod named through a link above
// it installs into the real folder, and every result names that folder.
TEST_F(Cli, ATargetReachedThroughALinkAboveTheModInstallsIntoTheRealFolder) {
  const std::string steam = tmp_.at("steam");
  if (auto why = testsupport::makeSymlink(path::dir(modRoot_), steam); !why.empty()) GTEST_SKIP() << why;
  const std::string named = path::join(steam, path::base(modRoot_));

  Ran text = run({"plan", named});
  ASSERT_EQ(text.exit, kExitDone) << text.err;
  EXPECT_NE(text.out.find("real path: " + modRoot_ + " (reached through a link)\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("target: " + dataRoot_ + "\n"), std::string::npos) << text.out;

  Parsed p = json({"install", named, "--yes"});
  ASSERT_EQ(exitOf(p), kExitDone) << p.text("message");
  EXPECT_EQ(p.text("realTarget"), modRoot_);
  EXPECT_EQ(p.text("dataRoot"), dataRoot_);
  EXPECT_NE(treeDiff(before_, readTree(dataRoot_)), "");
  auto list = backups();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(canonicalPath(list[0].Manifest.DataRoot), canonicalPath(dataRoot_));

  // The same target by either name: its backups, and a restore through the link.
  Parsed listed = json({"backups", "--target", named});
  EXPECT_EQ(listed.list("backups").size(), 1u);
  Parsed restored = json({"restore", list[0].Label, "--target", named, "--yes"});
  EXPECT_EQ(exitOf(restored), kExitDone) << restored.text("message");
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");

  // Named by its real path there is no line about a link.
  Ran direct = run({"plan", modRoot_});
  EXPECT_EQ(direct.out.find("real path: "), std::string::npos) << direct.out;
}

// A link at or below the data folder could send the writes outside the mod:
// refused, naming the link, before anything is written or backed up.
TEST_F(Cli, LinksAtOrBelowTheDataFolderAreRefusedNamingTheLink) {
  const std::string elsewhere = tmp_.at("elsewhere");
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  struct Case {
    const char* what;
    std::string link;  // a folder of the mod replaced by a link to a copy elsewhere
  };
  const Case cases[] = {
      {"the data folder", dataRoot_},
      {"a folder inside it", path::joinRel(dataRoot_, "hd/env")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = path::join(elsewhere, c.what);
    testsupport::copyTree(c.link, copy);
    testsupport::removeTree(c.link);
    if (auto why = testsupport::makeSymlink(copy, c.link); !why.empty()) GTEST_SKIP() << why;
    const Tree outside = readTree(copy);

    Parsed p = json({"install", modRoot_, "--yes"});
    EXPECT_EQ(exitOf(p), kExitRefused);
    EXPECT_EQ(p.text("message"), "link inside the mod's data folder: " + c.link +
                                     " (it could send the writes outside the mod; nothing is written "
                                     "through a link)");
    EXPECT_EQ(treeDiff(outside, readTree(copy)), "");
    EXPECT_TRUE(platform::lstat(c.link)->isLink);
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(testsupport::journalFiles(app_).empty());

    ASSERT_TRUE(platform::removeFile(c.link));
    testsupport::copyTree(copy, c.link);
  }
  EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");
}

}  // namespace
