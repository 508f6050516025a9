/*
 * Generates the folders on disk that benchmarks run against: a player's mod data folder, larger or
 * more crowded variants, and a payload source. The target writers turn a seed into file contents,
 * one seed per file, and pass them to put, which writes the file and adds its size to a running
 * total; the first error stops them and goes back to the caller. The helpers that build the
 * payload and copy trees end the process through die instead. writeLargePresetTarget starts from a
 * finished writePlayerTarget folder and replaces files in it.
 */
#include "player_target.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.h"
#include "core/payload/contract.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace {
namespace path = platform::path;

constexpr std::size_t kTextureBytes = 1'400'000;
constexpr std::size_t kParticleBytes = 27'000;
constexpr std::size_t kBridgePrefabBytes = 3'400;
constexpr double kSmallestPreset = 200'000, kLargestPreset = 4'000'000;

// A 64-bit linear congruential generator that relies on unsigned wrap-around; the same seed gives
// the same sequence on every machine.
struct Rng {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the top 31 are used. The
    // result lies in 0 to n - 1, and n must not be 0.
    return uint32_t(state >> 33) % n;
  }
};

// total grows only after a successful write, so a failed file is not counted.
vorn::Status put(std::string_view root, std::string_view rel, const std::string& bytes,
                 std::size_t& total) {
  const std::string full = path::joinRel(root, rel);
  if (auto ok = platform::createDirectories(path::dir(full)); !ok) return ok;
  if (auto ok = platform::writeFile(full, bytes); !ok) return ok;
  total += bytes.size();
  return {};
}

}  // namespace

