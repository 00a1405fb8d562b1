/*
 * Serves the embedded front-end files. share finds an entry by binary search over the path-sorted
 * table and checks that its span lies inside the blob. Files stored as they are come straight from
 * the blob with no owner; Brotli files are decoded once per entry into kept_, indexed by the
 * entry's position. get copies what share yields, for_each hands out the stored bytes undecoded,
 * and script_hashes copies the hash list.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "assets/asset_table.hpp"

namespace quorvin::assets {

std::optional<shell::Bytes> brotli_decode(std::span<const std::uint8_t> stream,
                                          std::uint64_t decoded_length) {
  // One extra byte of room tells a longer stream from an exact one. Sized once: growing the
  // vector afterwards would double its capacity and copy every byte.
  shell::Bytes out(decoded_length + 1);
  std::size_t out_size = out.size();
  const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &out_size, out.data());
  // With decoded_length 100 the buffer holds 101 bytes, so a 99-byte result, or one that fills all
  // 101 bytes, gives nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != decoded_length) return std::nullopt;
  out.resize(out_size);
  return out;
}

EmbeddedAssets::EmbeddedAssets(std::span<const AssetEntry> sorted_entries,
                               std::span<const std::uint8_t> blob,
                               std::span<const std::string_view> script_hashes)
    : entries_(sorted_entries),
      blob_(blob),
      hashes_(script_hashes),
      kept_(std::make_unique<Kept[]>(sorted_entries.size())) {}

std::optional<shell::SharedBytes> EmbeddedAssets::share(std::string_view path) const {
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), path,
                       [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return std::nullopt;
  // An entry whose span would run past the end of the blob is treated as missing.
  if (it->data_start + it->data_length > blob_.size()) return std::nullopt;
  const auto stored = blob_.subspan(it->data_start, it->data_length);
  if (it->storage == AssetStorage::as_is) {
    if (stored.size() != it->decoded_length) return std::nullopt;
    // No owner is passed, because the bytes are the blob's own.
    return shell::SharedBytes{stored, nullptr};
  }
  auto& kept = kept_[static_cast<std::size_t>(it - entries_.begin())];
  // call_once marks the entry done even when decoding fails, so a damaged stream stays absent on
  // every later request and is never decoded again.
  std::call_once(kept.once, [&] {
    if (auto decoded = brotli_decode(stored, it->decoded_length)) {
      kept.bytes = std::make_shared<const shell::Bytes>(std::move(*decoded));
    }
  });
  if (!kept.bytes) return std::nullopt;
  // The kept pointer goes along as the owner of the shared view.
  return shell::SharedBytes{*kept.bytes, kept.bytes};
}

std::optional<shell::Bytes> EmbeddedAssets::get(std::string_view path) const {
  auto shared = share(path);
  if (!shared) return std::nullopt;
  return shell::Bytes(shared->bytes.begin(), shared->bytes.end());
}

void EmbeddedAssets::for_each(
    const std::function<void(std::string_view, std::string_view)>& visit) const {
  for (const auto& e : entries_) {
    // Compressed entries are handed over still compressed.
    const auto stored = blob_.subspan(e.data_start, e.data_length);
    visit(e.path, std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  }
}

std::vector<std::string> EmbeddedAssets::script_hashes() const {
  return {hashes_.begin(), hashes_.end()};
}

}  // namespace quorvin::assets
