// Load, lookup and save of stores of 1,000, 10,000 and 100,000 settings, and each
// stage a load and a save are made of (read, decode, parse, flatten; place and dump,
// encrypt, write), so that a regression shows where it is.
#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/fs/atomic_file.h"
#include "agent/fs/file_text.h"
#include "agent/settings/settings_registry.h"
#include "agent/settings/store/internal/store_codec.h"
#include "agent/settings/store/internal/store_document.h"
#include "agent/settings/store/internal/store_stream.h"
#include "agent/settings/store/settings_store.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

std::string settingPath(int64_t i) {
  return "/modules/m" + std::to_string(i / 100) + "/group" + std::to_string(i / 10 % 10) + "/key" +
         std::to_string(i % 10);
}

SettingsMap makeStore(int64_t settings) {
  SettingsMap store;
  for (int64_t i = 0; i < settings; ++i) {
    switch (i % 3) {
      case 0:
        store[settingPath(i)] = boolValue(i % 2 == 0);
        break;
      case 1:
        store[settingPath(i)] = intValue(i * 1000003LL);
        break;
      default:
        store[settingPath(i)] = stringValue("value number " + std::to_string(i));
        break;
    }
  }
  return store;
}

// One store file per size, shared by the benchmarks, with each stage's input.
struct Fixture {
  explicit Fixture(int64_t settings) : size(settings), store(makeStore(settings)) {
    if (!saveSettingsStore(store, files.storeFile(), files.keys())) throw std::runtime_error("save failed");
    text = vhtest::readFile(files.storeFile());
    json = decodeSettingsText(text, files.keys());
  }
  int64_t size;
  StoreFiles files;
  SettingsMap store;
  std::string text;
  std::string json;
};
Fixture& fixture(int64_t settings) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[settings];
  if (!f) f = std::make_unique<Fixture>(settings);
  return *f;
}

template <typename Stage>
void run(benchmark::State& state, Stage stage) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) stage(f);
  state.SetItemsProcessed(state.iterations() * f.size);
}
#define STORE_BENCHMARK(name) BENCHMARK(name)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)

// Whole load and save.
void BM_Load(benchmark::State& state) {
  run(state, [&state](Fixture& f) {
    LoadedStore loaded = loadSettingsStore(f.files.storeFile(), f.files.keys());
    if (static_cast<int64_t>(loaded.store.size()) != f.size + 2) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(loaded);
  });
}
STORE_BENCHMARK(BM_Load);

// The load of -g: one value kept.
void BM_LoadOne(benchmark::State& state) {
  run(state, [&state](Fixture& f) {
    const std::string key = settingPath(f.size / 2);
    LoadedStore loaded = loadSettingsStore(f.files.storeFile(), f.files.keys(), &key);
    if (loaded.store.size() != 1) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(loaded);
  });
}
STORE_BENCHMARK(BM_LoadOne);

void BM_Save(benchmark::State& state) {
  run(state, [](Fixture& f) {
    benchmark::DoNotOptimize(saveSettingsStore(f.store, f.files.storeFile("save"), f.files.keys()));
  });
}
STORE_BENCHMARK(BM_Save);

// The save of -s: a store as loaded from its file, so in document order.
void BM_SaveLoaded(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const SettingsMap loaded = loadSettingsStore(f.files.storeFile(), f.files.keys()).store;
  for (auto _ : state)
    benchmark::DoNotOptimize(saveSettingsStore(loaded, f.files.storeFile("saveLoaded"), f.files.keys()));
  state.SetItemsProcessed(state.iterations() * f.size);
}
STORE_BENCHMARK(BM_SaveLoaded);

// The stages of a load.
void BM_LoadRead(benchmark::State& state) {
  run(state, [](Fixture& f) {
    std::string text;
    benchmark::DoNotOptimize(readWholeFile(f.files.storeFile(), text));
  });
}
STORE_BENCHMARK(BM_LoadRead);

void BM_LoadDecode(benchmark::State& state) {
  run(state, [](Fixture& f) { benchmark::DoNotOptimize(decodeSettingsText(f.text, f.files.keys())); });
}
STORE_BENCHMARK(BM_LoadDecode);

