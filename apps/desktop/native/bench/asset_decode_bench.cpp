// Decoding the largest embedded asset, as the shell does for every request of it, beside its
// floor: copying the same decoded bytes into a buffer of their size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "assets/asset_table.hpp"

namespace {

const quorvin::assets::AssetEntry& largest() {
  const auto entries = quorvin::assets::embedded_entries();
  return *std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.decoded_length < b.decoded_length;
  });
}

void DecodeLargestAsset(benchmark::State& state) {
  const auto reader = quorvin::assets::embedded_asset_reader();
  const auto& entry = largest();
  for ([[maybe_unused]] auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    auto bytes = reader->get(entry.path);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(entry.path) + " " + std::to_string(entry.data_length) + " -> " +
                 std::to_string(entry.decoded_length) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(entry.decoded_length));
}
BENCHMARK(DecodeLargestAsset)->Unit(benchmark::kMillisecond);

void CopyLargestAsset(benchmark::State& state) {
  const auto& entry = largest();
  const auto decoded = quorvin::assets::embedded_asset_reader()->get(entry.path);
  if (!decoded) {
    state.SkipWithError("the largest asset does not decode");
    return;
  }
  shell::Bytes target(decoded->size());
  for ([[maybe_unused]] auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::memcpy(target.data(), decoded->data(), decoded->size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(decoded->size()));
}
BENCHMARK(CopyLargestAsset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
