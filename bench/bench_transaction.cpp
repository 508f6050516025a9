// The transaction's two heavy paths beside floors measured in the same run:
// - listing 200 backups re-hashes every copy; it should run near the speed of
//   raw SHA-256 over the same bytes on one core;
// - an install into a target whose affected files total about 20 MB reads,
//   verifies, backs up, writes, flushes and renames; the floor does the bare
//   minimum for each affected file once (read, hash, write, flush, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.h"
#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/transaction/atomic_writer.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace {
namespace path = platform::path;

constexpr std::size_t kPresetBytes = 1'050'000;  // 19 presets: about 20 MB
constexpr int kBackups = 200;

[[noreturn]] void die(const std::string& what, const vorn::Error& e) {
  std::fprintf(stderr, "bench_transaction: %s: %s\n", what.c_str(), e.message.c_str());
  std::exit(1);
}

void removeTree(const std::string& p) {
  if (auto entries = platform::listDir(p)) {
    for (const platform::DirEntry& e : *entries) {
      const std::string child = path::join(p, e.name);
      if (e.isDir && !e.isLink) removeTree(child);
      else (void)platform::removeFile(child);
    }
  }
  (void)platform::removeFile(p);
}

void copyTree(const std::string& from, const std::string& to) {
  auto entries = platform::listDir(from);
  if (!entries) die(from, entries.error());
  if (auto ok = platform::createDirectories(to); !ok) die(to, ok.error());
  for (const platform::DirEntry& e : *entries) {
    const std::string a = path::join(from, e.name), b = path::join(to, e.name);
    if (e.isDir) {
      copyTree(a, b);
    } else if (auto ok = platform::copyFileFlushed(a, b); !ok) {
      die(a, ok.error());
    }
  }
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One scratch folder for the run: the sample payload as the source, a large
// game-like target, and a store.
struct Scene {
  std::string root, source, target, original, store;
  vorn::SourceFingerprint fingerprint;
  vorn::InstallPlan plan;
  std::size_t affectedBytes = 0;

  Scene() {
    const std::string tmp = platform::getEnv("TMPDIR").value_or("/tmp");
    root = path::join(tmp, "vorn_bench_tx_" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto repo = platform::getEnv("VORN_REPO");
    source = path::join(root, "exe/data");
    copyTree(path::join(repo ? *repo : ".", "data"), source);
    store = path::join(root, "exe");
    original = path::join(root, "original/Mod.mpq/data");
    target = path::join(root, "Mod.mpq/data");
    uint32_t seed = 11;
    for (const auto& row : vorn::sharedJSONContract) {
      const std::string full = path::joinRel(original, row.Path);
      if (auto ok = platform::createDirectories(path::dir(full)); !ok) die(full, ok.error());
      if (auto ok = platform::writeFile(full, generatePresetDocument(kPresetBytes, seed++)); !ok) {
        die(full, ok.error());
      }
    }
    copyTree(original, target);
    auto checked = vorn::SourceCheck(source);
    if (!checked) die("source check", checked.error());
    fingerprint = checked->fingerprint;
    auto planned = vorn::BuildInstallPlan(source, target, vorn::InstallOptions::allOn());
    if (!planned.plan) die("plan", planned.plan.error());
    plan = std::move(*planned.plan);
    for (const auto& [rel, entry] : plan.Before) affectedBytes += std::size_t(entry.Size);
  }
  ~Scene() { removeTree(root); }

  // Puts the target back as planned and empties the store.
  void reset() {
    for (const auto& [rel, entry] : plan.Before) {
      const std::string t = path::joinRel(target, rel);
      if (entry.Exists) (void)platform::copyFileFlushed(path::joinRel(original, rel), t);
      else (void)platform::removeFile(t);
    }
    removeTree(path::join(store, "backups"));
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_PerformInstall(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    bool ok = false;
    vorn::performInstall(s.plan, s.fingerprint, {s.source, s.store},
                         [&](vorn::InstallResult r) { ok = r.ok; });
    if (!ok) {
      state.SkipWithError("install failed");
      return;
    }
  }
  state.counters["affected_MB"] = double(s.affectedBytes) / 1e6;
}
BENCHMARK(BM_PerformInstall)->Unit(benchmark::kMillisecond)->MinTime(3);

// Floor: each affected file read and hashed once, its new content written to
// a temporary file, flushed and renamed over it, with plain system calls.
void BM_InstallFloor(benchmark::State& state) {
  Scene& s = scene();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    for (const auto& w : s.plan.Writes) {
      const std::string t = path::joinRel(s.target, w.Rel);
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      int in = ::open(t.c_str(), O_RDONLY | O_CLOEXEC);
      if (in >= 0) {
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
          EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
        }
        ::close(in);
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_DigestFinal_ex(ctx, digest, &len);
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(digest);
      (void)platform::createDirectories(path::dir(t));
      const std::string tmp = t + ".floor";
      int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || ::write(out, w.Data.data(), w.Data.size()) != ssize_t(w.Data.size()) || ::fsync(out) != 0) {
        state.SkipWithError("floor write failed");
        return;
      }
      ::close(out);
      ::rename(tmp.c_str(), t.c_str());
    }
  }
  state.counters["affected_MB"] = double(s.affectedBytes) / 1e6;
}
BENCHMARK(BM_InstallFloor)->Unit(benchmark::kMillisecond)->MinTime(3);

// Where an install's time goes: each phase timed on its own, and the flushes
// as the difference between the phases run with and without them.
void BM_InstallPhases(benchmark::State& state) {
  Scene& s = scene();
  double verify = 0, backup = 0, write = 0, backupNoFlush = 0, writeNoFlush = 0;
  for (auto _ : state) {
    for (bool flush : {true, false}) {
      state.PauseTiming();
      s.reset();
      state.ResumeTiming();
      platform::setSkipDiskFlush(!flush);
      auto t0 = std::chrono::steady_clock::now();
      if (!vorn::VerifySourceFingerprint(s.source, s.fingerprint) || !vorn::VerifySnapshot(s.plan)) {
        state.SkipWithError("verify failed");
        break;
      }
      auto t1 = std::chrono::steady_clock::now();
      auto made = vorn::MakeBackup(s.store, s.plan, vorn::kLabelBeforeInstall);
      auto t2 = std::chrono::steady_clock::now();
      auto written = vorn::WritePlanAtomic(s.plan);
      auto t3 = std::chrono::steady_clock::now();
      if (!made || !written) {
        state.SkipWithError("backup or write failed");
        break;
      }
      if (flush) {
        verify += seconds(t1 - t0), backup += seconds(t2 - t1), write += seconds(t3 - t2);
      } else {
        backupNoFlush += seconds(t2 - t1), writeNoFlush += seconds(t3 - t2);
      }
    }
  }
  platform::setSkipDiskFlush(false);
  const double n = double(state.iterations());
  state.counters["verify_ms"] = verify / n * 1e3;
  state.counters["backup_ms"] = backupNoFlush / n * 1e3;
  state.counters["write_ms"] = writeNoFlush / n * 1e3;
  state.counters["flush_ms"] = ((backup - backupNoFlush) + (write - writeNoFlush)) / n * 1e3;
}
BENCHMARK(BM_InstallPhases)->Unit(benchmark::kMillisecond)->Iterations(5);

// 200 backups of the sample install (the sample payload over an earlier
// install of itself), listed and verified.
struct Store {
  std::string root;
  std::size_t copyBytes = 0;
  int files = 0;
  std::vector<std::string> copies;  // the bytes the listing re-hashes, for the floor

  Store() {
    Scene& scn = scene();
    const std::string target = path::join(scn.root, "sample/Mod.mpq/data");
    copyTree(scn.source, target);
    auto planned = vorn::BuildInstallPlan(scn.source, target, vorn::InstallOptions::allOn());
    if (!planned.plan) die("sample plan", planned.plan.error());
    struct {
      vorn::InstallPlan& plan;
      const std::string& target;
    } s{*planned.plan, target};
    root = path::join(scn.root, "store200");
    auto first = vorn::MakeBackup(root, s.plan, vorn::kLabelBeforeInstall);
    if (!first) die("backup", first.error());
    for (int i = 1; i < kBackups; ++i) {
      copyTree(*first, path::join(path::join(root, "backups"), "copy_" + std::to_string(1000 + i)));
    }
    for (const auto& [rel, entry] : s.plan.Before) {
      if (!entry.Exists) continue;
      copyBytes += std::size_t(entry.Size);
      auto bytes = platform::readFile(path::joinRel(s.target, rel));
      if (!bytes) die(rel, bytes.error());
      copies.push_back(std::move(*bytes));
      ++files;
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_ListBackups(benchmark::State& state) {
  Store& st = store();
  for (auto _ : state) {
    auto list = vorn::ListBackups(st.root);
    if (!list || list->size() != std::size_t(kBackups)) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(st.copyBytes) * kBackups);
  state.counters["copies"] = double(st.files) * kBackups;
}
BENCHMARK(BM_ListBackups)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: raw SHA-256 on one core over the same number of bytes, from memory.
void BM_ListBackupsFloor(benchmark::State& state) {
  Store& st = store();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    for (int i = 0; i < kBackups; ++i) {
      for (const std::string& c : st.copies) {
        SHA256(reinterpret_cast<const unsigned char*>(c.data()), c.size(), digest);
        benchmark::DoNotOptimize(digest);
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(st.copyBytes) * kBackups);
}
BENCHMARK(BM_ListBackupsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