// The parser's events alone, with nothing stored.
void BM_LoadParse(benchmark::State& state) {
  run(state, [](Fixture& f) { benchmark::DoNotOptimize(nlohmann::json::accept(f.json)); });
}
STORE_BENCHMARK(BM_LoadParse);

// Parse and flatten into the map: the parse above is part of it.
void BM_LoadFlatten(benchmark::State& state) {
  run(state, [](Fixture& f) {
    SettingsMap map;
    benchmark::DoNotOptimize(streamSettings(f.json, map));
  });
}
STORE_BENCHMARK(BM_LoadFlatten);

// The same document with every object's members in reverse order, as another writer
// may leave them.
std::string reversedText(const nlohmann::json& node) {
  if (!node.is_structured()) return node.dump();
  std::string out(1, node.is_object() ? '{' : '[');
  const auto add = [&out](const std::string& member) { out += (out.size() > 1 ? "," : "") + member; };
  if (node.is_object()) {
    std::vector<std::string> members;
    for (const auto& [name, value] : node.items())
      members.push_back(nlohmann::json(name).dump() + ":" + reversedText(value));
    for (auto it = members.rbegin(); it != members.rend(); ++it) add(*it);
    return out + '}';
  }
  for (const auto& element : node) add(reversedText(element));
  return out + ']';
}

void BM_LoadFlattenReversed(benchmark::State& state) {
  const std::string json = reversedText(nlohmann::json::parse(fixture(state.range(0)).json));
  run(state, [&json, &state](Fixture&) {
    SettingsMap map;
    if (streamSettings(json, map) == StreamedStore::NeedsDocument) state.SkipWithError("left to the walk");
    benchmark::DoNotOptimize(map);
  });
}
STORE_BENCHMARK(BM_LoadFlattenReversed);

// The stages of a save.
void BM_SaveDocument(benchmark::State& state) {
  run(state, [](Fixture& f) { benchmark::DoNotOptimize(settingsDocumentText(f.store, 1700000000)); });
}
STORE_BENCHMARK(BM_SaveDocument);

// The document of -s: a store in document order, as loaded from its file.
void BM_SaveDocumentLoaded(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const SettingsMap loaded = loadSettingsStore(f.files.storeFile(), f.files.keys()).store;
  for (auto _ : state) benchmark::DoNotOptimize(settingsDocumentText(loaded, 1700000000));
  state.SetItemsProcessed(state.iterations() * f.size);
}
STORE_BENCHMARK(BM_SaveDocumentLoaded);

void BM_SaveEncrypt(benchmark::State& state) {
  run(state, [](Fixture& f) { benchmark::DoNotOptimize(encodeSettingsText(f.json, f.files.keys())); });
}
STORE_BENCHMARK(BM_SaveEncrypt);

// Temporary file, one write, fsync, rename, fsync of the folder.
void BM_SaveWrite(benchmark::State& state) {
  run(state, [](Fixture& f) { replaceFileAtomically(f.files.storeFile("write"), f.text); });
}
STORE_BENCHMARK(BM_SaveWrite);

// Freeing a loaded store: what the one-shot run leaves to the end of the process.
void BM_FreeStore(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<SettingsMap>(f.store);
    state.ResumeTiming();
    copy.reset();
  }
  state.SetItemsProcessed(state.iterations() * f.size);
}
STORE_BENCHMARK(BM_FreeStore);

void BM_Get(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  SettingsRegistryRead registry(f.files.storeFile(), f.files.keys());
  std::vector<std::string> paths;
  for (int64_t i = 0; i < f.size; i += 7) paths.push_back(settingPath(i));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.get(paths[next]));
    next = (next + 1) % paths.size();
  }
}
BENCHMARK(BM_Get)->Arg(10000);

void BM_GetChildren(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  SettingsRegistryRead registry(f.files.storeFile(), f.files.keys());
  for (auto _ : state) benchmark::DoNotOptimize(registry.getChildren("/modules/m42"));
}
BENCHMARK(BM_GetChildren)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GetAll(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  SettingsRegistryRead registry(f.files.storeFile(), f.files.keys());
  for (auto _ : state) benchmark::DoNotOptimize(registry.getAll("/modules/m42"));
}
BENCHMARK(BM_GetAll)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::agent

BENCHMARK_MAIN();
