/*
 * Checks SHA-256 against known digests by three routes that must agree: the one-shot call, the
 * stream fed in pieces, and the file hasher. The same inputs pass through all three, so a mismatch
 * in just one route points at its buffering and not at the hash itself. A second test covers
 * failure, where hashing a file has to report the same error as reading it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace {

// The high half of a byte comes first, so 0xba becomes "ba", in lower case like the expected
// texts.
std::string hex(const platform::Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    const char* description;
    std::string input;
    const char* expected;
  };
  // The input with NUL bytes is built with an explicit length, because a plain literal would end
  // at the first NUL and hash just "a".
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896-bit message",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million 'a'", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"embedded NUL bytes", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  testsupport::TempDir tmp;
  const std::string file = tmp.at("input.bin");
  for (const auto& c : cases) {
    EXPECT_EQ(hex(platform::sha256(c.input)), c.expected) << c.description;

    // Pieces that do not line up with the 64-byte blocks.
    platform::Sha256 stream;
    // 4099 is 64 * 64 + 3, so each further piece starts three bytes later within a block. The
    // million bytes make 244 pieces, the last of 3943 bytes. The empty input skips the loop and
    // tests finish without an update.
    for (size_t at = 0; at < c.input.size(); at += 4099) {
      stream.update(std::string_view(c.input).substr(at, 4099));
    }
    EXPECT_EQ(hex(stream.finish()), c.expected) << "in pieces: " << c.description;

    // The million-byte case spans several of the file hasher's reads.
    testsupport::writeFile(file, c.input);
    auto hashed = platform::hashFile(file);
    ASSERT_TRUE(hashed) << hashed.error().message;
    EXPECT_EQ(hex(hashed->digest), c.expected) << "file: " << c.description;
    EXPECT_EQ(hashed->size, int64_t(c.input.size())) << c.description;
  }
}

TEST(Sha256, HashFileFailsLikeReadFile) {
  testsupport::TempDir tmp;
  const std::string missing = tmp.at("missing.bin");
  auto hashed = platform::hashFile(missing);
  auto read = platform::readFile(missing);
  ASSERT_FALSE(hashed);
  ASSERT_FALSE(read);
  EXPECT_EQ(hashed.error().message, read.error().message);
  EXPECT_TRUE(hashed.error().notFound);

  {
    // The file is still missing, so getting "injected" instead of the not-found error shows that
    // the hasher's read passes through the fault hook.
    testsupport::FaultGuard fault(
        testsupport::failOn(platform::FsOp::Read, missing, vorn::Error{"injected", false}));
    hashed = platform::hashFile(missing);
  }
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().message, "injected");
}

}  // namespace
