// status on a player's mod folder (the plan benchmark's target) against the
// plan it stands beside: of_plan is the time of InspectTarget over the time
// of BuildInstallPlan with every switch on, both on the same folder in the
// same iteration (a plan before and one after status). status reads each
// preset once for the family's marks, plans once and compares the digests
// of the plan's writes with its snapshots, so of_plan stays a little over 1
// (1.05 to 1.1 on a shared two-core machine); the plan verb spends about as
// much again checking the source a second time, which status does not.
//   installed: every area installed by this payload (nothing to change)
//   updated:   then an update of the base mod put two presets back
//   fresh:     the player's folder before an install: the river's prefabs
//              and older arrow art, no preset of the family
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/plan/inspect.h"
#include "core/plan/plan.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "player_target.h"

namespace {
namespace path = platform::path;

enum class Shape { Installed, Updated, Fresh };

struct Scene {
  std::string root, source, target;
  explicit Scene(Shape shape) {
    root = benchFolder("vorn_bench_status");
    source = writePayload(root);
    target = path::join(root, "Mod.mpq/data");
    if (auto player = writePlayerTarget(target, 11); !player) die(target, player.error());
    if (shape == Shape::Fresh) return;
    const std::string fresh0 = read(vorn::sharedJSONContract[0].Path);
    const std::string fresh4 = read(vorn::sharedJSONContract[4].Path);
    auto planned = vorn::BuildInstallPlan(source, target, vorn::InstallOptions::allOn());
    if (!planned.plan) die(target, planned.plan.error());
    for (const auto& w : planned.plan->Writes) {
      auto bytes = w.Data.read();
      if (!bytes) die(w.Rel, bytes.error());
      write(w.Rel, *bytes);
    }
    if (shape == Shape::Updated) {
      write(vorn::sharedJSONContract[0].Path, fresh0);
      write(vorn::sharedJSONContract[4].Path, fresh4);
    }
  }
  ~Scene() { removeTree(root); }
  std::string read(std::string_view rel) {
    auto bytes = platform::readFile(path::joinRel(target, rel));
    if (!bytes) die(std::string(rel), bytes.error());
    return *bytes;
  }
  void write(std::string_view rel, std::string_view bytes) {
    if (auto ok = platform::writeFile(path::joinRel(target, rel), bytes); !ok) die(std::string(rel), ok.error());
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Status(benchmark::State& state, Shape shape) {
  Scene s(shape);
  double statusTime = 0, planTime = 0;
  std::size_t changes = 0;
  auto timedPlan = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto planned = vorn::BuildInstallPlan(s.source, s.target, vorn::InstallOptions::allOn());
    return planned.plan ? seconds(std::chrono::steady_clock::now() - t0) : -1.0;
  };
  for (auto _ : state) {
    // A plan before and after, so that the machine's other work weighs on
    // both sides alike.
    const double before = timedPlan();
    const auto t0 = std::chrono::steady_clock::now();
    auto view = vorn::InspectTarget(s.source, s.target);
    const double took = seconds(std::chrono::steady_clock::now() - t0);
    const double after = timedPlan();
    if (!view || before < 0 || after < 0) {
      state.SkipWithError("status or plan failed");
      return;
    }
    changes = view->Changes.size();
    statusTime += took;
    planTime += (before + after) / 2;
    state.SetIterationTime(took);
  }
  state.counters["changes"] = double(changes);
  state.counters["plan_ms"] = planTime / double(state.iterations()) * 1e3;
  state.counters["of_plan"] = statusTime / planTime;
}
BENCHMARK_CAPTURE(BM_Status, installed, Shape::Installed)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_Status, updated, Shape::Updated)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_Status, fresh, Shape::Fresh)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
