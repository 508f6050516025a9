// The transaction's two heavy paths on a player's mod folder, each beside
// floors timed in the same iteration, so that the ratios hold while other
// work on the machine comes and goes:
// - listing the backups re-hashes every copy, so its time grows with the
//   store (6, 25 and 100 backups). The floors are raw SHA-256 from
//   memory on every core over the same bytes, which the listing should
//   nearly reach once copies run to MB, and a plain loop that opens, reads,
//   hashes and closes each copy on one thread. The same listing over backups
//   of the sample payload, whose copies are a few KB, shows the cost per file;
// - an install reads, verifies, backs up, writes, flushes and renames; the
//   floor does the bare minimum for each affected file once (read, hash,
//   write, flush, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/transaction/atomic_writer.h"
#include "core/transaction/backup_store.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "peak_memory.h"
#include "platform/thread.h"
#include "player_target.h"

namespace {
namespace path = platform::path;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

unsigned cores() { return platform::processorCount(); }

// The process's peak resident memory so far, in MB (10^6 bytes, as the other
// figures). It never goes down, so it covers the set-up too, where the plan
// is built: an install from planning to its end needs at most this much.
double peakResidentMB() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return double(usage.ru_maxrss) * 1024 / 1e6;  // Linux counts kilobytes
}

// Setting up writes GBs that no figure depends on being on the disk: they go
// unflushed, and one sync at the end leaves no write-back running into the
// timed loops.
struct SetupWrites {
  SetupWrites() { platform::setSkipDiskFlush(true); }
  ~SetupWrites() {
    platform::setSkipDiskFlush(false);
    ::sync();
  }
};

// One scratch folder for the run: the sample payload with arrow art of the
// released sizes as the source, a player's mod folder as the target (kept
// untouched as the original, installed into as a copy), and a store.
struct Scene {
  std::string root, source, target, original, store;
  vorn::SourceFingerprint fingerprint;
  vorn::InstallPlan plan;
  std::size_t affectedBytes = 0, writtenBytes = 0;
  // The new bytes of each write of plan, which the floor writes from memory.
  std::vector<std::string> newBytes;
  // The peak memory of the source check, the plan and the install of the
  // original folder, beyond what the process held before (peak_memory.h);
  // negative when it failed.
  double planInstallPeakMB = -1;

  Scene() {
    const std::string tmp = platform::getEnv("TMPDIR").value_or("/tmp");
    root = path::join(tmp, "vorn_bench_tx_" + std::to_string(now().time_since_epoch().count()));
    source = path::join(root, "exe/data");
    original = path::join(root, "original/Mod.mpq/data");
    // Before anything is built (peak_memory.h).
    std::vector<std::unique_ptr<FreshChild<double>>> measured;
    for (int run = 0; run < kPeakRuns; ++run) measured.push_back(freshPlanAndInstall(run));
    SetupWrites setup;
    copyTree(samplePayload(), source);
    if (auto art = writeArrowArt(source, 101); !art) die(source, art.error());
    store = path::join(root, "exe");
    target = path::join(root, "Mod.mpq/data");
    if (auto written = writePlayerTarget(original, 11); !written) die(original, written.error());
    copyTree(original, target);
    auto checked = vorn::SourceCheck(source);
    if (!checked) die("source check", checked.error());
    fingerprint = checked->fingerprint;
    plan = planFor(target);
    for (const auto& [rel, entry] : plan.Before) affectedBytes += std::size_t(entry.Size);
    for (const vorn::PlannedWrite& w : plan.Writes) {
      writtenBytes += w.Data.size();
      auto bytes = w.Data.read();
      if (!bytes) die(w.Rel, bytes.error());
      newBytes.push_back(std::move(*bytes));
    }
    std::vector<double> peaks;
    for (int run = 0; run < kPeakRuns; ++run) {
      copyTree(original, measuredTarget(run));
      auto peak = measured[std::size_t(run)]->run();
      removeTree(path::join(root, "measured"));
      if (!peak || *peak < 0) break;
      peaks.push_back(*peak);
    }
    std::ranges::sort(peaks);
    if (peaks.size() == std::size_t(kPeakRuns)) planInstallPeakMB = peaks[peaks.size() / 2];
  }
  ~Scene() { removeTree(root); }

