// The source check and the source fingerprint.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace vorn {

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
