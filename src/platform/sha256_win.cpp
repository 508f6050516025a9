/*
 * Computes SHA-256 through CNG, in one call or piece by piece. Both ways take their hash object
 * from one shared provider and use the same feeding and finishing helpers. The one-shot form keeps
 * its object in a scoped owner; the streaming class keeps it in state_ from constructor to
 * destructor.
 */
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
    // A failed open leaves null here, which provider() turns into an abort.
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
    // With no buffer given, CNG allocates the hash object itself; the null secret makes this a
    // plain hash, not an HMAC.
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

const AlgorithmProvider& provider() {
  // Opening a provider is the costly part; one serves every thread, since
  // each hash gets its own object.
  static const AlgorithmProvider instance;
  // These calls fail only when the system's crypto is broken; a wrong digest
  // would be worse than stopping.
  if (!instance.get()) std::abort();
  return instance;
}

void hashData(BCRYPT_HASH_HANDLE hash, std::string_view data) {
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  size_t left = data.size();
  while (left > 0) {
    // The length parameter is a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB takes three calls. Empty data takes none.
    const ULONG chunk = ULONG(std::min<size_t>(left, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, chunk, 0))) std::abort();
    bytes += chunk;
    left -= chunk;
  }
}

Digest finishHash(BCRYPT_HASH_HANDLE hash) {
  Digest out{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), ULONG(out.size()), 0))) std::abort();
  return out;
}

}  // namespace

Digest sha256(std::string_view data) {
  HashHandle hash(provider().get());
  if (!hash.get()) std::abort();
  hashData(hash.get(), data);
  return finishHash(hash.get());
}

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider().get(), &h, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
  state_ = h;
}

Sha256::~Sha256() {
  if (state_) ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::update(std::string_view data) { hashData(static_cast<BCRYPT_HASH_HANDLE>(state_), data); }

// Call once, after the last update: the hash object was not created as reusable, so it takes no
// more data afterwards.
Digest Sha256::finish() { return finishHash(static_cast<BCRYPT_HASH_HANDLE>(state_)); }

}  // namespace platform