  std::string measuredTarget(int run) const {
    return path::join(root, "measured/Mod" + std::to_string(run) + ".mpq/data");
  }

  // What a player's install holds at its peak, from the source check to the
  // end of the install, into a copy of the original folder.
  std::unique_ptr<FreshChild<double>> freshPlanAndInstall(int run) const {
    return std::make_unique<FreshChild<double>>(
        [source = source, copy = measuredTarget(run), copyStore = path::join(root, "measured/exe")] {
          const auto start = startPeakMeasure();
          auto checked = vorn::SourceCheck(source);
          if (!start || !checked) return -1.0;
          bool ok = false;
          auto planned = vorn::BuildInstallPlan(source, copy, vorn::InstallOptions::allOn());
          if (planned.plan) {
            vorn::performInstall(*planned.plan, checked->fingerprint, {source, copyStore},
                                 [&](vorn::InstallResult r) { ok = r.ok; });
          }
          return ok ? peakSinceStartMB(*start) : -1.0;
        });
  }

  static std::string samplePayload() {
    auto repo = platform::getEnv("VORN_REPO");
    return path::join(repo ? *repo : ".", "data");
  }

  vorn::InstallPlan planFor(const std::string& dataRoot) const {
    auto planned = vorn::BuildInstallPlan(source, dataRoot, vorn::InstallOptions::allOn());
    if (!planned.plan) die("plan " + dataRoot, planned.plan.error());
    return std::move(*planned.plan);
  }

