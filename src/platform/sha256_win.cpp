#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

class AlgorithmProvider {
 public:
  AlgorithmProvider() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      h_ = nullptr;
    }
  }
  ~AlgorithmProvider() {
    if (h_) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class HashHandle {
 public:
  explicit HashHandle(BCRYPT_ALG_HANDLE alg) {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) h_ = nullptr;
  }
  ~HashHandle() {
    if (h_) ::BCryptDestroyHash(h_);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  BCRYPT_HASH_HANDLE get() const { return h_; }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

}  // namespace

Digest sha256(std::string_view data) {
  // Opening a provider is the costly part; one serves every thread, since
  // each hash gets its own object.
  static const AlgorithmProvider provider;
  Digest out{};
  // These calls fail only when the system's crypto is broken; a wrong digest
  // would be worse than stopping.
  if (!provider.get()) std::abort();
  HashHandle hash(provider.get());
  if (!hash.get()) std::abort();
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  size_t left = data.size();
  do {
    const ULONG chunk = ULONG(std::min<size_t>(left, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), bytes, chunk, 0))) std::abort();
    bytes += chunk;
    left -= chunk;
  } while (left > 0);
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), out.data(), ULONG(out.size()), 0))) std::abort();
  return out;
}

}  // namespace platform
