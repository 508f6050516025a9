/*
 * Holds the digests of bytes in memory and of files on disk to known SHA-256 values, and settles
 * which outcomes of reading a file are answers and which are errors. The file tests each make
 * their own temporary folder and write what they need there, so other names in it are missing. A
 * missing path is a successful result with Exists false, while a folder or a failing platform call
 * is an error.
 */
#include "core/files/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace vorn {
namespace {

using testsupport::FaultGuard;
using testsupport::TempDir;

TEST(Sha256Bytes, WritesLowercaseHex) {
  EXPECT_EQ(sha256Bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Built by count because "\0" passed as a plain literal would end at its first byte and hash as
  // the empty text.
  EXPECT_EQ(sha256Bytes(std::string(1, '\0')),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(ReadFileHash, ReportsExistenceSizeAndDigest) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("abc.bin"), "abc");
  testsupport::writeFile(tmp.at("empty.bin"), "");
  const struct {
    const char* description;
    std::string path;
    FileHash expected;
  } cases[] = {
      {"regular file", tmp.at("abc.bin"),
       {true, 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
      {"empty file", tmp.at("empty.bin"),
       {true, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
      {"missing file", tmp.at("missing.bin"), {false, 0, ""}},
      {"missing parent folder", tmp.at("no/such/folder/file.bin"), {false, 0, ""}},
  };
  for (const auto& c : cases) {
    Result<FileHash> hash = readFileHash(c.path);
    ASSERT_TRUE(hash.has_value()) << c.description << ": " << hash.error().message;
    EXPECT_EQ(hash->Exists, c.expected.Exists) << c.description;
    EXPECT_EQ(hash->Size, c.expected.Size) << c.description;
    EXPECT_EQ(hash->SHA256, c.expected.SHA256) << c.description;
  }
}

TEST(ReadFileHash, RefusesFoldersAndPassesPlatformErrorsOn) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("folder/inside.bin"), "x");
  testsupport::writeFile(tmp.at("file.bin"), "x");

  const std::string folder = tmp.at("folder");
  Result<FileHash> onFolder = readFileHash(folder);
  ASSERT_FALSE(onFolder.has_value());
  EXPECT_EQ(onFolder.error().message, "not a regular file: " + folder);

  // The file exists, so only the injected fault can make the call fail. Its error carries notFound
  // false and must come through unchanged, not be turned into the "missing" answer. The guard
  // lives for one pass, which keeps the Stat fault out of the Read pass.
  for (platform::FsOp op : {platform::FsOp::Stat, platform::FsOp::Read}) {
    FaultGuard guard(testsupport::failOn(op, tmp.at("file.bin"), {"access denied: file.bin", false}));
    Result<FileHash> hash = readFileHash(tmp.at("file.bin"));
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().message, "access denied: file.bin");
    EXPECT_FALSE(hash.error().notFound);
  }
}

}  // namespace
}  // namespace vorn