vorn::Result<std::size_t> writeArrowArt(std::string_view dataRoot, uint32_t seed) {
  std::size_t total = 0;
  for (std::string_view rel : vorn::ownedArrowAssets) {
    const std::size_t size = rel.ends_with(".texture") ? kTextureBytes : kParticleBytes;
    if (auto ok = put(dataRoot, rel, generateAssetBytes(size, seed++), total); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return total;
}

vorn::Result<std::size_t> writePlayerTarget(std::string_view dataRoot, uint32_t seed) {
  Rng rng{0xD1B54A32D192ED03ull ^ seed};
  // The presets other than the bridges get sizes in even steps on a log
  // scale from the smallest to the largest, dealt out in a seeded order, so
  // that both ends of the range are always present.
  std::vector<std::size_t> spread;
  const auto others = std::ranges::count_if(vorn::sharedJSONContract,
                                            [](const auto& row) { return row.Kind != "bridge"; });
  for (std::ptrdiff_t i = 0; i < others; ++i) {
    // step runs from 0 to 1, which needs at least two such presets. With three, the sizes would be
    // 200,000, about 894,000 and 4,000,000.
    const double step = double(i) / double(others - 1);
    spread.push_back(std::size_t(kSmallestPreset * std::pow(kLargestPreset / kSmallestPreset, step)));
  }
  // Fisher-Yates shuffle: position i - 1 swaps with a random one from 0 to i - 1, itself included.
  for (std::size_t i = spread.size(); i > 1; --i) std::swap(spread[i - 1], spread[rng.below(uint32_t(i))]);

  std::size_t total = 0;
  for (const vorn::contractEntry& row : vorn::sharedJSONContract) {
    PresetShape shape{.entities = 200 + rng.below(300), .singleLine = true};
    if (row.Kind == "bridge") {
      shape.bytes = 600'000 + rng.below(100'000);
    } else {
      // Takes one size per preset that is not a bridge; the count above uses the same test on
      // Kind, so spread runs out exactly at the last one.
      shape.bytes = spread.back();
      spread.pop_back();
    }
    if (auto ok = put(dataRoot, row.Path, generatePresetDocument(shape, seed++), total); !ok) {
      return std::unexpected(ok.error());
    }
  }
  for (std::string_view rel : vorn::ownedBridgeFiles) {
    const PresetShape prefab{.bytes = kBridgePrefabBytes, .entities = 2, .singleLine = true};
    if (auto ok = put(dataRoot, rel, generatePresetDocument(prefab, seed++), total); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // seed has moved past the files above, so the art gets seeds of its own.
  auto art = writeArrowArt(dataRoot, seed);
  if (!art) return std::unexpected(art.error());
  return total + *art;
}

vorn::Result<std::size_t> writeLargePresetTarget(std::string_view dataRoot, std::size_t bridgeBytes,
                                                 uint32_t seed) {
  auto player = writePlayerTarget(dataRoot, seed);
  if (!player) return player;
  std::size_t total = *player;
  for (const vorn::contractEntry& row : vorn::sharedJSONContract) {
    if (row.Kind != "bridge") continue;
    const std::string full = path::joinRel(dataRoot, row.Path);
    auto before = platform::stat(full);
    if (!before) return std::unexpected(before.error());
    // The old bridge's size comes off before put adds the new one, so each bridge counts once.
    total -= std::size_t(before->size);
    // One at a time: the set-up itself should hold little memory, since the
    // benchmark measures the peak of what runs after it.
    const std::string bytes = generatePresetDocument(PresetShape{.bytes = bridgeBytes, .singleLine = true}, seed++);
    if (auto ok = put(dataRoot, row.Path, bytes, total); !ok) return std::unexpected(ok.error());
  }
  return total;
}

vorn::Result<std::size_t> writeOtherPresets(std::string_view dataRoot, uint32_t count,
                                            uint32_t seed) {
  constexpr double kSmallest = 2'000, kLargest = 64'000;
  std::size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A single preset gets the smallest size; without the test the division would be 0 / 0.
    const double step = count > 1 ? double(i) / double(count - 1) : 0.0;
    const PresetShape shape{.bytes = std::size_t(kSmallest * std::pow(kLargest / kSmallest, step))};
    // Spreads the files over at most 40 folders while i keeps the names unique: 43 gives
    // area3/preset_43.json.
    const std::string rel = "hd/env/preset/othermod/area" + std::to_string(i % 40) + "/preset_" +
                            std::to_string(i) + ".json";
    if (auto ok = put(dataRoot, rel, generatePresetDocument(shape, seed++), total); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return total;
}

std::string benchFolder(std::string_view name) {
  const std::string tmp = platform::getEnv("TMPDIR").value_or("/tmp");
  return path::join(tmp, std::string(name) + "_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

std::string writePayload(const std::string& root) {
  auto repo = platform::getEnv("VORN_REPO");
  const std::string source = path::join(root, "exe/data");
  copyTree(path::join(repo ? *repo : ".", "data"), source);
  // Comes after the copy so that generated art replaces any files of the same name.
  if (auto art = writeArrowArt(source, 101); !art) die(source, art.error());
  return source;
}

[[noreturn]] void die(const std::string& what, const vorn::Error& e) {
  std::fprintf(stderr, "bench: %s: %s\n", what.c_str(), e.message.c_str());
  std::exit(1);
}

void removeTree(const std::string& p) {
  if (auto entries = platform::listDir(p)) {
    for (const platform::DirEntry& e : *entries) {
      const std::string child = platform::path::join(p, e.name);
      if (e.isDir && !e.isLink) removeTree(child);
      else (void)platform::removeFile(child);
    }
  }
  (void)platform::removeFile(p);
}

// Merges into an existing folder: files there that from lacks are left alone. The first failure
// ends the process.
void copyTree(const std::string& from, const std::string& to) {
  auto entries = platform::listDir(from);
  if (!entries) die(from, entries.error());
  if (auto ok = platform::createDirectories(to); !ok) die(to, ok.error());
  for (const platform::DirEntry& e : *entries) {
    const std::string a = platform::path::join(from, e.name), b = platform::path::join(to, e.name);
    if (e.isDir) {
      copyTree(a, b);
    } else if (auto ok = platform::copyFileFlushed(a, b); !ok) {
      die(a, ok.error());
    }
  }
}
