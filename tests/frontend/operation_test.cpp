/*
 * Tests the operations behind the frontend: checking the install source, listing backups,
 * preflighting an install and restoring a backup, along with the slot that hands results over and
 * the texts shown to the user. Each fixture test gets its own copy of the repository's data folder
 * as app/data, with app as the store. The fingerprint from checkSource goes on into
 * preflightInstall, so preflight tests run the check first and stop if it gave none. Failures come
 * back as a result with ok false and a message, which the tests look into.
 */
#include "frontend/operation.h"

#include <gtest/gtest.h>

#include "core/payload/contract.h"
#include "core/transaction/backup_store.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using namespace vorn;
using namespace vorn::app;

TEST(ResultSlot, KeepsOnlyTheNewestUnreadResultAndNotifiesEachHandOff) {
  int posts = 0;
  ResultSlot slot([&] { ++posts; });
  EXPECT_FALSE(slot.takeResult().has_value());
  // Two results go in unread: posts reaches 2, but the second result has replaced the first, so
  // one take yields "backups" and the next finds nothing.
  slot.setResult({.op = "check"});
  slot.setResult({.op = "backups"});
  EXPECT_EQ(posts, 2);
  auto taken = slot.takeResult();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->op, "backups");
  EXPECT_FALSE(slot.takeResult().has_value());
}

class Shell : public ::testing::Test {
 protected:
  // Tests delete and overwrite contract files, which must not reach the repository. The source has
  // to sit at data right below the store, since one case spells it as store_/DATA.
  void SetUp() override {
    source_ = dir_.at("app/data");
    testsupport::copyTree(testsupport::repoPath("data"), source_);
    store_ = dir_.at("app");
  }
  testsupport::TempDir dir_;
  std::string source_, store_;
};

TEST_F(Shell, CheckHandsBackTheFingerprintOrTheFirstError) {
  auto ok = checkSource(source_);
  EXPECT_EQ(ok.op, "check");
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.message, "설치 원본 검사 완료");
  ASSERT_TRUE(ok.fp);
  EXPECT_EQ(ok.fp->size(), allContractFiles().size());
  EXPECT_FALSE(ok.logs.empty());

  // Without one contract file the same check must fail, name that file and give no fingerprint, so
  // that no preflight can start from it.
  platform::removeFile(path::joinRel(source_, sharedJSONContract[0].Path)).value();
  auto bad = checkSource(source_);
  EXPECT_EQ(bad.op, "check");
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.fp);
  EXPECT_TRUE(bad.logs.empty());
  EXPECT_NE(bad.message.find(std::string(sharedJSONContract[0].Path)), std::string::npos)
      << bad.message;
}

TEST_F(Shell, ListingWithoutABackupsFolderCountsZeroInBothForms) {
  for (bool reporting : {true, false}) {
    auto r = listBackups(store_, reporting);
    EXPECT_EQ(r.op, "backups");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "정상 백업 0개");
    EXPECT_TRUE(r.backups.empty());
  }
}

TEST_F(Shell, AnUnreadableStoreFailsOnlyTheReportingListing) {
  // A plain file in the folder's place makes the listing fail for another reason than absence,
  // which counts as zero backups.
  testsupport::writeFile(path::join(store_, "backups"), "a file, not a folder");
  auto reporting = listBackups(store_, true);
  EXPECT_FALSE(reporting.ok);
  EXPECT_FALSE(reporting.message.empty());
  // The quiet form turns that failure into a count of 0, so its result can't tell an unreadable
  // store from an empty one.
  auto quiet = listBackups(store_, false);
  EXPECT_TRUE(quiet.ok);
  EXPECT_EQ(quiet.message, "정상 백업 0개");
}

TEST_F(Shell, PreflightRefusesBeforePlanning) {
  auto fp = checkSource(source_).fp;
  ASSERT_TRUE(fp);
  struct Case {
    const char* description;
    std::string target;
    std::string message;
  };
  const std::string same =
      "설치 원본 data와 대상 data가 같은 폴더입니다. 배포 ZIP의 data를 대상 data에 직접 덮어쓴 "
      "상태에서는 안전한 병합을 보장할 수 없습니다.";
  // The empty target is three spaces, so a test for zero length alone would let it through.
  const Case cases[] = {
      {"empty target", "   ", "select target folder"},
      {"the source itself", source_, same},
#ifdef _WIN32
      // Windows names one folder in any letter case.
      {"the source itself, other letter case", path::join(store_, "DATA"), same},
#endif
  };
  for (const auto& c : cases) {
    auto r = preflightInstall({source_, store_, c.target, fp, InstallOptions::allOn()});
    EXPECT_EQ(r.op, "plan") << c.description;
    EXPECT_FALSE(r.ok) << c.description;
    EXPECT_EQ(r.message, c.message) << c.description;
    EXPECT_FALSE(r.plan) << c.description;
  }
}

