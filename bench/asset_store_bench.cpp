// get_asset of a large JavaScript bundle (decompressed afresh on every call) against a plain copy
// of the same decoded bytes, the least any store that hands out owned bytes must pay.
#include <benchmark/benchmark.h>

#include "app_context/asset_compression.h"
#include "app_context/asset_store.h"

#include <array>
#include <cstdio>
#include <map>
#include <cstdint>
#include <string>

namespace {

// About 2 MB of minified-looking modules: common idioms around short mangled names, numbers and
// UI strings, so that it compresses about as well as a real bundle does (roughly four to one).
std::string make_bundle(std::size_t target) {
  constexpr std::array<const char*, 16> words{
      "render", "state", "props", "useEffect", "children", "dispatch", "value", "options",
      "fetchJson", "element", "listener", "timeout", "payload", "response", "config", "session"};
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  auto mangled = [&] {
    std::string name;
    for (auto n = 1 + next() % 3; n > 0; --n) name.push_back(static_cast<char>('a' + next() % 26));
    if (next() % 2) name.push_back(static_cast<char>('A' + next() % 26));
    return name;
  };
  auto text = [&] {
    std::string words_out;
    for (auto n = 2 + next() % 6; n > 0; --n) {
      for (auto len = 2 + next() % 8; len > 0; --len)
        words_out.push_back(static_cast<char>('a' + next() % 26));
      words_out.push_back(' ');
    }
    return words_out;
  };
  std::string js = "\"use strict\";";
  while (js.size() < target) {
    auto f = mangled(), e = mangled(), t = mangled(), n = mangled();
    std::string a = words[next() % words.size()], b = words[next() % words.size()];
    js += "function " + f + "(" + e + "," + t + "){const " + n + "=" + e + "." + b + "??" +
          std::to_string(next() % 100000) + ";if(!" + t + "||" + t + "." + a + "===void 0)return " +
          n + ";";
    js += "return " + t + "." + b + ".map(r=>({id:\"" + std::to_string(next()) + "\",label:\"" +
          text() + "\",n:" + n + "+" + std::to_string(next() % 997) + "}))}\n";
  }
  return js;
}

struct Fixture {
  Fixture()
      : bundle(make_bundle(2 * 1024 * 1024)),
        stored(pellum::compress_asset("/assets/index-3f9a1c2e.js", bundle)) {
    entry = {"/assets/index-3f9a1c2e.js", stored, {}};
    table = {std::span(&entry, 1), {}, seeds, slots};
  }
  std::string bundle;
  std::string stored;
  pellum::AssetEntry entry;
  // One key: one bucket, and both slots lead to it (the lookup compares the key anyway).
  std::array<std::uint32_t, 1> seeds{1};
  std::array<std::int32_t, 2> slots{0, 0};
  pellum::AssetTable table;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_GetAssetLargeBundle(benchmark::State& state) {
  pellum::AssetStore store(fixture().table);
  for (auto _ : state) {
    auto bytes = store.get_asset("/assets/index-3f9a1c2e.js");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture().bundle.size()));
  state.counters["decoded_bytes"] = static_cast<double>(fixture().bundle.size());
  state.counters["stored_bytes"] = static_cast<double>(fixture().stored.size());
}
BENCHMARK(BM_GetAssetLargeBundle)->Unit(benchmark::kMillisecond);

void BM_CopyDecodedBundle(benchmark::State& state) {
  const auto& bundle = fixture().bundle;
  for (auto _ : state) {
    std::string copy = bundle;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bundle.size()));
}
BENCHMARK(BM_CopyDecodedBundle)->Unit(benchmark::kMillisecond);

void BM_GetAssetMiss(benchmark::State& state) {
  pellum::AssetStore store(fixture().table);
  for (auto _ : state) {
    auto bytes = store.get_asset("/assets/index-3f9a1c2f.js");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GetAssetMiss);

// The console's table, and the time of every run by name for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto asset = reporter.seconds.find("BM_GetAssetLargeBundle");
  auto copy = reporter.seconds.find("BM_CopyDecodedBundle");
  if (asset != reporter.seconds.end() && copy != reporter.seconds.end() && copy->second > 0)
    std::printf("get_asset/copy of the decoded bundle: time %.2fx\n", asset->second / copy->second);
  return 0;
}
