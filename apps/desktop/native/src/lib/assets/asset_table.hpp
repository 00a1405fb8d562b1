#pragma once

// The front end's files as the build embedded them in one read-only blob, found by path: each a
// complete Brotli stream, or the file as it is when it is compressed already.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace quorvin::assets {

enum class AssetStorage : std::uint8_t { brotli, as_is };

struct AssetEntry {
  std::string_view path;  // absolute URL path, e.g. "/index.html"
  std::uint64_t data_start;
  std::uint64_t data_length;     // stored bytes
  std::uint64_t decoded_length;  // bytes after decoding
  AssetStorage storage;
};

// The generated table (sorted by path), its blob and the script-hash sources. Any thread.
std::span<const AssetEntry> embedded_entries();
std::span<const std::uint8_t> embedded_blob();
std::span<const std::string_view> embedded_script_hashes();

// Reads a table. A file stored as it is is shared from the blob itself; a compressed one is
// decoded at its first request and the decoded bytes are kept and shared from then on (a reload,
// a worker and the page asking for the same file decode it once). What is kept is bounded by the
// table's own decoded sizes and lives as long as the reader. Any thread.
class EmbeddedAssets final : public shell::AssetReader {
 public:
  EmbeddedAssets(std::span<const AssetEntry> sorted_entries, std::span<const std::uint8_t> blob,
                 std::span<const std::string_view> script_hashes);

  // Any thread: a copy of the kept or stored bytes.
  [[nodiscard]] std::optional<shell::Bytes> get(std::string_view path) const override;
  // Any thread: callers racing on a file's first request wait for its one decode.
  [[nodiscard]] std::optional<shell::SharedBytes> share(std::string_view path) const override;
  // Any thread.
  void for_each(
      const std::function<void(std::string_view, std::string_view)>& visit) const override;
  // Any thread.
  [[nodiscard]] std::vector<std::string> script_hashes() const override;

 private:
  // One per entry: decoded once, under its flag; nothing in it when the stream is damaged.
  struct Kept {
    std::once_flag once;
    std::shared_ptr<const shell::Bytes> bytes;
  };

  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
  std::span<const std::string_view> hashes_;
  std::unique_ptr<Kept[]> kept_;
};

// The reader over the generated table.
std::shared_ptr<const shell::AssetReader> embedded_asset_reader();

// Decodes one complete Brotli stream of a known decoded size; nothing when the stream is damaged
// or its size differs. Any thread.
std::optional<shell::Bytes> brotli_decode(std::span<const std::uint8_t> stream,
                                          std::uint64_t decoded_length);

}  // namespace quorvin::assets
