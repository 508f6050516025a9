/*
 * Exercises the check of a source data folder, the later proof that it has not changed, and the
 * search for files that source and target share. SourceCheck goes through the contract files in
 * byte order, stops at the first bad one and otherwise returns log lines and a fingerprint, which
 * VerifySourceFingerprint compares with the disk again. Tests fill a temporary folder through
 * writeSource. Because contentFor gives the same bytes for the same name, expected hashes are
 * computed without reading a file back.
 */
#include "core/payload/source_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/files/digest.h"
#include "core/payload/contract.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/test_support.h"

namespace vorn {
namespace {

using testsupport::FaultGuard;
using testsupport::TempDir;
namespace path = platform::path;

constexpr std::string_view kSecondLine =
    "Shared JSON uses smart merge; dedicated assets use owned-path replacement.";
constexpr std::string_view kFirstJSON = "hd/env/preset/act1/catacomb/cateway.json";
constexpr std::string_view kFirstAsset = "hd/directionarrows/particles/directionarrows_0045.particles";

// Having the path in the bytes makes contents differ between files, so a hash stored under the
// wrong name would show. The asset branch needs its explicit length of 7: the text starts with a
// zero byte, where a plain C string would end.
std::string contentFor(std::string_view rel) {
  if (rel.ends_with(".json")) {
    // Comments and trailing commas, as the game's own preset files have them.
    return "// " + std::string(rel) +
           "\n{\n  \"name\": \"x\", /* block */\n  \"entities\": [\n    {\"id\": 1,},\n  ],\n}\n";
  }
  // Asset files are binary and never parsed.
  return std::string("\0\x01\xff{DDS ", 7) + std::string(rel);
}

// A complete source data folder under root.
void writeSource(std::string_view root) {
  for (const std::string& rel : allContractFiles()) {
    testsupport::writeFile(path::joinRel(root, rel), contentFor(rel));
  }
}

std::string at(std::string_view root, std::string_view rel) { return path::joinRel(root, rel); }

// Fails one kind of operation on paths with the given ending and lets the rest through by
// returning nullopt. Both texts pass through fromSlash, so they are compared with the same
// separators. The capture is by value because the hook is called after this function's arguments
// are gone.
platform::FaultHook failOn(platform::FsOp op, std::string suffix, std::string message) {
  return [=](platform::FsOp o, std::string_view p) -> std::optional<Error> {
    if (o == op && path::fromSlash(p).ends_with(path::fromSlash(suffix))) return Error{message};
    return std::nullopt;
  };
}

void expectFullCheck(std::string_view root) {
  Result<SourceCheckResult> result = SourceCheck(root);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->logs,
            (std::vector<std::string>{"Source check OK: 31 contract files", std::string(kSecondLine)}));
  // The count catches extra entries, the loop below absent ones.
  ASSERT_EQ(result->fingerprint.size(), 31u);
  for (const std::string& rel : allContractFiles()) {
    ASSERT_TRUE(result->fingerprint.contains(rel)) << rel;
    EXPECT_EQ(result->fingerprint.at(rel), sha256Bytes(contentFor(rel))) << rel;
  }
  EXPECT_TRUE(VerifySourceFingerprint(root, result->fingerprint).has_value());
}

TEST(SourceCheck, PassesAFullSourceAndFingerprintsEveryFile) {
  TempDir tmp;
  const std::string root = tmp.at("data");
  writeSource(root);
  // Files beside the contract are neither read nor fingerprinted.
  testsupport::writeFile(at(root, "hd/env/preset/extra.json"), "{ not json");
  expectFullCheck(root);
}

TEST(SourceCheck, WorksUnderKoreanAndLongPaths) {
  TempDir tmp;
  const std::string korean = tmp.at("바로가기/모드 폴더/data");
  writeSource(korean);
  expectFullCheck(korean);

  // The deepest contract file lands far past 260 characters.
  std::string longRoot = tmp.path();
  while (longRoot.size() < 300) longRoot = at(longRoot, std::string(40, 'd') + "_폴더");
  // size() in the loop counts UTF-8 bytes, not characters. A round adds 48 bytes but just 44
  // characters: a separator, 40 letters, an underscore and two syllables of three bytes each.
  longRoot = at(longRoot, "data");
  writeSource(longRoot);
  expectFullCheck(longRoot);
}

TEST(SourceCheck, RefusesAMissingSourceRoot) {
  TempDir tmp;
  testsupport::writeFile(tmp.at("file/data"), "not a folder");
  // The root is named exactly as passed: not cleaned, not made absolute.
  const std::string sep(1, path::kSeparator);
  // The second root exists but is a plain file, which is refused with the same message as an
  // absent folder.
  for (const std::string& root :
       {tmp.at("missing/data"), tmp.at("file/data"),
        tmp.path() + sep + "missing" + sep + "." + sep + sep + "data" + sep,
        std::string("no-such-folder") + sep + ".." + sep + "no-such-data"}) {
    Result<SourceCheckResult> result = SourceCheck(root);
    ASSERT_FALSE(result.has_value()) << root;
    EXPECT_EQ(result.error().message, "source data folder not found: " + root);
  }
}

TEST(SourceCheck, StopsAtTheFirstBadFileInContractOrder) {
  // Must outlive the cases, since the first lambda captures it by reference.
  const std::vector<std::string> files = allContractFiles();
  const struct {
    const char* description;
    std::function<void(const std::string& root)> spoil;
    std::string message;
  } cases[] = {
      {"several missing: the first in byte order is named",
       [&](const std::string& root) {
         // Removed in the order 30, 7, 12, so naming files[7] proves that the report follows
         // contract order and not the order of removal.
         testsupport::removeTree(at(root, files[30]));
         testsupport::removeTree(at(root, files[7]));
         testsupport::removeTree(at(root, files[12]));
       },
       "required source missing: " + files[7]},
      {"a whole missing folder",
       [](const std::string& root) { testsupport::removeTree(at(root, "hd/env")); },
       "required source missing: hd/env/preset/act1/catacomb/cateway.json"},
      {"empty JSON file",
       [](const std::string& root) { testsupport::writeFile(at(root, kFirstJSON), ""); },
       "invalid source file: " + std::string(kFirstJSON)},
      {"empty asset file",
       [](const std::string& root) { testsupport::writeFile(at(root, kFirstAsset), ""); },
       "invalid source file: " + std::string(kFirstAsset)},
      {"folder in place of a file",
       [](const std::string& root) {
         // The file has to go first, as a folder of the same name cannot exist beside it.
         testsupport::removeTree(at(root, kFirstJSON));
         testsupport::writeFile(at(root, std::string(kFirstJSON) + "/inner.json"), "{}");
       },
       "invalid source file: " + std::string(kFirstJSON)},
      {"unterminated block comment",
       [](const std::string& root) {
         testsupport::writeFile(at(root, kFirstJSON), "{\"a\": 1} /* open");
       },
       "source JSON parse failed " + std::string(kFirstJSON) + ": unterminated block comment"},
      {"JSON cut short",
       [](const std::string& root) { testsupport::writeFile(at(root, kFirstJSON), "{\"a\": ["); },
       "source JSON parse failed " + std::string(kFirstJSON) + ": unexpected EOF"},
      {"bridge prefab file is parsed too",
       [](const std::string& root) {
         testsupport::writeFile(
             at(root, "hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json"), "/*");
       },
       "source JSON parse failed hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge2.json: "
       "unterminated block comment"},
      {"asset that is not JSON is fine, a later JSON error is still found",
       [](const std::string& root) {
         // hd/directionarrows sorts before hd/env, so the asset is reached first. If it were
         // parsed, its open comment would be reported instead of the later [1,,2].
         testsupport::writeFile(at(root, kFirstAsset), "/* not JSON at all");
         testsupport::writeFile(at(root, "hd/env/preset/expansion/wildtemple/tempswway.json"),
                                "[1,,2]");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A fresh folder for each case keeps the damage of one from reaching the next.
    TempDir tmp;
    const std::string root = tmp.at("data");
    writeSource(root);
    c.spoil(root);
    Result<SourceCheckResult> result = SourceCheck(root);
    ASSERT_FALSE(result.has_value());
    if (c.message.empty()) {
      // Only the file is fixed here; the reader's own syntax message follows.
      EXPECT_TRUE(result.error().message.starts_with(
          "source JSON parse failed hd/env/preset/expansion/wildtemple/tempswway.json: "))
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// A failed status query loses its own text and becomes a missing file, while a failed read is
// handed on word for word. Each guard has its own block so that the first fault is lifted before
// the second is set; otherwise the asset would still be reported first.
TEST(SourceCheck, PassesPlatformFailuresOn) {
  TempDir tmp;
  const std::string root = tmp.at("data");
  writeSource(root);
  {
    // A status failure of a contract file is reported as that file missing.
    FaultGuard guard(failOn(platform::FsOp::Stat, std::string(kFirstAsset), "stat failed"));
    Result<SourceCheckResult> result = SourceCheck(root);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "required source missing: " + std::string(kFirstAsset));
  }
  {
    FaultGuard guard(failOn(platform::FsOp::Read, std::string(kFirstJSON), "read failed: x"));
    Result<SourceCheckResult> result = SourceCheck(root);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "read failed: x");
  }
}

TEST(VerifySourceFingerprint, FindsChangedAndMissingFiles) {
  TempDir tmp;
  const std::string root = tmp.at("data");
  writeSource(root);
  Result<SourceCheckResult> checked = SourceCheck(root);
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  const SourceFingerprint& fingerprint = checked->fingerprint;

  for (std::string_view rel : {kFirstJSON, kFirstAsset}) {
    SCOPED_TRACE(rel);
    std::string bytes = contentFor(rel);
    // Flips one bit in the middle. The length stays the same, so comparing sizes would miss the
    // change.
    bytes[bytes.size() / 2] ^= 0x01;
    testsupport::writeFile(at(root, rel), bytes);
    Status changed = VerifySourceFingerprint(root, fingerprint);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message, "source changed after check; run Check again: " + std::string(rel));

    testsupport::removeTree(at(root, rel));
    Status missing = VerifySourceFingerprint(root, fingerprint);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "source changed/missing after check: " + std::string(rel));
    // Set for a file that is really absent. A failed read, tested below, gives the same message
    // with the flag unset.
    EXPECT_TRUE(missing.error().notFound);

    // The same bytes back in place are the checked source again.
    testsupport::writeFile(at(root, rel), contentFor(rel));
    EXPECT_TRUE(VerifySourceFingerprint(root, fingerprint).has_value());
  }
}

TEST(VerifySourceFingerprint, RefusesAnEmptyFingerprintAndUnreadableFiles) {
  TempDir tmp;
  const std::string root = tmp.at("data");
  writeSource(root);
  // An empty fingerprint has nothing to contradict, so it is refused as unchecked even though the
  // folder is complete.
  Status unchecked = VerifySourceFingerprint(root, {});
  ASSERT_FALSE(unchecked.has_value());
  EXPECT_EQ(unchecked.error().message, "source was not checked in this session");

  const SourceFingerprint one = {{std::string(kFirstJSON), sha256Bytes(contentFor(kFirstJSON))}};
  EXPECT_TRUE(VerifySourceFingerprint(root, one).has_value());
  FaultGuard guard(failOn(platform::FsOp::Read, std::string(kFirstJSON), "sharing violation"));
  Status unreadable = VerifySourceFingerprint(root, one);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "source changed/missing after check: " + std::string(kFirstJSON));
  EXPECT_FALSE(unreadable.error().notFound);
}

std::vector<std::string> selfCollisions() {
  std::vector<std::string> lines;
  // Source name on the left, target name on the right. The lines are compared as a whole vector,
  // so they must come in contract order.
  for (const std::string& rel : allContractFiles()) lines.push_back(rel + " -> " + rel);
  return lines;
}

// Equal relative names in two trees are no collision; the full location decides. With the nested
// target, hd/env/x would land at hd/hd/env/x in the source.
TEST(SourceTargetContractCollisions, NoneBetweenSeparateFolders) {
  TempDir tmp;
  const std::string source = tmp.at("exe/data");
  writeSource(source);
  writeSource(tmp.at("mod/mod.mpq/data"));
  EXPECT_TRUE(SourceTargetContractCollisions(source, tmp.at("mod/mod.mpq/data")).empty());
  // A target nested inside the source is another folder too.
  EXPECT_TRUE(SourceTargetContractCollisions(source, at(source, "hd")).empty());
}

TEST(SourceTargetContractCollisions, TheSourceItselfCollidesWithEveryFile) {
  TempDir tmp;
  const std::string source = tmp.at("Exe/Data");
  writeSource(source);
  // One folder under four spellings. Exe/x is not created here, so the .. after it has to be
  // resolved in the text and not on disk.
  std::vector<std::string> spellings = {source, source + path::kSeparator, tmp.at("Exe/./Data"),
                                        tmp.at("Exe/x/../Data")};
#ifdef _WIN32
  // Windows file names ignore letter case and take either slash.
  std::string other = source;
  // Flips ASCII letters and turns back slashes, so C:\Exe becomes c:/eXE. The char() casts are
  // needed because c - 'a' + 'A' is an int, and the returns of this lambda must agree in type.
  std::ranges::transform(other, other.begin(), [](char c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    return c == '\\' ? '/' : c;
  });
  spellings.push_back(other);
#endif
  for (const std::string& target : spellings) {
    EXPECT_EQ(SourceTargetContractCollisions(source, target), selfCollisions()) << target;
  }
}

}  // namespace
}  // namespace vorn
