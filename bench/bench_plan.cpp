// The install plan on a player's mod folder (the install benchmark's target)
// with a few thousand presets of other mods beside the family's files: what a
// large mod costs the plan when it looks for files that still use the ones it
// would delete. With every switch on nothing is deleted; with every switch off
// the arrow art and the bridge prefabs are. Each iteration also plans the same
// folder without the other presets, before and after, so that of_bare, the
// plan's time over the bare folder's, holds while other work on the machine
// comes and goes: it is what the other presets cost the plan. read_ms, the
// floor of that cost, is one plain read of each of them in the same iteration.
// cpu_of_bare is the same ratio in processor time (every thread of the
// process), which a busy machine changes far less than the time on the clock.
// one_thread_ms is the bare folder planned once more with its presets merged
// on one thread, and x_one_thread the plan's time on every core over it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/plan/plan.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "player_target.h"

namespace {
namespace path = platform::path;

constexpr uint32_t kOtherPresets = 3000;

void listFiles(const std::string& folder, std::vector<std::string>& out) {
  auto entries = platform::listDir(folder);
  if (!entries) die(folder, entries.error());
  for (const platform::DirEntry& e : *entries) {
    const std::string child = path::join(folder, e.name);
    if (e.isDir) listFiles(child, out);
    else out.push_back(child);
  }
}

struct Scene {
  std::string root, source, target, bare;
  std::size_t playerBytes = 0, otherBytes = 0;
  std::vector<std::string> others;  // every other preset, for the floor

  Scene() {
    root = benchFolder("vorn_bench_plan");
    source = writePayload(root);
    target = path::join(root, "Mod.mpq/data");
    auto player = writePlayerTarget(target, 11);
    if (!player) die(target, player.error());
    playerBytes = *player;
    bare = path::join(root, "Bare.mpq/data");
    copyTree(target, bare);
    auto others = writeOtherPresets(target, kOtherPresets, 5);
    if (!others) die(target, others.error());
    otherBytes = *others;
    listFiles(path::join(target, "hd/env/preset/othermod"), this->others);
  }
  ~Scene() { removeTree(root); }
};

Scene& scene() {
  static Scene s;
  return s;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_BuildPlan(benchmark::State& state, vorn::InstallOptions options) {
  Scene& s = scene();
  std::size_t deletes = 0, lines = 0;
  double withOthers = 0, bareOnly = 0, bareOneThread = 0, reads = 0;
  double cpuWithOthers = 0, cpuBare = 0, cpuTook = 0;
  // Returns the seconds taken, or a negative number when planning failed;
  // cpuTook gets the processor seconds.
  auto timedPlan = [&](const std::string& dataRoot, unsigned threads = 0) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    auto planned = vorn::BuildInstallPlan(s.source, dataRoot, options, threads);
    cpuTook = double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double took = seconds(std::chrono::steady_clock::now() - t0);
    if (!planned.plan) return -1.0;
    deletes = planned.plan->Deletes.size();
    lines = planned.logs.size();
    return took;
  };
  for (auto _ : state) {
    const double before = timedPlan(s.bare);
    cpuBare += cpuTook / 2;
    const double took = timedPlan(s.target);
    cpuWithOthers += cpuTook;
    const double after = timedPlan(s.bare);
    cpuBare += cpuTook / 2;
    const double oneThread = timedPlan(s.bare, 1);
    if (before < 0 || took < 0 || after < 0 || oneThread < 0) {
      state.SkipWithError("planning failed");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& file : s.others) {
      auto bytes = platform::readFile(file);
      if (!bytes) {
        state.SkipWithError("reading another preset failed");
        return;
      }
      benchmark::DoNotOptimize(bytes->data());
    }
    reads += seconds(std::chrono::steady_clock::now() - t0);
    state.SetIterationTime(took);
    withOthers += took, bareOnly += (before + after) / 2, bareOneThread += oneThread;
  }
  state.counters["player_MB"] = double(s.playerBytes) / 1e6;
  state.counters["others"] = kOtherPresets;
  state.counters["others_MB"] = double(s.otherBytes) / 1e6;
  state.counters["deletes"] = double(deletes);
  state.counters["lines"] = double(lines);
  state.counters["bare_ms"] = bareOnly / double(state.iterations()) * 1e3;
  state.counters["of_bare"] = withOthers / bareOnly;
  state.counters["cpu_of_bare"] = cpuWithOthers / cpuBare;
  state.counters["one_thread_ms"] = bareOneThread / double(state.iterations()) * 1e3;
  state.counters["x_one_thread"] = bareOnly / bareOneThread;
  state.counters["read_ms"] = reads / double(state.iterations()) * 1e3;
}
BENCHMARK_CAPTURE(BM_BuildPlan, allOn, vorn::InstallOptions::allOn())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_BuildPlan, allOff, vorn::InstallOptions{})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
