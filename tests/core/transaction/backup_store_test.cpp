/*
 * Covers the life of a backup: making it from a plan's snapshot, encoding and decoding its
 * manifest, verifying it and listing what is usable. A typical test writes target files with put,
 * which also fills the snapshot, calls backup to get a finished folder, then damages or copies
 * that folder and sees what LoadAndVerifyBackup and ListBackups make of it. A finished backup has
 * a manifest, a completion marker and, for files that existed, copies under "files"; a failed one
 * must vanish. Folder names begin with a time stamp and decide the listing order, so some tests
 * fix the clock or inject faults to force clashes.
 */
#include "core/transaction/backup_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files/digest.h"
#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace {
namespace path = platform::path;
using testsupport::TempDir;
using vorn::BackupManifest;
using vorn::InstallPlan;
using vorn::ManifestEntry;
using vorn::SnapshotEntry;

SnapshotEntry snapOf(std::string_view bytes) {
  return SnapshotEntry{true, int64_t(bytes.size()), vorn::sha256Bytes(bytes)};
}

class BackupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not created here: MakeBackup has to make this folder and "backups" below it.
    root = tmp.at("exe");
    plan.DataRoot = tmp.at("Mod.mpq/data");
    ASSERT_TRUE(platform::createDirectories(plan.DataRoot));
  }
  // A target file and its snapshot entry.
  void put(std::string_view rel, std::string_view bytes) {
    testsupport::writeFile(path::joinRel(plan.DataRoot, rel), bytes);
    plan.Before[std::string(rel)] = snapOf(bytes);
  }
  // A fatal assertion needs a function returning void, so a failure is recorded with EXPECT_TRUE
  // and the caller gets an empty path.
  std::string backup(std::string_view label = vorn::kLabelBeforeInstall) {
    auto dir = vorn::MakeBackup(root, plan, label);
    EXPECT_TRUE(dir) << (dir ? "" : dir.error().message);
    return dir ? *dir : "";
  }

  TempDir tmp;
  std::string root;
  InstallPlan plan;
};

// Zero size and empty digest are left out, while "existed" is written even when false. An empty
// file that existed therefore has a digest and no size, and a missing one has neither, which keeps
// the two apart. Decoding fills the gaps with zero and empty text, so the round trip gives an
// equal manifest.
TEST(ManifestFormat, ExactBytesInTableOrderWithZeroValuesLeftOut) {
  BackupManifest m{1,
                   "orlank.vorn_arrow.mpq.rodovedez",
                   "1.1.1",
                   "1.1.1",
                   "BeforeInstall",
                   "2026-12-14T09:16:01+09:00",
                   "c:\\games\\a&b <mod>\\data",
                   "mod",
                   {{"a/b.json", true, 12, std::string(64, 'a')},
                    {"a/empty.json", true, 0, std::string(64, 'e')},
                    {"z.json", false, 0, ""}}};
  const std::string expected = R"({
  "schemaVersion": 1,
  "installerFamilyId": "orlank.vorn_arrow.mpq.rodovedez",
  "appVersion": "1.1.1",
  "modVersion": "1.1.1",
  "backupType": "BeforeInstall",
  "createdAt": "2026-12-14T09:16:01+09:00",
  "dataRoot": "c:\\games\\a\u0026b \u003cmod\u003e\\data",
  "targetMode": "mod",
  "entries": [
    {
      "rel": "a/b.json",
      "existed": true,
      "size": 12,
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    },
    {
      "rel": "a/empty.json",
      "existed": true,
      "sha256": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
    },
    {
      "rel": "z.json",
      "existed": false
    }
  ]
}
)";
  EXPECT_EQ(vorn::encodeManifest(m), expected);
  auto back = vorn::decodeManifest(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);

  m.Entries.clear();
  EXPECT_NE(vorn::encodeManifest(m).find("  \"entries\": []\n}\n"), std::string::npos);
}

TEST(ManifestFormat, ReaderMatchesKeysInAnyCaseAndIgnoresOthers) {
  // A null value leaves the field at its default, and unknown keys are skipped at both levels,
  // nested values included.
  auto m = vorn::decodeManifest(R"({"SCHEMAVERSION": 2, "InstallerFamilyID": "x",
    "unknown": [1, {"a": 2}], "Entries": [{"REL": "a.json", "Existed": true, "SIZE": 3,
    "Sha256": "ab", "extra": null}], "dataroot": null})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->SchemaVersion, 2);
  EXPECT_EQ(m->InstallerFamilyID, "x");
  EXPECT_EQ(m->DataRoot, "");
  ASSERT_EQ(m->Entries.size(), 1u);
  EXPECT_EQ(m->Entries[0], (ManifestEntry{"a.json", true, 3, "ab"}));
}

