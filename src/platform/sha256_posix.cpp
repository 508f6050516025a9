#include <openssl/evp.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  // EVP_Digest only fails when libcrypto itself is broken (no memory, no
  // SHA-256 provider); a wrong digest would be worse than stopping.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace platform
