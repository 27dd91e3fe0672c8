#include "app_context/asset_store.h"

// Defined by the table that the build compiles from the front-end distribution (pellum_assets).
const pellum::AssetTable& pellum_embedded_assets();

namespace pellum {

AssetStore embedded_asset_store() { return AssetStore(pellum_embedded_assets()); }

}  // namespace pellum