TEST(ManifestFormat, ReaderRefusesWrongTypesAndLooseIntegers) {
  // 1.0 and 1e2 are whole numbers in value but are refused for their spelling. 9223372036854775808
  // is 2^63, one more than a signed 64-bit integer holds. Errors inside an array element name the
  // key there, an element of the wrong type is reported under "entries", and a wrong top level
  // under "manifest".
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"schemaVersion": 1.0})", "manifest: \"schemaVersion\" is not a 64-bit integer: 1.0"},
      {R"({"schemaVersion": 1e2})", "manifest: \"schemaVersion\" is not a 64-bit integer: 1e2"},
      {R"({"schemaVersion": 9223372036854775808})",
       "manifest: \"schemaVersion\" is not a 64-bit integer: 9223372036854775808"},
      {R"({"schemaVersion": "1"})", "manifest: cannot read string \"schemaVersion\" as integer"},
      {R"({"entries": [{"size": -0.5}]})", "manifest: \"size\" is not a 64-bit integer: -0.5"},
      {R"({"entries": [{"existed": 1}]})", "manifest: cannot read number \"existed\" as boolean"},
      {R"({"entries": {"rel": "a"}})", "manifest: cannot read object \"entries\" as array"},
      {R"({"entries": ["a"]})", "manifest: cannot read string \"entries\" as object"},
      {R"({"dataRoot": 5})", "manifest: cannot read number \"dataRoot\" as text"},
      {R"([])", "manifest: cannot read array \"manifest\" as object"},
  };
  for (const auto& c : cases) {
    auto m = vorn::decodeManifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.error) << c.text;
  }
  // The reader's own syntax errors come through unchanged.
  auto bad = vorn::decodeManifest("{\"a\": }");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, vorn::parseJSONC("{\"a\": }").error().message);
}

TEST(TimeTexts, StampAndRfc3339) {
  // The last value is the offset from UTC in minutes, and the one before it milliseconds. The
  // stamp pads its parts with zeros, 89 to 089, so that the byte order of names is the order of
  // time.
  platform::LocalTime t{2026, 3, 4, 5, 6, 7, 89, 9 * 60};
  EXPECT_EQ(vorn::timeStamp(t), "20260304_050607.089");
  EXPECT_EQ(vorn::rfc3339(t), "2026-03-04T05:06:07+09:00");
  t.utcOffsetMinutes = 0;
  EXPECT_EQ(vorn::rfc3339(t), "2026-03-04T05:06:07Z");
  // -210 minutes is minus 3 hours and 30 minutes. The sign is written once and both parts come
  // from the absolute value, or the minutes would turn out as -30.
  t.utcOffsetMinutes = -(3 * 60 + 30);
  EXPECT_EQ(vorn::rfc3339(t), "2026-03-04T05:06:07-03:30");
}

