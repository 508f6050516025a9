// The source check over a realistic source (31 files, about 10 MB), and our
// hashing beside libcrypto's raw SHA-256 over the same bytes: the hex text and
// the file read must cost next to nothing compared with the digest itself.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.h"
#include "core/files/digest.h"
#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kAssetBytes = 1 << 20;         // 8 assets: 8 MB
// Integer division, so each JSON file is asked to be 86,956 bytes and the 23 of them 1,999,988 in
// all.
constexpr std::size_t kJSONBytes = 2'000'000 / 23;  // 23 JSON files: about 2 MB

[[noreturn]] void die(const std::string& what, const vorn::Error& e) {
  std::fprintf(stderr, "bench_source: %s: %s\n", what.c_str(), e.message.c_str());
  std::exit(1);
}

// Works depth first, because a folder can be removed only once it is empty. Failures are ignored:
// if path cannot be listed, the loop is skipped and only path itself is tried.
void removeTree(const std::string& path) {
  if (auto entries = platform::listDir(path)) {
    for (const platform::DirEntry& e : *entries) {
      const std::string child = platform::path::join(path, e.name);
      // A link to a folder is removed as a link and not entered, so nothing outside the tree is
      // deleted.
      if (e.isDir && !e.isLink) {
        removeTree(child);
      } else {
        (void)platform::removeFile(child);
      }
    }
  }
  (void)platform::removeFile(path);
}

// One generated source for the whole run, removed at exit.
struct Source {
  std::string root;
  std::vector<std::string> assetPaths;
  std::vector<std::string> assets;
  std::size_t totalBytes = 0;

  Source() {
    const std::string tmp = platform::getEnv("TMPDIR").value_or("/tmp");
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root = platform::path::join(tmp, "vorn_bench_source_" + std::to_string(stamp));
    // Each file takes the next seed, starting at 1, so its content depends only on its kind and
    // its position in the contract list.
    uint32_t seed = 1;
    for (const std::string& rel : vorn::allContractFiles()) {
      const std::string full = platform::path::joinRel(root, rel);
      const bool json = rel.ends_with(".json");
      std::string data = json ? generatePresetDocument(kJSONBytes, seed) : generateAssetBytes(kAssetBytes, seed);
      ++seed;
      if (auto r = platform::createDirectories(platform::path::dir(full)); !r) die(full, r.error());
      if (auto r = platform::writeFile(full, data); !r) die(full, r.error());
      // Has to come before the move below, which leaves data unspecified.
      totalBytes += data.size();
      // Assets stay in memory as well as on disk, path and bytes at the same index, so the
      // benchmarks from memory and from files hash identical content.
      if (!json) {
        assetPaths.push_back(full);
        assets.push_back(std::move(data));
      }
    }
  }
  ~Source() { removeTree(root); }

  // Holds as long as each kept asset is exactly kAssetBytes long; eight of them make 8,388,608
  // bytes.
  std::size_t assetTotal() const { return assets.size() * kAssetBytes; }
};

// Built on the first call, whichever benchmark makes it, and then shared. The benchmarks call it
// before their loops so that generating and writing the files is not timed.
Source& source() {
  static Source s;
  return s;
}

void BM_SourceCheck(benchmark::State& state) {
  Source& s = source();
  for (auto _ : state) {
    auto result = vorn::SourceCheck(s.root);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.totalBytes));
  state.counters["files"] = 31;
  state.counters["MB"] = static_cast<double>(s.totalBytes) / 1e6;
}
BENCHMARK(BM_SourceCheck)->Unit(benchmark::kMillisecond);

// Baseline: the digest alone, no hex text, no file access.
void BM_RawSHA256(benchmark::State& state) {
  Source& s = source();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    for (const std::string& a : s.assets) {
      SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.assetTotal()));
}
BENCHMARK(BM_RawSHA256)->Unit(benchmark::kMillisecond);

// The bytes are already in memory, so the gap to BM_RawSHA256 is what our wrapper adds to the
// digest.
void BM_Sha256Bytes(benchmark::State& state) {
  Source& s = source();
  for (auto _ : state) {
    for (const std::string& a : s.assets) benchmark::DoNotOptimize(vorn::sha256Bytes(a));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.assetTotal()));
}
BENCHMARK(BM_Sha256Bytes)->Unit(benchmark::kMillisecond);

// Hashes the same assets from their files; the gap to BM_Sha256Bytes is the cost of file access.
void BM_ReadFileHash(benchmark::State& state) {
  Source& s = source();
  for (auto _ : state) {
    for (const std::string& p : s.assetPaths) {
      auto hash = vorn::readFileHash(p);
      if (!hash) {
        state.SkipWithError(hash.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(hash);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.assetTotal()));
}
BENCHMARK(BM_ReadFileHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
