// The new content of a planned write, in memory or set aside in an unnamed
// file of the plan's: the same bytes, the same digest, written alike.
#include "core/plan/planned_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/digest.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace {
using testsupport::TempDir;
using vorn::PlannedBytes;

std::size_t entriesIn(const std::string& folder) {
  auto list = platform::listDir(folder);
  EXPECT_TRUE(list) << (list ? "" : list.error().message);
  return list ? list->size() : 0;
}

TEST(PlannedBytes, InMemoryAndSetAsideAreTheSameContent) {
  TempDir tmp;
  const std::string folder = tmp.at("kept");
  ASSERT_TRUE(platform::createDirectories(folder));
  const std::string bytes = "{\n  \"entities\": []\n}\n" + std::string(600 * 1024, 'x');
  std::vector<PlannedBytes> contents{PlannedBytes(bytes)};
  contents.push_back(PlannedBytes::keptOutOfMemory(folder, bytes, vorn::sha256Bytes(bytes)));
  {
    vorn::PlannedBytesBuilder built(folder);
    for (std::size_t at = 0; at < bytes.size(); at += 100 * 1024) {
      ASSERT_TRUE(built.add(std::string_view(bytes).substr(at, 100 * 1024)));
    }
    auto made = built.finish();
    ASSERT_TRUE(made) << made.error().message;
    contents.push_back(*made);
  }
  // Copies share the file: the last one standing keeps it.
  PlannedBytes copy = contents[2];
  contents.pop_back();
  contents.push_back(copy);
  for (const PlannedBytes& c : contents) {
    SCOPED_TRACE(::testing::Message() << c);
    EXPECT_EQ(c.size(), bytes.size());
    EXPECT_EQ(c.sha256(), vorn::sha256Bytes(bytes));
    EXPECT_TRUE(c == contents[0]);
    EXPECT_TRUE(c == bytes);
    EXPECT_FALSE(c == bytes + " ");
    auto read = c.read();
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == bytes);
    const std::string file = tmp.at("written.json");
    testsupport::writeFile(file, "older and longer than nothing");
    ASSERT_TRUE(c.writeFlushed(file));
    EXPECT_TRUE(testsupport::readFile(file) == bytes);
  }
  EXPECT_TRUE(contents[0].inMemory());
  EXPECT_FALSE(contents[1].inMemory());
  contents.clear();
  copy = PlannedBytes();
  EXPECT_EQ(entriesIn(folder), 0u);
}

TEST(PlannedBytes, NothingAddedIsTheEmptyContent) {
  TempDir tmp;
  vorn::PlannedBytesBuilder built(tmp.path());
  auto made = built.finish();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(*made == PlannedBytes());
  EXPECT_EQ(made->read().value_or("failed"), "");
}

// The temporary folder only spares memory: a content it cannot take (a
// folder missing, full or not writable) is kept in memory instead, the same
// bytes under the same digest, whether it came whole or in pieces.
TEST(PlannedBytes, AContentTheFolderCannotTakeIsKeptInMemory) {
  using platform::FsOp;
  TempDir tmp;
  const std::string folder = tmp.at("kept");
  ASSERT_TRUE(platform::createDirectories(folder));
  const std::string bytes = "{\n  \"entities\": []\n}\n" + std::string(300 * 1024, 'y');
  auto inPieces = [&](const std::string& where) {
    vorn::PlannedBytesBuilder built(where);
    for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024) {
      EXPECT_TRUE(built.add(std::string_view(bytes).substr(at, 64 * 1024)));
    }
    auto made = built.finish();
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or(PlannedBytes());
  };
  std::vector<PlannedBytes> contents{
      PlannedBytes::keptOutOfMemory(tmp.at("missing"), bytes, vorn::sha256Bytes(bytes)),
      inPieces(tmp.at("missing")),
  };
  {
    // The folder refuses the making of the file: every piece goes to memory.
    testsupport::FaultGuard refuse([](FsOp op, std::string_view p) -> std::optional<vorn::Error> {
      if (op == FsOp::Write && platform::isUnnamedFileName(p)) return vorn::Error{"no space left on device", false};
      return std::nullopt;
    });
    contents.push_back(PlannedBytes::keptOutOfMemory(folder, bytes, vorn::sha256Bytes(bytes)));
    contents.push_back(inPieces(folder));
  }
  for (const PlannedBytes& c : contents) {
    SCOPED_TRACE(::testing::Message() << c);
    EXPECT_TRUE(c.inMemory());
    EXPECT_EQ(c.sha256(), vorn::sha256Bytes(bytes));
    EXPECT_TRUE(c == bytes);
    EXPECT_EQ(c.read().value_or("failed"), bytes);
  }
  EXPECT_EQ(entriesIn(folder), 0u);
}

}  // namespace
