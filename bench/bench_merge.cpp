// Smart merge and smart disable of the sample payload into an ~8 MB target,
// beside a plain parse + write of the same target: the merge itself should
// cost little beyond reading and writing the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_data.h"
#include "core/json/json.h"
#include "core/payload/merge.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace {

using namespace vorn;

constexpr std::size_t kTargetBytes = 8u << 20;

const contractEntry& benchRow() { return sharedJSONContract[0]; }  // a prepend glow row

[[noreturn]] void die(const char* what, const Error& e) {
  std::fprintf(stderr, "bench_merge: %s: %s\n", what, e.message.c_str());
  std::exit(1);
}

std::string payloadBytes() {
  auto repo = platform::getEnv("VORN_REPO");
  std::string path = platform::path::joinRel(repo ? *repo : ".", "data/" + std::string(benchRow().Path));
  auto bytes = platform::readFile(path);
  if (!bytes) die("sample payload (set VORN_REPO to the checkout)", bytes.error());
  return *bytes;
}

Value arrow(int64_t id) {
  auto v = parseJSONC(R"({"type": "Entity", "name": "droplight", "id": )" + std::to_string(id) +
                      R"(, "components": [
      {"type": "TransformDefinitionComponent", "name": "component_transform1",
       "position": {"x": 12.5, "y": -0.0, "z": 3.2E-05}},
      {"type": "VfxDefinitionComponent", "name": "entity_vfx_filename1",
       "filename": "data/hd/vfx/vorn/arrow/arrow_up.particles", "hardKillOnDestroy": false}]})");
  if (!v) die("arrow entity", v.error());
  return std::move(*v);
}

// The generated document with an older install of the family in the middle
// of its entity list, the case a real upgrade meets.
std::string withFamily(std::size_t generatedBytes) {
  auto root = parseJSONC(generatePresetDocument(generatedBytes, 7));
  if (!root) die("generated target", root.error());
  Object* object = asObject(*root);
  if (!object) die("generated target", Error{"root is not an object"});
  Value* list = object->find("entities");
  if (!list || !asArray(*list)) list = &object->set("entities", Value::makeArray());
  Array& entities = *asArray(*list);
  Array withFamily;
  withFamily.reserve(entities.size() + 2);
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (i == entities.size() / 2) {
      for (int64_t id : benchRow().OwnedIDs) withFamily.push_back(arrow(id));
    }
    withFamily.push_back(std::move(entities[i]));
  }
  entities = std::move(withFamily);
  auto text = marshalJSON(*root);
  if (!text) die("generated target", text.error());
  return *text;
}

// Written in document form the generated text shrinks; size it so that the
// file the merge reads is ~8 MB.
std::string targetBytes() {
  std::string first = withFamily(kTargetBytes);
  if (first.size() >= kTargetBytes) return first;
  return withFamily(static_cast<std::size_t>(static_cast<double>(kTargetBytes) * kTargetBytes / first.size()));
}

struct Inputs {
  std::string payload = payloadBytes();
  std::string target = targetBytes();
  std::string merged;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs in;
    auto merged = smartMergeJSON(in.target, in.payload, benchRow());
    if (!merged) die("merge", merged.error());
    in.merged = std::move(*merged);
    return in;
  }();
  return in;
}

void BM_ParseAndWrite(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto root = parseJSONC(in.target);
    auto text = marshalJSON(*root);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.target.size()));
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);

void BM_SmartMerge(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto out = smartMergeJSON(in.target, in.payload, benchRow());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.target.size()));
  state.counters["target_MB"] = static_cast<double>(in.target.size()) / (1 << 20);
}
BENCHMARK(BM_SmartMerge)->Unit(benchmark::kMillisecond);

void BM_SmartDisable(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto out = smartDisableJSON(in.merged, benchRow());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.merged.size()));
}
BENCHMARK(BM_SmartDisable)->Unit(benchmark::kMillisecond);

// A file without the family's entities: the disable must stop after parsing.
void BM_SmartDisableNothingToRemove(benchmark::State& state) {
  const Inputs& in = inputs();
  auto clean = smartDisableJSON(in.target, benchRow());
  if (!clean) die("disable", clean.error());
  for (auto _ : state) {
    auto out = smartDisableJSON(clean->data, benchRow());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * clean->data.size()));
}
BENCHMARK(BM_SmartDisableNothingToRemove)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
