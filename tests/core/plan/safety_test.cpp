#include "core/plan/safety.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/link_helper.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using testsupport::TempDir;
using vorn::InstallPlan;

constexpr uint64_t kMiB = 1048576;

void makeDir(const std::string& p) { ASSERT_TRUE(platform::createDirectories(p)) << p; }

// Resets the injected free space however the test ends.
struct DiskFreeGuard {
  explicit DiskFreeGuard(platform::DiskFreeOverride fn) { platform::setDiskFreeOverride(std::move(fn)); }
  ~DiskFreeGuard() { platform::setDiskFreeOverride({}); }
};

TEST(CheckDiskSpace, EachVolumeAgainstItsOwnNeed) {
  const std::string backupRoot = "backup-volume";
  InstallPlan tenAndFive;  // 10 MiB of writes, 5 MiB of existing target files
  tenAndFive.DataRoot = "target-volume";
  tenAndFive.Writes = {{"a", std::string(6 * kMiB, 'a')}, {"b", std::string(4 * kMiB, 'b')}};
  tenAndFive.Before = {{"a", {true, int64_t(3 * kMiB), "x"}},
                       {"b", {true, int64_t(2 * kMiB), "y"}},
                       // A file that does not exist yet needs no backup room.
                       {"c", {false, 0, ""}}};
  InstallPlan empty;
  empty.DataRoot = "target-volume";

  struct Case {
    const char* description;
    const InstallPlan* plan;
    uint64_t backupFree, targetFree;
    std::string expectedError;
  };
  const std::vector<Case> cases = {
      {"exactly enough on both", &tenAndFive, 37 * kMiB, 52 * kMiB, ""},
      {"backup one byte short", &tenAndFive, 37 * kMiB - 1, 52 * kMiB,
       "insufficient backup volume free space: need about 37 MB"},
      {"target one byte short", &tenAndFive, 37 * kMiB, 52 * kMiB - 1,
       "insufficient target volume free space: need about 52 MB"},
      {"both short: the backup is reported", &tenAndFive, 0, 0,
       "insufficient backup volume free space: need about 37 MB"},
      {"empty plan, exactly 32 MiB", &empty, 32 * kMiB, 32 * kMiB, ""},
      {"empty plan, backup short", &empty, 32 * kMiB - 1, 32 * kMiB,
       "insufficient backup volume free space: need about 32 MB"},
      {"empty plan, target short", &empty, 32 * kMiB, 32 * kMiB - 1,
       "insufficient target volume free space: need about 32 MB"},
      {"huge volumes", &tenAndFive, UINT64_MAX, UINT64_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    DiskFreeGuard guard([&](std::string_view p) -> vorn::Result<uint64_t> {
      return p == backupRoot ? c.backupFree : c.targetFree;
    });
    auto r = vorn::checkDiskSpace(backupRoot, *c.plan);
    if (c.expectedError.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.expectedError);
    }
  }
}

TEST(CheckDiskSpace, NeedIsRoundedDownToWholeMiB) {
  InstallPlan plan;
  plan.DataRoot = "t";
  plan.Writes = {{"a", "x"}};  // target need: 32 MiB + 2 bytes
  DiskFreeGuard guard([](std::string_view p) -> vorn::Result<uint64_t> {
    return p == "t" ? 32 * kMiB + 1 : UINT64_MAX;
  });
  auto r = vorn::checkDiskSpace("b", plan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "insufficient target volume free space: need about 32 MB");
}

// Both volumes are queried before either need is compared, so a failed query
// wins over a volume that is merely too full.
TEST(CheckDiskSpace, FreeSpaceQueryFailuresPassUnchanged) {
  InstallPlan plan;
  plan.DataRoot = "t";
  const vorn::Result<uint64_t> plenty = UINT64_MAX;
  const vorn::Result<uint64_t> tooLittle = uint64_t{0};
  struct Case {
    const char* description;
    vorn::Result<uint64_t> backupFree, targetFree;
    std::string expectedError;
  };
  const std::vector<Case> cases = {
      {"backup query fails", vorn::fail("volume gone: b"), plenty, "volume gone: b"},
      {"target query fails", plenty, vorn::fail("volume gone: t"), "volume gone: t"},
      {"both fail: the backup is asked first", vorn::fail("volume gone: b"),
       vorn::fail("volume gone: t"), "volume gone: b"},
      {"backup too full, target query fails", tooLittle, vorn::fail("volume gone: t"),
       "volume gone: t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    DiskFreeGuard guard([&](std::string_view p) -> vorn::Result<uint64_t> {
      return p == "b" ? c.backupFree : c.targetFree;
    });
    auto r = vorn::checkDiskSpace("b", plan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.expectedError);
  }
}

