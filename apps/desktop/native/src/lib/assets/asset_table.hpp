#pragma once

// The front end's files as the build embedded them: one complete Brotli stream per file in one
// read-only blob, found by path.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "shell/context.hpp"

namespace quorvin::assets {

struct AssetEntry {
  std::string_view path;  // absolute URL path, e.g. "/index.html"
  std::uint64_t data_start;
  std::uint64_t data_length;     // stored (compressed) bytes
  std::uint64_t decoded_length;  // bytes after decoding
};

// The generated table (sorted by path), its blob and the script-hash sources. Any thread.
std::span<const AssetEntry> embedded_entries();
std::span<const std::uint8_t> embedded_blob();
std::span<const std::string_view> embedded_script_hashes();

// Reads a table; decodes afresh on every get and keeps nothing decoded. Any thread.
class EmbeddedAssets final : public shell::AssetReader {
 public:
  EmbeddedAssets(std::span<const AssetEntry> sorted_entries, std::span<const std::uint8_t> blob,
                 std::span<const std::string_view> script_hashes);

  [[nodiscard]] std::optional<shell::Bytes> get(std::string_view path) const override;
  void for_each(
      const std::function<void(std::string_view, std::string_view)>& visit) const override;
  [[nodiscard]] std::vector<std::string> script_hashes() const override;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
  std::span<const std::string_view> hashes_;
};

// The reader over the generated table.
std::shared_ptr<const shell::AssetReader> embedded_asset_reader();

// Decodes one complete Brotli stream of a known decoded size; nothing when the stream is damaged
// or its size differs. Any thread.
std::optional<shell::Bytes> brotli_decode(std::span<const std::uint8_t> stream,
                                          std::uint64_t decoded_length);

}  // namespace quorvin::assets