TEST_F(BackupStoreTest, BackupHoldsVerifiedCopiesAndListsAsUsable) {
  put("hd/env/preset/b.json", "second");
  put("a.json", "first");
  put("hd/empty.json", "");
  plan.Before["gone.json"] = SnapshotEntry{};
  const std::string dir = backup();

  const std::string name = path::base(dir);
  // The stamp takes 19 characters (8 for the date, 1 underscore, 6 for the time, a dot and 3 for
  // milliseconds), then come 1 underscore and the 13 of "BeforeInstall".
  ASSERT_EQ(name.size(), 19u + 1 + 13) << name;
  EXPECT_TRUE(name.ends_with("_BeforeInstall"));
  EXPECT_EQ(path::dir(dir), path::join(root, "backups"));
  EXPECT_EQ(testsupport::readFile(path::join(dir, "BACKUP_COMPLETE.txt")), "complete\n");
  EXPECT_FALSE(platform::stat(path::join(dir, "BACKUP_INCOMPLETE.txt")));
  EXPECT_EQ(testsupport::readFile(path::joinRel(dir, "files/hd/env/preset/b.json")), "second");
  EXPECT_EQ(testsupport::readFile(path::joinRel(dir, "files/hd/empty.json")), "");
  EXPECT_FALSE(platform::stat(path::joinRel(dir, "files/gone.json")));

  auto info = vorn::LoadAndVerifyBackup(dir);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Dir, dir);
  EXPECT_EQ(info->Label, name);
  const BackupManifest& m = info->Manifest;
  EXPECT_EQ(m.SchemaVersion, 1);
  EXPECT_EQ(m.BackupType, "BeforeInstall");
  EXPECT_EQ(m.TargetMode, "mod");
  EXPECT_EQ(m.DataRoot, vorn::canonicalPath(plan.DataRoot));
  // Date and time take 19 characters; "Z" makes 20 and an offset such as +09:00 makes 25. Which
  // one appears depends on the time zone of the machine.
  EXPECT_EQ(m.CreatedAt.size(), m.CreatedAt.ends_with("Z") ? 20u : 25u) << m.CreatedAt;
  // Ascending byte order of the relative paths.
  std::vector<ManifestEntry> expected{{"a.json", true, 5, vorn::sha256Bytes("first")},
                                      {"gone.json", false, 0, ""},
                                      {"hd/empty.json", true, 0, vorn::sha256Bytes("")},
                                      {"hd/env/preset/b.json", true, 6, vorn::sha256Bytes("second")}};
  EXPECT_EQ(m.Entries, expected);
  // The empty file has no "size" key, the missing one neither "size" nor "sha256".
  const std::string text = testsupport::readFile(path::join(dir, "manifest.json"));
  EXPECT_NE(text.find("\"rel\": \"hd/empty.json\",\n      \"existed\": true,\n      \"sha256\""),
            std::string::npos);
  EXPECT_NE(text.find("\"rel\": \"gone.json\",\n      \"existed\": false\n    }"), std::string::npos);

  auto list = vorn::ListBackups(root);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Dir, dir);
}

TEST_F(BackupStoreTest, EmptySnapshotGivesManifestAndMarkerOnly) {
  const std::string dir = backup(vorn::kLabelBeforeRestore);
  // With nothing to copy, no "files" folder appears either. The names are sorted before comparing
  // because the order of a folder listing isn't relied on.
  auto listed = platform::listDir(dir);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP_COMPLETE.txt", "manifest.json"}));
  EXPECT_NE(testsupport::readFile(path::join(dir, "manifest.json")).find("\"entries\": []"),
            std::string::npos);
  auto info = vorn::LoadAndVerifyBackup(dir);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->Manifest.Entries.empty());
  EXPECT_EQ(info->Manifest.BackupType, "BeforeRestore");
}

TEST_F(BackupStoreTest, AmpersandInDataRootIsEscaped) {
  // (< and > cannot stand in Windows names; the format test covers them.)
  plan.DataRoot = tmp.at("R&D mods/data");
  ASSERT_TRUE(platform::createDirectories(plan.DataRoot));
  const std::string text = testsupport::readFile(path::join(backup(), "manifest.json"));
  // Where names ignore letter case, the canonical path is in lower case, so the expected text
  // differs by platform.
  const char* escaped = path::kCaseSensitiveNames ? "R\\u0026D mods" : "r\\u0026d mods";
  EXPECT_NE(text.find(escaped), std::string::npos) << text;
  EXPECT_EQ(text.find('&'), std::string::npos);
}

// A backup that fails halfway is no backup: its folder, its marker, its
// copies and their temporary files all go.
TEST_F(BackupStoreTest, ABackupThatFailsHalfwayLeavesNoFolder) {
  put("a.json", "planned");
  put("sub/b.json", "b");
  // Written past put, so the snapshot still has the digest of "planned" and the copy can't match
  // it. The file stays changed for the second case too, where "disk full" is expected instead, so
  // the failed flush must be reported before digests are compared.
  testsupport::writeFile(path::joinRel(plan.DataRoot, "a.json"), "changed");
  const struct {
    const char* name;
    platform::FaultHook fault;
    std::string message;
  } cases[] = {
      {"content changed since planning", {}, "backup hash mismatch: a.json"},
      {"a copy cut short",
       [](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
         if (op == platform::FsOp::Flush && p.ends_with(".tql_copy_tmp")) return vorn::Error{"disk full"};
         return std::nullopt;
       },
       "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FaultGuard guard(c.fault);
    auto dir = vorn::MakeBackup(root, plan, vorn::kLabelBeforeInstall);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, c.message);
    auto folders = platform::listDir(path::join(root, "backups"));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->size(), 0u);
  }
}

