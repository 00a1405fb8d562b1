#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "assets/asset_table.hpp"

namespace {

using quorvin::assets::AssetEntry;

shell::Bytes compress(const std::string& text) {
  shell::Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, DecodesAfreshAndRefusesDamagedStreams) {
  const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  const auto packed = compress(page);
  shell::Bytes blob = packed;
  blob.insert(blob.end(), packed.begin(), packed.end());
  blob.back() ^= 0x55;  // the second copy is damaged
  const std::array<AssetEntry, 3> entries = {{
      {"/bad.html", packed.size(), packed.size(), page.size()},
      {"/index.html", 0, packed.size(), page.size()},
      {"/wrong-size.html", 0, packed.size(), page.size() - 1},
  }};
  const quorvin::assets::EmbeddedAssets assets(entries, blob, {});
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(std::string(index->begin(), index->end()), page);
  EXPECT_LE(index->capacity(), page.size() + 1) << "the decoded bytes are held once, not twice";
  EXPECT_FALSE(assets.get("/bad.html").has_value());
  EXPECT_FALSE(assets.get("/wrong-size.html").has_value());
  EXPECT_FALSE(assets.get("/missing").has_value());
  EXPECT_FALSE(assets.get("index.html").has_value()) << "lookups are by absolute path";
}

TEST(EmbeddedAssets, TheBuiltTableDecodesToItsRecordedSizes) {
  const auto entries = quorvin::assets::embedded_entries();
  ASSERT_FALSE(entries.empty());
  const auto reader = quorvin::assets::embedded_asset_reader();
  bool has_index = false;
  std::size_t scripts = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) {
      EXPECT_LT(entries[i - 1].path, e.path) << "sorted for lookup";
    }
    ASSERT_TRUE(e.path.starts_with("/")) << e.path;
    auto decoded = reader->get(e.path);
    ASSERT_TRUE(decoded.has_value()) << e.path;
    EXPECT_EQ(decoded->size(), e.decoded_length) << e.path;
    has_index = has_index || e.path == "/index.html";
    if (e.path.ends_with(".js")) ++scripts;
  }
  EXPECT_TRUE(has_index);
  const auto hashes = reader->script_hashes();
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.size(), 53U) << h;
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
  }
}

}  // namespace
