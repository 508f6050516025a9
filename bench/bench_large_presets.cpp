// The install plan on a mod whose four bridge presets a tool grew to tens of
// MB each (VORN_BENCH_BRIDGE_MB each, 43 by default), beside RapidJSON reading
// and writing the same preset bytes, in the same iteration and on as many
// cores: plan_MB_s and rapidjson_MB_s are the preset bytes over each one's
// time, of_rapidjson the first over the second (0.5 or more is the goal) and
// cpu_of_rapidjson the same in processor time, which other work on the
// machine moves far less.
// The peaks of memory come from a child process forked once before the timed
// loop, which plans and then installs into a copy of the folder: what it held
// at its highest beyond what it had when it began (peak_memory.h), per MB the
// install affects (plan_peak_MB_per_MB after the plan, install_peak_MB_per_MB
// after both; 3 or less is the goal). The plan sets aside every file it will
// write (written_MB, in the writer's layout) in the temporary folder, which
// is no part of the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "core/payload/contract.h"
#include "core/payload/source_check.h"
#include "core/plan/plan.h"
#include "core/transaction/install_transaction.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "peak_memory.h"
#include "platform/thread.h"
#include "player_target.h"

namespace {
namespace path = platform::path;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::size_t bridgeBytes() {
  const auto mb = platform::getEnv("VORN_BENCH_BRIDGE_MB");
  const long value = mb ? std::atol(mb->c_str()) : 0;
  return std::size_t(value > 0 ? value : 43) * 1'000'000;
}

struct Peaks {
  double affectedMB = 0, writtenMB = 0, planMB = 0, installMB = 0;
  bool ok = false;
};

struct Scene {
  std::string root, source, target, installTarget, store;
  std::vector<std::string> presets;  // the bytes of each contract preset
  std::size_t presetBytes = 0;
  Peaks peaks;

  Scene() {
    root = benchFolder("vorn_bench_large");
    source = path::join(root, "exe/data");
    store = path::join(root, "exe");
    target = path::join(root, "Mod.mpq/data");
    installTarget = path::join(root, "Copy.mpq/data");
    std::vector<std::unique_ptr<FreshChild<Peaks>>> fresh;
    for (int run = 0; run < kPeakRuns; ++run) fresh.push_back(freshPlanAndInstall());
    if (writePayload(root) != source) die(source, vorn::Error{"the payload went elsewhere"});
    if (auto written = writeLargePresetTarget(target, bridgeBytes(), 11); !written) die(target, written.error());
    peaks = measurePeaks(fresh);
    for (const vorn::contractEntry& row : vorn::sharedJSONContract) {
      auto bytes = platform::readFile(path::joinRel(target, row.Path));
      if (!bytes) die(std::string(row.Path), bytes.error());
      presetBytes += bytes->size();
      presets.push_back(std::move(*bytes));
    }
  }
  ~Scene() { removeTree(root); }

  // The source check, the plan and the install of a fresh copy, in a child
  // forked before anything was built (peak_memory.h).
  std::unique_ptr<FreshChild<Peaks>> freshPlanAndInstall() const {
    return std::make_unique<FreshChild<Peaks>>([source = source, target = installTarget, store = store] {
      Peaks p;
      const auto start = startPeakMeasure();
      if (!start) return p;
      auto checked = vorn::SourceCheck(source);
      auto planned = vorn::BuildInstallPlan(source, target, vorn::InstallOptions::allOn());
      if (checked && planned.plan) {
        p.planMB = peakSinceStartMB(*start);
        std::size_t affected = 0;
        for (const auto& [rel, entry] : planned.plan->Before) affected += std::size_t(entry.Size);
        p.affectedMB = double(affected) / 1e6;
        for (const vorn::PlannedWrite& w : planned.plan->Writes) p.writtenMB += double(w.Data.size()) / 1e6;
        vorn::performInstall(*planned.plan, checked->fingerprint, {source, store},
                             [&](vorn::InstallResult r) { p.ok = r.ok; });
        p.installMB = peakSinceStartMB(*start);
      }
      return p;
    });
  }

  // The run of the median install peak, each into a fresh copy.
  Peaks measurePeaks(std::vector<std::unique_ptr<FreshChild<Peaks>>>& fresh) const {
    std::vector<Peaks> runs;
    for (auto& child : fresh) {
      copyTree(target, installTarget);
      auto peaks = child->run();
      removeTree(installTarget);
      removeTree(path::join(store, "backups"));
      if (!peaks || !peaks->ok) return {};
      runs.push_back(*peaks);
    }
    std::ranges::sort(runs, {}, &Peaks::installMB);
    return runs[runs.size() / 2];
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

// RapidJSON's DOM with numbers as text, written back with its pretty writer
// at two spaces, each preset whole, largest first on every core.
bool rapidJSONParseAndWrite(const std::vector<std::string>& presets) {
  std::vector<std::size_t> order(presets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return presets[a].size() > presets[b].size(); });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  platform::runSideBySide(platform::processorCount() - 1, [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const std::string& bytes = presets[order[k]];
      rapidjson::Document d;
      d.Parse<rapidjson::kParseNumbersAsStringsFlag>(bytes.data(), bytes.size());
      if (d.HasParseError()) ok = false;
      rapidjson::StringBuffer buffer;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent(' ', 2);
      d.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
  });
  return ok;
}

void BM_LargePresetPlan(benchmark::State& state) {
  Scene& s = scene();
  if (!s.peaks.ok) {
    state.SkipWithError("the measured plan and install failed");
    return;
  }
  double plan = 0, library = 0, cpuPlan = 0, cpuLibrary = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    auto planned = vorn::BuildInstallPlan(s.source, s.target, vorn::InstallOptions::allOn());
    const double took = seconds(std::chrono::steady_clock::now() - t0);
    cpuPlan += double(std::clock() - c0) / CLOCKS_PER_SEC;
    if (!planned.plan) {
      state.SkipWithError("planning failed");
      return;
    }
    planned = {};
    t0 = std::chrono::steady_clock::now();
    c0 = std::clock();
    if (!rapidJSONParseAndWrite(s.presets)) {
      state.SkipWithError("RapidJSON refused a preset");
      return;
    }
    library += seconds(std::chrono::steady_clock::now() - t0);
    cpuLibrary += double(std::clock() - c0) / CLOCKS_PER_SEC;
    state.SetIterationTime(took);
    plan += took;
  }
  const double mb = double(s.presetBytes) / 1e6, n = double(state.iterations());
  state.counters["preset_MB"] = mb;
  state.counters["plan_MB_s"] = mb * n / plan;
  state.counters["rapidjson_MB_s"] = mb * n / library;
  state.counters["of_rapidjson"] = library / plan;
  state.counters["cpu_of_rapidjson"] = cpuLibrary / cpuPlan;
  state.counters["affected_MB"] = s.peaks.affectedMB;
  state.counters["written_MB"] = s.peaks.writtenMB;
  state.counters["plan_peak_MB_per_MB"] = s.peaks.planMB / s.peaks.affectedMB;
  state.counters["install_peak_MB_per_MB"] = s.peaks.installMB / s.peaks.affectedMB;
}
BENCHMARK(BM_LargePresetPlan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