TEST_F(BackupStoreTest, DamagedCopiesAndForeignOrUnfinishedFoldersLeaveTheList) {
  put("a.json", "alpha");
  put("b/c.json", "gamma");
  plan.Before["gone.json"] = SnapshotEntry{};
  // This one is never damaged. Each case works on a copy of it, so it has to be the sole entry of
  // the list each time.
  const std::string good = backup();
  auto copyOf = [](const std::string& dir, std::string_view rel) {
    return path::joinRel(path::join(dir, "files"), rel);
  };
  // Replaces the first from in the manifest with to.
  auto editManifest = [](std::string from, std::string to) {
    // from and to are captured by value because the returned function runs after editManifest has
    // returned.
    return [=](const std::string& d) {
      std::string m = testsupport::readFile(path::join(d, "manifest.json"));
      // from has to occur in the manifest: find would otherwise give npos, and replace throws
      // out_of_range for that position.
      m.replace(m.find(from), from.size(), to);
      testsupport::writeFile(path::join(d, "manifest.json"), m);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    // Null means that only the refusal is checked, not its wording. "gammX" has the length of
    // "gamma", so the digest has to catch it. The foreign family differs from the right one in the
    // case of a single letter, so the comparison has to be exact.
    const char* error;
  } cases[] = {
      {"copy edited", [&](const std::string& d) { testsupport::writeFile(copyOf(d, "b/c.json"), "gammX"); },
       "backup file damaged: b/c.json"},
      {"copy grown", [&](const std::string& d) { testsupport::writeFile(copyOf(d, "a.json"), "alpha!"); },
       "backup file damaged: a.json"},
      {"copy deleted", [&](const std::string& d) { ASSERT_TRUE(platform::removeFile(copyOf(d, "a.json"))); },
       "backup file damaged: a.json"},
      {"copy became a folder",
       [&](const std::string& d) {
         ASSERT_TRUE(platform::removeFile(copyOf(d, "a.json")));
         ASSERT_TRUE(platform::createDirectories(copyOf(d, "a.json")));
       },
       nullptr},
      {"completion marker gone",
       [&](const std::string& d) { ASSERT_TRUE(platform::removeFile(path::join(d, "BACKUP_COMPLETE.txt"))); },
       "backup is incomplete"},
      // Deleted whole, as by the player: it was complete once.
      {"folder deleted", [&](const std::string& d) { testsupport::removeTree(d); }, "backup is missing"},
      {"foreign family", editManifest("orlank", "orlanK"), "different installer family"},
      {"unsafe path", editManifest("\"b/c.json\"", "\"../c.json\""), "unsafe relative path: ../c.json"},
      // No copy to find missing: only the path check stands in the way.
      {"unsafe path of a file that did not exist", editManifest("\"gone.json\"", "\"../x.json\""),
       "unsafe relative path: ../x.json"},
      {"manifest cut short",
       [&](const std::string& d) {
         std::string m = testsupport::readFile(path::join(d, "manifest.json"));
         testsupport::writeFile(path::join(d, "manifest.json"), m.substr(0, m.size() / 2));
       },
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = path::join(path::join(root, "backups"), std::string("x_") + c.name);
    testsupport::copyTree(good, dir);
    c.damage(dir);
    auto info = vorn::LoadAndVerifyBackup(dir);
    ASSERT_FALSE(info);
    if (c.error) {
      EXPECT_EQ(info.error().message, c.error);
    }
    auto list = vorn::ListBackups(root);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Dir, good);
    testsupport::removeTree(dir);
  }
}

TEST_F(BackupStoreTest, LoaderAcceptsOtherSchemaVersionsStaleMarkersAndStrayFiles) {
  put("a.json", "alpha");
  plan.Before["new.json"] = SnapshotEntry{};
  const std::string dir = backup();
  std::string m = testsupport::readFile(path::join(dir, "manifest.json"));
  // 18 is the length of the text found: 15 for the quoted key, then a colon, a space and the
  // digit. The new text is as long, and version 2 must load just as version 1 does.
  m.replace(m.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
  testsupport::writeFile(path::join(dir, "manifest.json"), m);
  // The completion marker is still there and decides, so this second marker doesn't turn the
  // backup down.
  testsupport::writeFile(path::join(dir, "BACKUP_INCOMPLETE.txt"), "incomplete\n");
  // A copy under "files" for an entry that did not exist is ignored.
  testsupport::writeFile(path::joinRel(dir, "files/new.json"), "stray");
  auto info = vorn::LoadAndVerifyBackup(dir);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Manifest.SchemaVersion, 2);
}

TEST_F(BackupStoreTest, ListingIsNewestFirstByNameAndSkipsPlainFiles) {
  // A missing folder is an empty result, not an error; dereferencing relies on that.
  EXPECT_TRUE(vorn::ListBackups(root)->empty()) << "no backups folder yet";
  put("a.json", "alpha");
  const std::string made = backup();
  const std::string backups = path::join(root, "backups");
  // These are copies of one backup with the same creation time in the manifest, so the order can't
  // come from there and must come from the folder names. "m" sorts above the digits, and at an
  // equal stamp "BeforeRestore" sorts above "BeforeInstall", as R follows I.
  for (const char* name : {"20990101_000000.000_BeforeInstall", "20990101_000000.000_BeforeRestore",
                           "19990101_000000.000_BeforeInstall", "my own name"}) {
    testsupport::copyTree(made, path::join(backups, name));
  }
  testsupport::writeFile(path::join(backups, "notes.txt"), "a plain file");
  auto list = vorn::ListBackups(root);
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> labels;
  for (const auto& b : *list) labels.push_back(b.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"my own name", "20990101_000000.000_BeforeRestore",
                                              "20990101_000000.000_BeforeInstall", path::base(made),
                                              "19990101_000000.000_BeforeInstall"}));
}

