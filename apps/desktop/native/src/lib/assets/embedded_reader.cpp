#include "assets/asset_table.hpp"

namespace quorvin::assets {

// Lives with the generated table, which it reads.
std::shared_ptr<const shell::AssetReader> embedded_asset_reader() {
  return std::make_shared<EmbeddedAssets>(embedded_entries(), embedded_blob(),
                                          embedded_script_hashes());
}

}  // namespace quorvin::assets
