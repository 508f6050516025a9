// The backup store over a player's season: 20 installs into the player-sized
// mod folder through `vorn-arrow install --prune` (the program's own verb,
// run in this process, so the prune is exactly the one players get), each
// with other areas off than the install before, so that every install changes
// the mod and makes a backup of its own. Row N is the store after install N:
// backups and store_MB as `vorn-arrow backups` sums them, removed the backups
// that install's prune took and kept_old those older than the newest 5 that
// it kept, each for the mod's own version of some file. The time is install
// N with its prune, which lists and verifies the whole store: bounded, it
// stays flat.
//   rotating: every area on, then each install with the next area off, so
//             that each area is off once in every five installs: the newest
//             record of every preset as the mod had it stays among the
//             newest 5, and the first backup (the arrow art the mod had) is
//             the one older backup kept, 6 in all
//   one_off:  the river off once (install 2), then the catacombs off and on
//             in turn: the backup made after the river was off stays the
//             newest record of the river's presets and of the bridge
//             prefabs' absence, so two older backups are kept, 7 in all
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/arguments.h"
#include "cli/store.h"
#include "cli/verbs.h"
#include "core/json/json.h"
#include "core/transaction/backup_store.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "player_target.h"

namespace {
namespace path = platform::path;
using vorn::cli::kAreas;

constexpr int kInstalls = 20;

// The areas off at install n (1 to kInstalls).
using Season = std::vector<std::string_view> (*)(int n);

std::vector<std::string_view> rotating(int n) {
  if (n == 1) return {};
  return {kAreas[std::size_t(n - 2) % kAreas.size()].name};
}

std::vector<std::string_view> oneOff(int n) {
  if (n == 1) return {};
  if (n == 2) return {"act4-river"};
  if (n % 2 == 1) return {"act1-catacombs"};
  return {};
}

struct Scene {
  std::string root, program, store, target;
  int installed = 0;

  Scene() {
    root = benchFolder("vorn_bench_store");
    (void)writePayload(root);
    program = path::join(root, "exe");
    store = path::join(root, "store");
    target = path::join(root, "Mod/Mod.mpq/data");
    if (auto written = writePlayerTarget(target, 11); !written) die(target, written.error());
  }
  ~Scene() { removeTree(root); }

  // The next install of the season, with its prune: its --json result, and
  // in took the seconds it ran.
  vorn::Result<vorn::Value> install(Season season, double& took) {
    std::vector<std::string> args{"install", target, "--yes", "--prune", "--json"};
    for (std::string_view area : season(++installed)) args.insert(args.end(), {"--off", std::string(area)});
    std::string out, err;
    int exit = vorn::cli::kExitBusy;
    // A program named D2R.exe anywhere on the machine (the game, or another
    // engineer's test of its refusal) refuses the install, changing
    // nothing: try again, as a player would, and time the install that ran.
    for (int attempt = 0; exit == vorn::cli::kExitBusy && attempt < 60; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      out.clear(), err.clear();
      vorn::cli::Console console;
      console.out = [&](std::string_view t) { out += t; };
      console.err = [&](std::string_view t) { err += t; };
      const auto t0 = std::chrono::steady_clock::now();
      exit = vorn::cli::runProgram(args, program, console, store);
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    auto result = vorn::parseJSONC(out);
    // An install that changed nothing would make no backup of a new state;
    // a prune that failed leaves the install done and says so in "prune".
    if (exit != vorn::cli::kExitDone || !result || !vorn::member(*result, "changed").boolValue() ||
        vorn::strOf(vorn::member(vorn::member(*result, "prune"), "result")) != "done") {
      return vorn::fail("install " + std::to_string(installed) + " (exit " + std::to_string(exit) +
                        ") failed, changed nothing or did not prune: " + out + err);
    }
    return result;
  }
};

void BM_InstallWithPrune(benchmark::State& state, Season season, Scene& (*which)()) {
  Scene& s = which();
  const int n = int(state.range(0));
  // The rows carry one store from install to install: a row run alone
  // installs the ones before it first, untimed.
  double took = 0;
  while (s.installed < n - 1) {
    if (auto done = s.install(season, took); !done) die("season", done.error());
  }
  if (s.installed != n - 1) {
    state.SkipWithError("the rows of a season run once, in order");
    return;
  }
  vorn::Value result;
  for (auto _ : state) {
    auto done = s.install(season, took);
    state.SetIterationTime(took);
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    result = std::move(*done);
  }
  // The prune's decisions, newest first: one target, no journal and no
  // unusable backup, so what it kept beyond the newest N it kept for the
  // mod's own files.
  const vorn::Value& pruned = vorn::member(result, "prune");
  const std::size_t keep = std::size_t(vorn::int64Of(vorn::member(pruned, "keep")));
  int removed = 0, keptOld = 0;
  const vorn::Array* decided = vorn::asArray(vorn::member(pruned, "backups"));
  for (std::size_t i = 0; decided && i < decided->size(); ++i) {
    const bool gone = vorn::member((*decided)[i], "removed").boolValue();
    removed += gone;
    keptOld += i >= keep && !gone;
  }
  auto listed = vorn::ListBackups(s.store);
  if (!listed) {
    state.SkipWithError(listed.error().message.c_str());
    return;
  }
  int64_t bytes = 0;
  for (const vorn::BackupInfo& b : *listed) bytes += vorn::cli::backupBytes(b);
  state.counters["backups"] = double(listed->size());
  state.counters["store_MB"] = double(bytes) / 1e6;
  state.counters["removed"] = removed;
  state.counters["kept_old"] = keptOld;
}

Scene& rotatingScene() {
  static Scene s;
  return s;
}
Scene& oneOffScene() {
  static Scene s;
  return s;
}

BENCHMARK_CAPTURE(BM_InstallWithPrune, rotating, &rotating, &rotatingScene)
    ->DenseRange(1, kInstalls)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_InstallWithPrune, one_off, &oneOff, &oneOffScene)
    ->DenseRange(1, kInstalls)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