// The newest backup of one target, as status names it: only complete ones
// of that target count, and their copies are not read.
TEST_F(BackupStoreTest, NewestBackupOfATargetSkipsOtherTargetsAndUnfinishedOnes) {
  EXPECT_EQ(vorn::NewestBackupOf(root, plan.DataRoot), std::nullopt) << "no backups folder yet";
  put("a.json", "alpha");
  const std::string mine = backup();
  const std::string backups = path::join(root, "backups");
  // A newer one left half-made, and a newer one of another target.
  const std::string unfinished = path::join(backups, "20990101_000000.000_BeforeRestore");
  // Complete except for its marker, and with the newest name this target has, so choosing by name
  // alone would pick it.
  testsupport::copyTree(mine, unfinished);
  ASSERT_TRUE(platform::removeFile(path::join(unfinished, "BACKUP_COMPLETE.txt")));
  InstallPlan other;
  // This folder is never created. The snapshot is empty, so the backup has no file to read there.
  other.DataRoot = tmp.at("Other.mpq/data");
  auto theirs = vorn::MakeBackup(root, other, vorn::kLabelBeforeRestore);
  ASSERT_TRUE(theirs) << theirs.error().message;
  testsupport::copyTree(*theirs, path::join(backups, "20990101_000000.001_BeforeRestore"));
  testsupport::removeTree(*theirs);

  // Both 2099 folders come first by name and have to be passed over, one for its missing marker
  // and one for its data root.
  auto newest = vorn::NewestBackupOf(root, plan.DataRoot);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->Label, path::base(mine));
  EXPECT_EQ(newest->Dir, mine);
  EXPECT_EQ(newest->Manifest.BackupType, vorn::kLabelBeforeInstall);
  newest = vorn::NewestBackupOf(root, other.DataRoot);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->Label, "20990101_000000.001_BeforeRestore");
  EXPECT_EQ(vorn::NewestBackupOf(root, tmp.at("Third.mpq/data")), std::nullopt);
}