TEST(DiskFree, RealVolumeHasRoom) {
  TempDir tmp;
  auto r = vorn::diskFree(tmp.path());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_GT(*r, 0u);
}

TEST(GetAttrs, FolderAndMissingEntry) {
  TempDir tmp;
  auto dir = vorn::getAttrs(tmp.path());
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_TRUE(*dir & platform::kAttrDirectory);
  EXPECT_FALSE(*dir & platform::kAttrReparsePoint);
  EXPECT_FALSE(vorn::getAttrs(tmp.at("missing")));
}

std::string reparseError(const std::string& p) { return "reparse/junction path is not allowed: " + p; }

// Layout shared by the reparse tests: "real" holds folders and files, and the
// links made by each test point into it.
class ReparseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDir(tmp.at("real/sub/deeper"));
    testsupport::writeFile(tmp.at("real/sub/file.json"), "{}");
  }
  // Skips the test when the platform cannot show the link as a reparse point.
  bool link(const std::string& target, const std::string& at) {
    why = testsupport::makeSymlink(target, at);
    return why.empty();
  }

  TempDir tmp;
  std::string why;
};

TEST_F(ReparseTest, PlainPathsAndMissingTailsPass) {
  EXPECT_TRUE(vorn::checkPathNoReparse(tmp.at("real/sub/file.json")));
  EXPECT_TRUE(vorn::checkPathNoReparse(tmp.at("real/sub/missing/more/file.json")));
  EXPECT_TRUE(vorn::checkPathNoReparse(tmp.path() + path::kSeparator));
}

TEST_F(ReparseTest, StatusFailuresOnTheWay) {
  using platform::FsOp;
  const std::string file = tmp.at("real/sub/file.json");
  {
    testsupport::FaultGuard fault(
        testsupport::failOn(FsOp::Stat, tmp.at("real/sub"), {"access denied: sub", false}));
    auto r = vorn::checkPathNoReparse(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "access denied: sub");
  }
  {
    // An element that has vanished ends the walk: nothing below it exists.
    testsupport::FaultGuard fault(
        testsupport::failOn(FsOp::Stat, tmp.at("real/sub"), {"gone: sub", true}));
    EXPECT_TRUE(vorn::checkPathNoReparse(file));
  }
}

// Every status query fails with a text naming its path, so the first query of
// the walk shows where the walk starts: right below the volume root, which is
// never queried itself.
TEST(CheckPathNoReparse, StartsBelowTheVolumeRoot) {
  struct Case {
    const char* description;
    std::string path;
    std::string firstQueried;  // "" when nothing below the root is named
  };
  const std::vector<Case> cases = {
#ifdef _WIN32
      {"drive", "C:\\games\\mod", "C:\\games"},
      {"drive, forward slashes", "c:/games/mod/", "c:\\games"},
      {"network share", "\\\\host\\share\\games\\mod", "\\\\host\\share\\games"},
      {"network share, forward slashes", "//host/share/games", "\\\\host\\share\\games"},
      // The walk goes over the absolute form, which spells a share plainly.
      {"long form of a share", "\\\\?\\UNC\\host\\share\\games", "\\\\host\\share\\games"},
      {"drive root", "C:\\", ""},
      {"share root", "\\\\host\\share", ""},
      {"share root with its separator", "\\\\host\\share\\", ""},
#else
      {"below the root", "/games/mod", "/games"},
      {"doubled separators", "//games//mod/", "/games"},
      {"the root", "/", ""},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<std::string> queried;
    testsupport::FaultGuard fault(
        [&](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
          if (op != platform::FsOp::Stat) return std::nullopt;
          queried.emplace_back(p);
          return vorn::Error{"denied: " + std::string(p), false};
        });
    auto r = vorn::checkPathNoReparse(c.path);
    if (c.firstQueried.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      EXPECT_TRUE(queried.empty()) << queried.front();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "denied: " + c.firstQueried);
      EXPECT_EQ(queried, std::vector<std::string>{c.firstQueried});
    }
  }
}