  // Puts the target back as planned and empties the store. Unflushed, with
  // one sync at the end: what is timed next (the floor or the work) starts on
  // a quiet disk, as a player's install does, instead of paying for the
  // write-back of this reset.
  void reset() {
    SetupWrites quiet;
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

// Floor: each affected file read and hashed once, its new content written to
// a temporary file, flushed and renamed over it, with plain system calls.
// Returns the seconds taken, or a negative number when a write failed.
double installFloor(const Scene& s) {
  static std::vector<char> buffer(1 << 20);
  const auto t0 = now();
  for (std::size_t i = 0; i < s.plan.Writes.size(); ++i) {
    const std::string t = path::joinRel(s.target, s.plan.Writes[i].Rel);
    const std::string& data = s.newBytes[i];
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
    if (out < 0 || ::write(out, data.data(), data.size()) != ssize_t(data.size()) ||
        ::fsync(out) != 0) {
      return -1;
    }
    ::close(out);
    ::rename(tmp.c_str(), t.c_str());
  }
  return seconds(now() - t0);
}

// Each iteration times the floor, the work and the floor again, each from a
// freshly reset target, and sets the work beside the mean of the two floors,
// so that load rising or falling on the machine during the iteration moves
// both sides alike. The benchmark's time is the work's; work returns whether
// it succeeded.
template <class Work>
void timeAgainstFloor(benchmark::State& state, Work&& work) {
  Scene& s = scene();
  double total = 0, floor = 0;
  auto timedFloor = [&] {
    s.reset();
    return installFloor(s);
  };
  for (auto _ : state) {
    const double before = timedFloor();
    s.reset();
    const auto t0 = now();
    const bool ok = work();
    const double took = seconds(now() - t0);
    const double after = timedFloor();
    if (!ok || before < 0 || after < 0) {
      state.SkipWithError(ok ? "floor write failed" : "the timed work failed");
      return;
    }
    state.SetIterationTime(took);
    total += took, floor += (before + after) / 2;
  }
  state.counters["affected_MB"] = double(s.affectedBytes) / 1e6;
  state.counters["floor_ms"] = floor / double(state.iterations()) * 1e3;
  state.counters["x_floor"] = total / floor;
  // What one plan and install hold at their peak, and (as before) the peak of
  // the whole benchmark process: its own baseline, the scene's plan and every
  // benchmark run so far.
  state.counters["peak_MB_per_MB"] = s.planInstallPeakMB / (double(s.affectedBytes) / 1e6);
  state.counters["process_peak_MB_per_MB"] = peakResidentMB() / (double(s.affectedBytes) / 1e6);
}

bool install(const vorn::InstallPlan& plan) {
  const Scene& s = scene();
  bool ok = false;
  vorn::performInstall(plan, s.fingerprint, {s.source, s.store}, [&](vorn::InstallResult r) { ok = r.ok; });
  return ok;
}

// An install of the plan made during set-up.
void BM_PerformInstall(benchmark::State& state) {
  timeAgainstFloor(state, [] { return install(scene().plan); });
  state.counters["written_MB"] = double(scene().writtenBytes) / 1e6;
}
BENCHMARK(BM_PerformInstall)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

// What the player waits for: the plan built and carried out, timed together
// against the same floor (x_floor), with the plan's share of the time
// (plan_ms) and the peak memory beside it. The plan merges the presets side
// by side, which the install alone above does not show.
void BM_PlanAndInstall(benchmark::State& state) {
  double planning = 0;
  timeAgainstFloor(state, [&] {
    const Scene& s = scene();
    const auto t0 = now();
    auto planned = vorn::BuildInstallPlan(s.source, s.target, vorn::InstallOptions::allOn());
    planning += seconds(now() - t0);
    return planned.plan && install(*planned.plan);
  });
  state.counters["plan_ms"] = planning / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_PlanAndInstall)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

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
      auto t0 = now();
      if (!vorn::VerifySourceFingerprint(s.source, s.fingerprint) || !vorn::VerifySnapshot(s.plan)) {
        state.SkipWithError("verify failed");
        break;
      }
      auto t1 = now();
      auto made = vorn::MakeBackup(s.store, s.plan, vorn::kLabelBeforeInstall);
      auto t2 = now();
      auto written = vorn::WritePlanAtomic(s.plan);
      auto t3 = now();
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

// Backups of an install of the source into dataRoot: the first one made by
// MakeBackup, the others copies of it under their own names, as many as a
// benchmark asks for.
struct Store {
  std::string root, first;
  std::size_t backupBytes = 0;
  std::vector<std::string> copies;  // one backup's copies, for the floor from memory
  std::vector<std::string> rels;    // their relative paths
  std::vector<std::string> dirs;    // every backup folder, the first one first

  Store(const std::string& name, const std::string& dataRoot) {
    Scene& scn = scene();
    SetupWrites setup;
    const vorn::InstallPlan plan = scn.planFor(dataRoot);
    root = path::join(scn.root, name);
    auto made = vorn::MakeBackup(root, plan, vorn::kLabelBeforeInstall);
    if (!made) die("backup", made.error());
    first = *made;
    dirs.push_back(first);
    for (const auto& [rel, entry] : plan.Before) {
      if (!entry.Exists) continue;
      auto bytes = platform::readFile(path::joinRel(dataRoot, rel));
      if (!bytes) die(rel, bytes.error());
      backupBytes += bytes->size();
      copies.push_back(std::move(*bytes));
      rels.push_back(rel);
    }
  }

  // Grows or shrinks the store to n backups (at least the first).
  void resize(std::size_t n) {
    SetupWrites setup;
    while (dirs.size() < n) {
      dirs.push_back(path::join(path::join(root, "backups"), "copy_" + std::to_string(1000 + dirs.size())));
      copyTree(first, dirs.back());
    }
    while (dirs.size() > std::max<std::size_t>(n, 1)) {
      removeTree(dirs.back());
      dirs.pop_back();
    }
  }

  // Every copy of every backup, backup by backup as the listing reads them,
  // for the loop over files.
  std::vector<std::string> copyPaths() const {
    std::vector<std::string> out;
    for (const std::string& dir : dirs) {
      for (const std::string& rel : rels) out.push_back(path::joinRel(path::join(dir, "files"), rel));
    }
    return out;
  }
};

Store& playerStore() {
  static Store s("player_store", scene().original);
  return s;
}

Store& sampleStore() {
  static Store s = [] {
    const std::string target = path::join(scene().root, "sample/Mod.mpq/data");
    copyTree(Scene::samplePayload(), target);
    return Store("sample_store", target);
  }();
  return s;
}

// Floor: raw SHA-256 of the same bytes from memory, the backups dealt out to
// one thread per core as the listing deals them.
double shaOnAllCores(const Store& st) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    while (next.fetch_add(1) < st.dirs.size()) {
      for (const std::string& c : st.copies) {
        SHA256(reinterpret_cast<const unsigned char*>(c.data()), c.size(), digest);
        benchmark::DoNotOptimize(digest);
      }
    }
  };
  const auto t0 = now();
  platform::runSideBySide(cores() - 1, work);
  return seconds(now() - t0);
}