TEST_F(Shell, PreflightPlansAnEmptyModAndNotesANestedSourceWithoutCollisions) {
  auto fp = checkSource(source_).fp;
  ASSERT_TRUE(fp);
  // A mod inside the installer's folder: nested with the source's parent, but
  // no contract path is shared.
  std::string mod = path::join(dir_.path(), "Mod");
  testsupport::writeFile(path::joinRel(mod, "Mod.mpq/data/local/x.txt"), "x");
  auto r = preflightInstall({source_, store_, mod, fp, InstallOptions::allOn()});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "설치 계획 준비 완료");
  ASSERT_TRUE(r.plan);
  // The plan takes the mod's folder and finds the data root two levels down, in Mod/Mod.mpq/data.
  EXPECT_EQ(r.plan->DataRoot, path::join(path::join(mod, "Mod.mpq"), "data"));
  EXPECT_FALSE(r.logs.empty());

  std::string inside = path::join(source_, "Inner");
  testsupport::writeFile(path::joinRel(inside, "Inner.mpq/data/local/x.txt"), "x");
  auto nested = preflightInstall({source_, store_, inside, fp, InstallOptions::allOn()});
  ASSERT_TRUE(nested.ok) << nested.message;
  ASSERT_FALSE(nested.logs.empty());
  EXPECT_EQ(nested.logs.front(),
            "[경로] source/target이 상하위 폴더 관계이지만 실제 계약 파일 경로 충돌이 없어 "
            "계속합니다.");
}

TEST_F(Shell, PreflightRefusesASourceChangedSinceTheCheck) {
  auto fp = checkSource(source_).fp;
  ASSERT_TRUE(fp);
  // The fingerprint was taken before this write, so the preflight has to compare the source with
  // it again and name the file that differs.
  testsupport::writeFile(path::joinRel(source_, ownedArrowAssets[0]), "changed");
  std::string mod = path::join(dir_.path(), "Mod");
  testsupport::writeFile(path::joinRel(mod, "Mod.mpq/data/local/x.txt"), "x");
  auto r = preflightInstall({source_, store_, mod, fp, InstallOptions::allOn()});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find(std::string(ownedArrowAssets[0])), std::string::npos) << r.message;
  EXPECT_TRUE(r.logs.empty());
}

TEST_F(Shell, RestoreFailureStillNamesWhereTheStateBeforeWent) {
  BackupInfo missing;
  // No backup exists here, so the restore fails. The BeforeRestore line must be logged all the
  // same, in this case with nothing after the colon.
  missing.Dir = path::join(store_, "backups/none");
  auto r = restoreBackup(store_, missing, source_);
  EXPECT_EQ(r.op, "restore");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.logs, std::vector<std::string>{"BeforeRestore: "});
}

TEST(ShellTexts, BackupLineAndConfirmations) {
  BackupInfo b;
  b.Label = "20261214_091601.123_BeforeInstall";
  b.Manifest.BackupType = "BeforeInstall";
  b.Manifest.DataRoot = "c:\\mods\\x.mpq\\data";
  EXPECT_EQ(backupLine(b), "20261214_091601.123_BeforeInstall | BeforeInstall | c:\\mods\\x.mpq\\data");
  EXPECT_EQ(planConfirmation("D:\\M\\data"),
            "스마트 병합 계획이 준비됐습니다.\n\n전역옵션은 기반 D2RMM과 같은 5개 항목을 현재 "
            "선택값으로 적용합니다.\nON은 Vorn 소유 화살표를 갱신하고, OFF는 Vorn 소유 상태만 "
            "정리합니다.\n다른 모드의 계약 밖 데이터는 보존합니다.\n\n대상:\nD:\\M\\data\n\n설치 "
            "전 전체 영향 파일을 백업합니다. 계속할까요?");
  EXPECT_EQ(restoreConfirmation(),
            "선택 백업으로 복구합니다.\n\n주의: 이 백업 이후 같은 파일에 적용한 다른 모드 수정도 "
            "함께 되돌아갑니다.\n복구 직전 상태는 BeforeRestore로 다시 백업합니다.\n\n계속할까요?");
}

}  // namespace