TEST_F(ReparseTest, NamesTheLinkNearestTheRoot) {
  if (!link(tmp.at("real"), tmp.at("outer"))) GTEST_SKIP() << why;
  // A second link further down must not be the one reported.
  ASSERT_EQ(testsupport::makeSymlink(tmp.at("real/sub/deeper"), tmp.at("real/sub/inner")), "");

  auto r = vorn::checkPathNoReparse(tmp.at("outer/sub/inner/x.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(tmp.at("outer")));

  r = vorn::checkPathNoReparse(tmp.at("real/sub/inner/x.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(tmp.at("real/sub/inner")));

  // The path's own last element is tested too, even when nothing is below it.
  r = vorn::checkPathNoReparse(tmp.at("outer"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(tmp.at("outer")));
}

class ContractReparseTest : public ReparseTest {
 protected:
  void SetUp() override {
    ReparseTest::SetUp();
    root = tmp.at("mod/data");
    testsupport::copyTree(testsupport::repoPath("data"), root);
  }
  std::string root;
};

TEST_F(ContractReparseTest, SourceWithoutLinksPasses) {
  EXPECT_TRUE(vorn::checkNoReparseContract(root));
  EXPECT_TRUE(vorn::checkNoReparseAffected(root));
}

// Korean folder names and paths past 260 characters take the Windows
// backend's wide and long forms on every step of the walk, links included.
TEST_F(ContractReparseTest, KoreanAndLongFoldersAreWalkedToo) {
  std::string longParent = tmp.path();
  for (int i = 0; i < 4; ++i) longParent = path::join(longParent, std::string(60, char('a' + i)));
  const std::vector<std::string> sources = {
      path::join(tmp.path(), "설치 파일/화살표/data"),
      path::join(longParent, "data"),
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    testsupport::copyTree(root, source);
    EXPECT_TRUE(vorn::checkNoReparseContract(source));
    EXPECT_TRUE(vorn::checkNoReparseAffected(source));

    const std::string linked = path::joinRel(source, "hd/env/vorn");
    testsupport::removeTree(linked);
    if (!link(tmp.at("real"), linked)) GTEST_SKIP() << why;
    for (auto check : {&vorn::checkNoReparseContract, &vorn::checkNoReparseAffected}) {
      auto r = check(source);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, reparseError(linked));
    }
  }
  EXPECT_GT(path::joinRel(longParent, "data/hd/env/vorn").size(), 260u);
}

TEST_F(ContractReparseTest, SourceAncestorLinkIsRefused) {
  if (!link(tmp.at("mod"), tmp.at("via"))) GTEST_SKIP() << why;
  auto r = vorn::checkNoReparseContract(tmp.at("via/data"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(tmp.at("via")));
}

TEST_F(ContractReparseTest, SourceContractFileLinkIsRefused) {
  const std::string rel = "hd/env/preset/act4/diab/bridge2.json";
  ASSERT_TRUE(platform::removeFile(path::joinRel(root, rel)));
  if (!link(tmp.at("real/sub/file.json"), path::joinRel(root, rel))) GTEST_SKIP() << why;
  auto r = vorn::checkNoReparseContract(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(path::joinRel(root, rel)));
}

TEST_F(ContractReparseTest, SourceMissingContractFileIsNoErrorHere) {
  testsupport::removeTree(path::joinRel(root, "hd/env/vorn"));
  EXPECT_TRUE(vorn::checkNoReparseContract(root));
}

TEST_F(ContractReparseTest, TargetInsideLinkedFolderIsRefused) {
  if (!link(tmp.at("mod"), tmp.at("via"))) GTEST_SKIP() << why;
  auto r = vorn::checkNoReparseAffected(tmp.at("via/data"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, reparseError(tmp.at("via")));
}

TEST_F(ContractReparseTest, TargetFolderLinksOnTheWayToAffectedFilesAreRefused) {
  struct Case {
    const char* description;
    std::string folder;  // replaced by a link to a folder outside the target
  };
  const std::vector<Case> cases = {
      {"preset folder of Act 1", "hd/env/preset/act1"},
      {"folder of the bridge files", "hd/env/vorn/act4diabbridge"},
      {"folder of the arrow textures", "hd/directionarrows/textures"},
      // The retired arrow files are deleted where found, so their way counts.
      {"folder of the retired arrow files", "hd/vfx/vorn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir target;
    const std::string data = target.at("m.mpq/data");
    testsupport::copyTree(root, data);
    const std::string at = path::joinRel(data, c.folder);
    testsupport::removeTree(at);
    ASSERT_TRUE(platform::createDirectories(path::dir(at)));
    if (!link(tmp.at("real"), at)) GTEST_SKIP() << why;
    auto r = vorn::checkNoReparseAffected(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, reparseError(at));
  }
}

TEST_F(ContractReparseTest, TargetContractFileLinkAndMissingFoldersPass) {
  const std::string rel = "hd/env/preset/act1/catacomb/cateway.json";
  testsupport::removeTree(path::joinRel(root, "hd/env/preset/expansion"));
  EXPECT_TRUE(vorn::checkNoReparseAffected(root));

  ASSERT_TRUE(platform::removeFile(path::joinRel(root, rel)));
  // The writer replaces such a link instead of writing through it. (Wine shows
  // a link to a file as a plain file; the check must pass all the same.)
  link(tmp.at("real/sub/file.json"), path::joinRel(root, rel));
  if (!platform::lstat(path::joinRel(root, rel))) GTEST_SKIP() << why;
  EXPECT_TRUE(vorn::checkNoReparseAffected(root));
}

}  // namespace