// Floor: each copy opened, read, hashed and closed with plain system calls,
// one after another on one thread. Returns a negative number when a copy
// cannot be opened.
double openReadHashLoop(const std::vector<std::string>& copyPaths) {
  static std::vector<unsigned char> buffer(256 * 1024);
  // One context and one fetched digest for the whole loop: the floor pays
  // for no set-up per file that it could avoid.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD_CTX* const ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const auto t0 = now();
  for (const std::string& p : copyPaths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    EVP_DigestInit_ex2(ctx, sha256, nullptr);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
    }
    ::close(fd);
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  return seconds(now() - t0);
}

// The processor time of all the process's threads, in seconds.
double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Each iteration times raw SHA-256, the listing, raw SHA-256 again and the
// loop; the listing is set beside the mean of the two SHA-256 runs around it,
// so that load rising or falling on the machine moves both sides alike. The
// benchmark's time is the listing's. of_sha is the listing's speed as a share
// of raw SHA-256 on all cores, of_loop as a multiple of the loop. cpu_of_sha
// is of_sha in processor time instead, which other work on the machine moves
// far less: what of_sha would be on idle cores if both sides used them alike.
// The argument is the store's number of backups (backups, and store_MB their
// copies as `vorn-arrow backups` sums them): 6 is where `install --prune`
// keeps a player's store, 100 a store kept whole for a long while.
void BM_ListBackups(benchmark::State& state, Store& (*which)()) {
  Store& st = which();
  st.resize(std::size_t(state.range(0)));
  const std::vector<std::string> copyPaths = st.copyPaths();
  double listing = 0, sha = 0, loop = 0, listingCpu = 0, shaCpu = 0;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    const double shaBefore = shaOnAllCores(st);
    const double c1 = cpuSeconds();
    const auto t0 = now();
    auto list = vorn::ListBackups(st.root);
    const double took = seconds(now() - t0);
    const double c2 = cpuSeconds();
    const double shaAfter = shaOnAllCores(st);
    const double c3 = cpuSeconds();
    listingCpu += c2 - c1, shaCpu += (c1 - c0 + c3 - c2) / 2;
    if (!list || list->size() != st.dirs.size()) {
      state.SkipWithError("listing failed");
      return;
    }
    const double loopTook = openReadHashLoop(copyPaths);
    if (loopTook < 0) {
      state.SkipWithError("a copy cannot be opened");
      return;
    }
    state.SetIterationTime(took);
    listing += took, sha += (shaBefore + shaAfter) / 2, loop += loopTook;
  }
  const double bytes = double(st.backupBytes) * double(st.dirs.size());
  const double n = double(state.iterations());
  state.SetBytesProcessed(int64_t(n * bytes));
  state.counters["cores"] = cores();
  state.counters["backups"] = double(st.dirs.size());
  state.counters["store_MB"] = bytes / 1e6;
  state.counters["copies"] = double(copyPaths.size());
  state.counters["sha_GB/s"] = n * bytes / sha / 1e9;
  state.counters["loop_GB/s"] = n * bytes / loop / 1e9;
  state.counters["of_sha"] = sha / listing;
  state.counters["of_loop"] = loop / listing;
  state.counters["cpu_of_sha"] = shaCpu / listingCpu;
}
BENCHMARK_CAPTURE(BM_ListBackups, player, &playerStore)
    ->Arg(6)->Arg(25)->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ListBackups, sample, &sampleStore)
    ->Arg(6)->Arg(25)->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
