// The front end carried inside the executable: a read-only store over a compiled AssetTable
// (the embedded one or a test fixture). Immutable; every thread may use it without a lock.
#pragma once

#include "app_context/asset_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum {

class AssetStore {
 public:
  // The table must outlive the store (compiled tables are static data).
  explicit AssetStore(const AssetTable& table) : table_(&table) {}

  // The file's bytes, decompressed afresh; none for an unknown key or a stream that does not
  // decode completely. Keys match byte for byte, case-sensitively.
  std::optional<std::string> get_asset(std::string_view key) const;

  // Every entry once, in table order, with its value still compressed.
  std::vector<std::pair<std::string_view, std::string_view>> list_assets() const;

  // The global script hashes, then those of the page with that key (if it is a page).
  std::vector<std::string_view> page_script_hashes(std::string_view key) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  const AssetTable* table_;
};

// The store over the front end compiled into this executable.
AssetStore embedded_asset_store();

}  // namespace pellum
