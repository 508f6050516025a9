// Hashing, the source check and the source fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace vorn {

// 64 lowercase hexadecimal digits.
std::string sha256Bytes(std::string_view data);
std::string hexDigest(const platform::Digest& digest);

struct FileHash {
  bool Exists = false;
  int64_t Size = 0;
  std::string SHA256;  // empty when missing
};
// A missing file is no error ("does not exist").
[[nodiscard]] Result<FileHash> readFileHash(std::string_view fullPath);

using SourceFingerprint = std::unordered_map<std::string, std::string>;

struct SourceCheckResult {
  SourceFingerprint fingerprint;
  std::vector<std::string> logs;
};
[[nodiscard]] Result<SourceCheckResult> SourceCheck(std::string_view sourceRoot);
[[nodiscard]] Status VerifySourceFingerprint(std::string_view sourceRoot,
                                             const SourceFingerprint& fingerprint);
// The error of a source file whose bytes no longer match the fingerprint.
std::unexpected<Error> sourceChangedError(std::string_view rel);
std::vector<std::string> SourceTargetContractCollisions(std::string_view sourceRoot,
                                                        std::string_view targetRoot);

}  // namespace vorn
