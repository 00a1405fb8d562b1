// Serving the largest embedded asset, beside its floor: copying the same decoded bytes into a
// buffer of their size. The first request of a compressed file decodes it (a fresh reader each
// time); every later request shares what the reader kept.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "assets/asset_table.hpp"

namespace {

namespace qa = quorvin::assets;

// Times three ways of getting the bytes of the embedded asset with the largest decoded length,
// found by largest(). One decodes it through a reader built anew in every iteration. One asks a
// reader that has already served it once. One is a plain copy of the decoded bytes into a buffer
// of the same size. Each reports bytes processed as iterations times the decoded size, so their
// throughputs compare directly. The first two also label the run with the asset's path and its
// stored and decoded lengths.
const qa::AssetEntry& largest() {
  const auto entries = qa::embedded_entries();
  return *std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.decoded_length < b.decoded_length;
  });
}

// Called after the timed loop, so iterations() is the run's final count; for example, 200
// iterations of a 3,000,000-byte asset report 600,000,000 bytes.
void label(benchmark::State& state, const qa::AssetEntry& entry) {
  state.SetLabel(std::string(entry.path) + " " + std::to_string(entry.data_length) + " -> " +
                 std::to_string(entry.decoded_length) + " bytes" +
                 (entry.storage == qa::AssetStorage::as_is ? ", stored as it is" : ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(entry.decoded_length));
}

void DecodeLargestAsset(benchmark::State& state) {
  const auto& entry = largest();
  for ([[maybe_unused]] auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // A new reader in each iteration keeps nothing from earlier requests, so every share has to
    // decode the asset again.
    const qa::EmbeddedAssets fresh(qa::embedded_entries(), qa::embedded_blob(),
                                   qa::embedded_script_hashes());
    auto bytes = fresh.share(entry.path);
    benchmark::DoNotOptimize(bytes);
  }
  label(state, entry);
}
BENCHMARK(DecodeLargestAsset)->Unit(benchmark::kMillisecond);

void ServeLargestAssetAgain(benchmark::State& state) {
  const auto reader = qa::embedded_asset_reader();
  const auto& entry = largest();
  // This untimed first request does the decoding and leaves the kept copy, so the loop measures
  // only the shared path; a failure skips the benchmark instead of timing empty answers.
  if (!reader->share(entry.path)) {
    state.SkipWithError("the largest asset does not decode");
    return;
  }
  for ([[maybe_unused]] auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    auto bytes = reader->share(entry.path);
    benchmark::DoNotOptimize(bytes);
  }
  label(state, entry);
}
BENCHMARK(ServeLargestAssetAgain)->Unit(benchmark::kNanosecond);

void CopyLargestAsset(benchmark::State& state) {
  const auto& entry = largest();
  // get gives the caller its own decoded copy, which the loop then copies again and again as the
  // floor.
  const auto decoded = qa::embedded_asset_reader()->get(entry.path);
  if (!decoded) {
    state.SkipWithError("the largest asset does not decode");
    return;
  }
  shell::Bytes target(decoded->size());
  for ([[maybe_unused]] auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::memcpy(target.data(), decoded->data(), decoded->size());
    benchmark::DoNotOptimize(target.data());
    // Without these, the compiler could drop a copy whose target is never read.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(decoded->size()));
}
BENCHMARK(CopyLargestAsset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
