// Load, lookup and save of a store of 10,000 settings, beside the stages a load is
// made of (decoding the text, parsing the JSON) as references.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent/settings/registry_read.h"
#include "agent/settings/store_codec.h"
#include "agent/settings/store_loader.h"
#include "agent/settings/store_save.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

// The number of settings placed in the store. Every benchmark uses it as its count of items.
constexpr int kSettings = 10000;

// The decimal digits of i pick the module, group and key, so i = 4273 gives
// "/modules/m42/group7/key3". Each index from 0 to 9999 maps to its own path: 100 modules, each
// with 10 groups of 10 keys.
std::string settingPath(int i) {
  return "/modules/m" + std::to_string(i / 100) + "/group" + std::to_string(i / 10 % 10) + "/key" + std::to_string(i % 10);
}

// The type cycles with i % 3. The int i * 1000003 is computed in 64 bits, since 9999 * 1000003
// would overflow a 32-bit int.
SettingsMap makeStore() {
  SettingsMap store;
  for (int i = 0; i < kSettings; ++i) {
    switch (i % 3) {
      case 0: store[settingPath(i)] = boolValue(i % 2 == 0); break;
      case 1: store[settingPath(i)] = intValue(i * 1000003LL); break;
      default: store[settingPath(i)] = stringValue("value number " + std::to_string(i)); break;
    }
  }
  return store;
}

// One store file shared by the benchmarks.
struct Fixture {
  // Saves the store once so the load and lookup benchmarks read a real file. text is that file's
  // content and json is its decoded form; these feed the two reference stages.
  Fixture() : store(makeStore()) {
    if (!saveSettingsStore(store, files.storeFile(), files.keys())) throw std::runtime_error("save failed");
    text = vhtest::readFile(files.storeFile());
    json = decodeSettingsText(text, files.keys());
  }
  StoreFiles files;
  SettingsMap store;
  std::string text;
  std::string json;
};
// A function-local static, so the fixture is built once, on first use. Each benchmark calls
// fixture() before its loop, which keeps that setup out of the timings.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Save(benchmark::State& state) {
  Fixture& f = fixture();
  // Writes to storeFile("save") rather than storeFile(), which the other benchmarks read.
  for (auto _ : state) benchmark::DoNotOptimize(saveSettingsStore(f.store, f.files.storeFile("save"), f.files.keys()));
  state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    LoadedStore loaded = loadSettingsStore(f.files.storeFile(), f.files.keys());
    // A loaded store holds two entries beyond the 10,000 settings. They come from the schema that
    // the save places in the document.
    if (loaded.store.size() != kSettings + 2) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Reference: the decryption and Base64 stage of a load alone.
void BM_DecodeOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(decodeSettingsText(f.text, f.files.keys()));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// Reference: the JSON parse stage of a load alone.
void BM_ParseOnly(benchmark::State& state) {
  Fixture& f = fixture();
  // Parses the already decoded text, so what a load costs beyond decode and parse shows as the gap
  // to BM_Load.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.json));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_Get(benchmark::State& state) {
  Fixture& f = fixture();
  // The registry is built outside the loop, so only the lookups are timed.
  SettingsRegistryRead registry(std::make_unique<SettingsRegistryRead::Impl>(f.files.storeFile(), f.files.keys()));
  std::vector<std::string> paths;
  // Every seventh path: 1429 paths, from 0 up to 9996. next wraps around them.
  for (int i = 0; i < kSettings; i += 7) paths.push_back(settingPath(i));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.get(paths[next]));
    next = (next + 1) % paths.size();
  }
}
BENCHMARK(BM_Get);

void BM_GetChildren(benchmark::State& state) {
  Fixture& f = fixture();
  SettingsRegistryRead registry(std::make_unique<SettingsRegistryRead::Impl>(f.files.storeFile(), f.files.keys()));
  // /modules/m42 has 100 settings below it (i from 4200 to 4299), spread over 10 groups.
  for (auto _ : state) benchmark::DoNotOptimize(registry.getChildren("/modules/m42"));
}
BENCHMARK(BM_GetChildren)->Unit(benchmark::kMicrosecond);

void BM_GetAll(benchmark::State& state) {
  Fixture& f = fixture();
  SettingsRegistryRead registry(std::make_unique<SettingsRegistryRead::Impl>(f.files.storeFile(), f.files.keys()));
  for (auto _ : state) benchmark::DoNotOptimize(registry.getAll("/modules/m42"));
}
BENCHMARK(BM_GetAll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::agent

BENCHMARK_MAIN();
