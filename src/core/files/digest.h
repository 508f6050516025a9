// The digests every subsystem compares files by: SHA-256 as lowercase hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace vorn