// Every listing verifies side by side on threads it makes and waits for;
// the window lists after every operation, so a program that runs long lists
// thousands of times. None of them may stop, lose a backup or end the program.
TEST_F(BackupStoreTest, ThousandsOfListingsInARowEachFindEveryBackup) {
  put("a.json", "alpha");
  put("b/c.json", std::string(70000, 'c'));
  const std::string made = backup();
  const std::string backups = path::join(root, "backups");
  for (const char* name : {"20990101_000000.000_BeforeInstall", "20990101_000000.001_BeforeRestore"}) {
    testsupport::copyTree(made, path::join(backups, name));
  }
  // 2000 rounds over 3 backups make 6000 verifications. The exact count matters, because a backup
  // that wrongly failed to verify would just drop out of the list.
  for (int i = 0; i < 2000; ++i) {
    auto list = vorn::ListBackups(root);
    ASSERT_TRUE(list) << "listing " << i << ": " << list.error().message;
    ASSERT_EQ(list->size(), 3u) << "listing " << i;
  }
}

TEST_F(BackupStoreTest, ListingErrorsOtherThanAbsenceAreReported) {
  testsupport::FaultGuard guard(testsupport::failOn(platform::FsOp::List, path::join(root, "backups"),
                                                    {"cannot list: backups", false}));
  auto list = vorn::ListBackups(root);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "cannot list: backups");
}

TEST_F(BackupStoreTest, CopyFileReusesALeftoverTemporaryAndReplacesTheDestination) {
  const std::string src = tmp.at("src.bin");
  const std::string dst = tmp.at("deep/er/dst.bin");
  // 300003 bytes with a distinct tail, so that a copy which stops early or loses its last part is
  // noticed.
  testsupport::writeFile(src, std::string(300000, 'x') + "end");
  testsupport::writeFile(dst + ".tql_copy_tmp", "leftover of a failed copy, longer than nothing");
  testsupport::writeFile(dst, "old");
  ASSERT_TRUE(vorn::copyFile(src, dst));
  EXPECT_EQ(testsupport::readFile(dst), testsupport::readFile(src));
  EXPECT_FALSE(platform::stat(dst + ".tql_copy_tmp"));

  // A failed flush leaves the temporary file and the destination as it was.
  testsupport::writeFile(dst, "kept");
  testsupport::FaultGuard guard(
      testsupport::failOn(platform::FsOp::Flush, dst + ".tql_copy_tmp", {"disk gone", false}));
  auto copied = vorn::copyFile(src, dst);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "disk gone");
  EXPECT_EQ(testsupport::readFile(dst), "kept");
  // The written temporary file does not outlive the failure.
  EXPECT_FALSE(platform::stat(dst + ".tql_copy_tmp"));
}

TEST(TimeTexts, NextMillisecondCarriesIntoTheYear) {
  // The cases carry step by step from milliseconds up to the year. 2028 is a leap year, so
  // February 28 is followed by the 29th; 2100 is divisible by 100 but not by 400, so it isn't one
  // and March follows.
  auto next = [](platform::LocalTime t) { return vorn::timeStamp(vorn::nextMillisecond(t)); };
  EXPECT_EQ(next({2026, 3, 4, 5, 6, 7, 89, 0}), "20260304_050607.090");
  EXPECT_EQ(next({2026, 3, 4, 5, 6, 7, 999, 0}), "20260304_050608.000");
  EXPECT_EQ(next({2026, 3, 4, 5, 59, 59, 999, 0}), "20260304_060000.000");
  EXPECT_EQ(next({2026, 4, 30, 23, 59, 59, 999, 0}), "20260501_000000.000");
  EXPECT_EQ(next({2026, 2, 28, 23, 59, 59, 999, 0}), "20260301_000000.000");
  EXPECT_EQ(next({2028, 2, 28, 23, 59, 59, 999, 0}), "20280229_000000.000");
  EXPECT_EQ(next({2100, 2, 28, 23, 59, 59, 999, 0}), "21000301_000000.000");
  EXPECT_EQ(next({2026, 12, 31, 23, 59, 59, 999, 0}), "20270101_000000.000");
}

