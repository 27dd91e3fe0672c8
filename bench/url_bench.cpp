// URL parser throughput on a few thousand realistic addresses (absolute and relative), and on
// long inputs of growing size to show that time stays linear in the length (bytes per second
// should hold steady from 1 KiB to 1 MiB).
#include <benchmark/benchmark.h>

#include "support/form_urlencoded.h"
#include "support/url.h"

#include <random>
#include <string>
#include <vector>

namespace {

using pellum::url::parse;

std::vector<std::string> realistic_urls(std::size_t count) {
  const std::vector<std::string> origins = {
      "https://example.com",          "https://www.example.org",      "http://localhost:5173",
      "http://127.0.0.1:8080",        "http://[::1]:3000",            "https://api.github.com",
      "https://docs.example.co.uk",   "https://b\u00fccher.de",        "https://user:pass@secure.example.net:8443",
      "HTTPS://MixedCase.Example.COM", "https://xn--bcher-kva.de",     "ftp://files.example.com",
      "https://sub.sub2.sub3.example.io", "wss://relay.example.com",  "http://192.168.1.10",
  };
  const std::vector<std::string> paths = {
      "",          "/",         "/index.html",          "/a/b/c",         "/search",
      "/docs/guide/getting-started", "/api/v1/users/42", "/path with spaces/file.txt",
      "/./a/../b", "/%7Euser/",  "/caf\u00e9/menu",    "/assets/app.9f8e7d.js",
  };
  const std::vector<std::string> queries = {
      "", "?q=url+parser", "?utm_source=news&utm_medium=email&utm_campaign=spring",
      "?callback=http%3A%2F%2F127.0.0.1%3A54321%2Fcallback", "?a=1&b=2&c=3", "?redirect=/home?x=1",
  };
  const std::vector<std::string> fragments = {"", "", "#top", "#section-2", "#/quick"};
  std::mt19937 rng(42);
  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    urls.push_back(origins[rng() % origins.size()] + paths[rng() % paths.size()] +
                   queries[rng() % queries.size()] + fragments[rng() % fragments.size()]);
  return urls;
}

std::vector<std::string> relative_references(std::size_t count) {
  const std::vector<std::string> refs = {
      "g", "./g", "../g", "../../x/y?z", "/abs/path", "//other.example/p", "?only=query", "#frag",
      "img/logo.png", "../../../../up", "a/./b/../c/", "%2e%2e/dots",
  };
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(refs[rng() % refs.size()]);
  return out;
}

constexpr std::size_t kUrlsPerRun = 4000;

void BM_ParseAbsolute(benchmark::State& state) {
  const auto urls = realistic_urls(kUrlsPerRun);
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto url = parse(u);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseAbsolute)->Unit(benchmark::kMillisecond);

void BM_ParseRelative(benchmark::State& state) {
  auto base = parse("https://www.example.com/docs/guide/chapter/page.html?x=1#y");
  const auto refs = relative_references(kUrlsPerRun);
  for (auto _ : state) {
    for (const auto& r : refs) {
      auto url = parse(r, &*base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size()));
}
BENCHMARK(BM_ParseRelative)->Unit(benchmark::kMillisecond);

// Long inputs of several shapes; the argument is the input length in bytes.
void BM_LongPath(benchmark::State& state) {
  std::string input = "https://example.com/";
  while (input.size() < static_cast<std::size_t>(state.range(0))) input += "seg/../%41b c/./";
  for (auto _ : state) benchmark::DoNotOptimize(parse(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LongPath)->Range(1 << 10, 1 << 20);

void BM_LongUserinfo(benchmark::State& state) {
  std::string input = "https://" + std::string(static_cast<std::size_t>(state.range(0)), '@') + "h/";
  for (auto _ : state) benchmark::DoNotOptimize(parse(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LongUserinfo)->Range(1 << 10, 1 << 20);

void BM_LongUnicodeHost(benchmark::State& state) {
  std::string input = "https://";
  while (input.size() < static_cast<std::size_t>(state.range(0))) input += "b\u00fccher.";
  input += "de/";
  for (auto _ : state) benchmark::DoNotOptimize(parse(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LongUnicodeHost)->Range(1 << 10, 1 << 20);

void BM_FormUrlencodedParse(benchmark::State& state) {
  std::string query;
  for (int i = 0; i < 200; ++i) query += "name" + std::to_string(i) + "=va+lue%20" + std::to_string(i) + "&";
  for (auto _ : state) benchmark::DoNotOptimize(pellum::url::form_urlencoded_parse(query));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_FormUrlencodedParse);

}  // namespace

BENCHMARK_MAIN();
