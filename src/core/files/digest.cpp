/*
 * Turns SHA-256 digests into hex text, for bytes in memory or for a file that is checked with stat
 * before it is hashed.
 */
#include "core/files/digest.h"

namespace vorn {

std::string hexDigest(const platform::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    // High nibble first: 0xA7 becomes "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256Bytes(std::string_view data) { return hexDigest(platform::sha256(data)); }

Result<FileHash> readFileHash(std::string_view fullPath) {
  Result<platform::FileStatus> st = platform::stat(fullPath);
  if (!st) {
    // Other stat failures stay errors, so a file that can't be examined isn't reported as missing.
    if (st.error().notFound) return FileHash{};
    return std::unexpected(st.error());
  }
  if (!st->isRegular) return fail("not a regular file: " + std::string(fullPath));
  Result<platform::FileDigest> hashed = platform::hashFile(fullPath);
  if (!hashed) return std::unexpected(hashed.error());
  // Size comes from the hashing call, not the earlier stat.
  return FileHash{true, hashed->size, hexDigest(hashed->digest)};
}

}  // namespace vorn