// Clock fixed for the length of a scope.
struct FixedClock {
  explicit FixedClock(platform::LocalTime t) {
    platform::setClockOverride([t] { return t; });
  }
  // An empty function removes the override; otherwise later tests would see the fixed time.
  ~FixedClock() { platform::setClockOverride({}); }
  // A copy going out of scope would release the clock while the first object still needs it.
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// Backups made in the same millisecond (a script running operations back to
// back) each get a folder of their own, named in the order they were made;
// none is ever written into a folder that was there before.
TEST_F(BackupStoreTest, ABackupFolderIsAlwaysANewOne) {
  put("a.json", "alpha");
  // Two milliseconds before the year ends, so stepping on carries through the whole date. The .998
  // name is taken, so the first backup gets .999; the second finds both taken and gets midnight of
  // 2027-01-01. The third has another label, so its .998 name is free.
  const platform::LocalTime now{2026, 12, 31, 23, 59, 59, 998, 9 * 60};
  FixedClock clock(now);
  const std::string backups = path::join(root, "backups");
  // A folder of this millisecond's name is there already, with a file of its own.
  const std::string taken = path::join(backups, "20261231_235959.998_BeforeInstall");
  testsupport::writeFile(path::join(taken, "someone else's.txt"), "keep");

  const std::string first = backup();
  const std::string second = backup();
  const std::string third = backup(vorn::kLabelBeforeRestore);
  EXPECT_EQ(path::base(first), "20261231_235959.999_BeforeInstall");
  EXPECT_EQ(path::base(second), "20270101_000000.000_BeforeInstall");
  EXPECT_EQ(path::base(third), "20261231_235959.998_BeforeRestore");
  auto inTaken = platform::listDir(taken);
  ASSERT_TRUE(inTaken);
  ASSERT_EQ(inTaken->size(), 1u);
  EXPECT_EQ((*inTaken)[0].name, "someone else's.txt");

  auto list = vorn::ListBackups(root);
  ASSERT_TRUE(list);
  // The folder that was there before has no marker or manifest and isn't listed. Order goes by
  // name, so the third backup, with its .998 stamp, stands at the end of the list.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Dir, second) << "the newest lists first";
  EXPECT_EQ((*list)[1].Dir, first);
  EXPECT_EQ((*list)[2].Dir, third);

  // A plain file under the name is no folder to reuse either.
  testsupport::writeFile(path::join(backups, "20270101_000000.001_BeforeInstall"), "a file");
  // For this label the names up to midnight are taken by folders and .001 by the file, so .002 is
  // the first free one.
  EXPECT_EQ(path::base(backup()), "20270101_000000.002_BeforeInstall");
}

// Another backup (of this program or of a second copy of it) makes the same
// folder at the same moment: this one moves on to a name of its own and
// writes nothing into the other's folder.
TEST_F(BackupStoreTest, AFolderMadeMeanwhileUnderTheSameNameIsLeftAlone) {
  put("a.json", "alpha");
  const std::string backups = path::join(root, "backups");
  std::string taken;
  testsupport::FaultGuard guard([&](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    // The separator keeps the "backups" folder itself from matching, so the hook waits for the
    // backup's own folder, and the check that taken is empty makes it act once.
    if (op == platform::FsOp::CreateDirs && taken.empty() && p.starts_with(backups + std::string(1, path::kSeparator))) {
      taken = std::string(p);
      std::error_code ec;
      // The standard library is used here instead of the platform functions, so this doesn't run
      // into the hook again.
      std::filesystem::create_directories(std::filesystem::path(taken), ec);
      std::ofstream(std::filesystem::path(taken) / "other backup.txt") << "theirs";
    }
    // No fault is returned: the backup's own call goes on and finds the folder already there.
    return std::nullopt;
  });
  const std::string dir = backup();
  ASSERT_NE(taken, "");
  EXPECT_NE(dir, taken);
  auto inTaken = platform::listDir(taken);
  ASSERT_TRUE(inTaken);
  ASSERT_EQ(inTaken->size(), 1u) << "the other folder got files of this backup";
  EXPECT_EQ((*inTaken)[0].name, "other backup.txt");
  EXPECT_TRUE(vorn::LoadAndVerifyBackup(dir));
}

TEST_F(BackupStoreTest, ANameThatCannotBeMadeFailsTheBackup) {
  put("a.json", "alpha");
  FixedClock clock({2026, 12, 14, 9, 16, 1, 123, 0});
  testsupport::FaultGuard guard([](platform::FsOp op, std::string_view p) -> std::optional<vorn::Error> {
    // Fails whatever the stamp is, so moving to the next millisecond can't help. If a refusal were
    // taken for a name in use, the search would never end; the error has to come back instead.
    if (op == platform::FsOp::CreateDirs && p.ends_with("_BeforeInstall")) return vorn::Error{"access is denied"};
    return std::nullopt;
  });
  auto dir = vorn::MakeBackup(root, plan, vorn::kLabelBeforeInstall);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "access is denied");
}

}  // namespace
