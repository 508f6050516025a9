// Reading and writing an ~8 MB preset document, beside two baselines on the
// same bytes: RapidJSON's own DOM (numbers as strings) with its pretty writer,
// and SHA-256, the floor of anything that touches every byte.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench_data.h"
#include "core/json/json.h"

// The same configuration as the reader under test.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace {

constexpr std::size_t kDocumentBytes = 8u << 20;

const std::string& document() {
  static const std::string doc = generatePresetDocument(kDocumentBytes, 1);
  return doc;
}

void mustSucceed(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_json: %s failed\n", what);
    std::exit(1);
  }
}

void BM_ParseAndWrite(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto value = vorn::parseJSONC(doc);
    mustSucceed(value.has_value(), "parseJSONC");
    auto out = vorn::marshalJSON(*value);
    mustSucceed(out.has_value(), "marshalJSON");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);

// The same document as a mod author leaves it: a comment makes the reader
// take its comment-stripping walk instead of a plain copy.
void BM_ParseAndWriteCommented(benchmark::State& state) {
  static const std::string doc = "// edited by hand\n" + document();
  for (auto _ : state) {
    auto value = vorn::parseJSONC(doc);
    mustSucceed(value.has_value(), "parseJSONC");
    auto out = vorn::marshalJSON(*value);
    mustSucceed(out.has_value(), "marshalJSON");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseAndWriteCommented)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto value = vorn::parseJSONC(doc);
    mustSucceed(value.has_value(), "parseJSONC");
    benchmark::DoNotOptimize(value->kind());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  const std::string& doc = document();
  auto value = vorn::parseJSONC(doc);
  mustSucceed(value.has_value(), "parseJSONC");
  for (auto _ : state) {
    auto out = vorn::marshalJSON(*value);
    mustSucceed(out.has_value(), "marshalJSON");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

void BM_StripOnly(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto out = vorn::stripJSONC(doc);
    mustSucceed(out.has_value(), "stripJSONC");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_StripOnly)->Unit(benchmark::kMillisecond);

// Baseline: the parse + write that the reader and writer above are held to.
void BM_RapidJSONDocumentAndPrettyWriter(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNumbersAsStringsFlag>(doc.data(), doc.size());
    mustSucceed(!d.HasParseError(), "RapidJSON parse");
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    d.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RapidJSONDocumentAndPrettyWriter)->Unit(benchmark::kMillisecond);

void BM_RapidJSONDocumentParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNumbersAsStringsFlag>(doc.data(), doc.size());
    mustSucceed(!d.HasParseError(), "RapidJSON parse");
    benchmark::DoNotOptimize(d.IsObject());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RapidJSONDocumentParse)->Unit(benchmark::kMillisecond);

void BM_SHA256(benchmark::State& state) {
  const std::string& doc = document();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    mustSucceed(EVP_Digest(doc.data(), doc.size(), digest, &size, EVP_sha256(), nullptr) == 1,
                "SHA-256");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_SHA256)->Unit(benchmark::kMillisecond);

}  // namespace

// glibc gives blocks of a few megabytes back to the system when they are
// freed, so each iteration would fault its buffers in afresh, and how often
// that happens depends on what the benchmarks before it left on the heap
// (a baseline run alone measured a third of its speed in a full run). Keeping
// freed memory in the process makes every benchmark measure its own work
// whatever the order. VORN_BENCH_FRESH_MEMORY=1 keeps glibc's defaults.
int main(int argc, char** argv) {
  const char* fresh = std::getenv("VORN_BENCH_FRESH_MEMORY");
  if (!fresh || std::string_view(fresh) != "1") {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
