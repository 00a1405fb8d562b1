/*
 * Tests the embedded asset store, which serves entries of one blob by absolute path, either
 * Brotli-compressed or stored as they are. A hand-built blob checks that a decode is kept and
 * shared, that get hands out a copy, that stored entries come straight from the blob, and that
 * damaged or mis-sized entries are refused every time. A thread test checks that a race still
 * decodes once, and the last test walks the table built into the program and its script hashes.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_table.hpp"

namespace {

using quorvin::assets::AssetEntry;

// Compresses at quality 11, the highest, with a 2^22-byte window. The buffer starts at the
// encoder's worst-case size plus slack and is cut to the size the encoder reports.
shell::Bytes compress(const std::string& text) {
  shell::Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, DecodesOnceSharesWhatItKeepsAndRefusesDamagedStreams) {
  using quorvin::assets::AssetStorage;
  const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  const std::string font = "wOF2 stored as it is";
  const auto packed = compress(page);
  shell::Bytes blob = packed;
  blob.insert(blob.end(), packed.begin(), packed.end());
  blob.back() ^= 0x55;  // the second copy is damaged
  const auto font_start = blob.size();
  blob.insert(blob.end(), font.begin(), font.end());
  const std::array<AssetEntry, 5> entries = {{
      {"/bad.html", packed.size(), packed.size(), page.size(), AssetStorage::brotli},
      {"/font.woff2", font_start, font.size(), font.size(), AssetStorage::as_is},
      {"/index.html", 0, packed.size(), page.size(), AssetStorage::brotli},
      {"/short.woff2", font_start, font.size(), font.size() + 1, AssetStorage::as_is},
      {"/wrong-size.html", 0, packed.size(), page.size() - 1, AssetStorage::brotli},
  }};
  const quorvin::assets::EmbeddedAssets assets(entries, blob, {});

  const auto first = assets.share("/index.html");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.end()), page);
  const auto again = assets.share("/index.html");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes.data(), first->bytes.data()) << "decoded once, then kept";
  auto copy = assets.get("/index.html");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(std::string(copy->begin(), copy->end()), page);
  EXPECT_NE(copy->data(), first->bytes.data()) << "get gives a copy of the caller's own";

  const auto stored = assets.share("/font.woff2");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes.data(), blob.data() + font_start) << "served from the blob itself";
  EXPECT_EQ(stored->bytes.size(), font.size());

  for (const char* refused : {"/bad.html", "/wrong-size.html", "/short.woff2", "/missing"}) {
    EXPECT_FALSE(assets.share(refused).has_value()) << refused;
    // Asking twice checks that a refusal holds on a repeat ask too, not only the first time.
    EXPECT_FALSE(assets.share(refused).has_value()) << refused << ", asked again";
  }
  // The path lacks its leading slash, so it matches no entry even though "/index.html" exists.
  EXPECT_FALSE(assets.get("index.html").has_value()) << "lookups are by absolute path";
}

TEST(EmbeddedAssets, AFileAskedForByManyThreadsAtOnceIsDecodedOnce) {
  const std::string page = "<p>" + std::string(200000, 'y') + "</p>";
  const auto packed = compress(page);
  const std::array<AssetEntry, 1> entries = {
      {{"/index.html", 0, packed.size(), page.size(), quorvin::assets::AssetStorage::brotli}}};
  const quorvin::assets::EmbeddedAssets assets(entries, packed, {});
  // Each thread writes only its own slot, so no lock is needed; a slot stays null where a thread
  // got no answer or one of the wrong size.
  std::array<const std::uint8_t*, 8> seen{};
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (auto& at : seen) {
    threads.emplace_back([&assets, &at, &page] {
      const auto shared = assets.share("/index.html");
      if (shared && shared->bytes.size() == page.size()) at = shared->bytes.data();
    });
  }
  for (auto& t : threads) t.join();
  // Eight equal pointers mean every thread got the one kept copy; the null check that follows
  // rules out all of them failing alike.
  for (const auto* at : seen) EXPECT_EQ(at, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

TEST(EmbeddedAssets, TheBuiltTableDecodesToItsRecordedSizes) {
  const auto entries = quorvin::assets::embedded_entries();
  ASSERT_FALSE(entries.empty());
  const auto reader = quorvin::assets::embedded_asset_reader();
  bool has_index = false;
  std::size_t scripts = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Each path must sort strictly after the one before it, which also rules out duplicate paths.
    if (i > 0) {
      EXPECT_LT(entries[i - 1].path, e.path) << "sorted for lookup";
    }
    ASSERT_TRUE(e.path.starts_with("/")) << e.path;
    auto decoded = reader->share(e.path);
    ASSERT_TRUE(decoded.has_value()) << e.path;
    EXPECT_EQ(decoded->bytes.size(), e.decoded_length) << e.path;
    if (e.path.ends_with(".woff2")) {
      EXPECT_EQ(e.storage, quorvin::assets::AssetStorage::as_is)
          << e.path << ": a compressed font gains nothing from Brotli";
    }
    // Only scripts over 4096 bytes must be compressed and actually shrink; shorter ones may be
    // stored as they are.
    if (e.path.ends_with(".js") && e.decoded_length > 4096) {
      EXPECT_EQ(e.storage, quorvin::assets::AssetStorage::brotli) << e.path;
      EXPECT_LT(e.data_length, e.decoded_length) << e.path;
    }
    has_index = has_index || e.path == "/index.html";
    if (e.path.ends_with(".js")) ++scripts;
  }
  EXPECT_TRUE(has_index);
  const auto hashes = reader->script_hashes();
  // One hash per script entry, no more and no fewer.
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) {
    // 53 characters: the 8-character "'sha256-" prefix, 44 base64 characters for a 32-byte digest,
    // and one closing character.
    EXPECT_EQ(h.size(), 53U) << h;
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
  }
}

}  // namespace
