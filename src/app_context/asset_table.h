// The shape of a compiled front-end table: brotli-compressed files keyed by "/" + relative path,
// the script hashes the page policy needs, and a collision-free slot map for exact lookup. The
// build-time compiler (tools/embed_assets) emits one as constant data; AssetStore reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pellum {

struct AssetEntry {
  std::string_view key;     // "/" + path relative to the distribution root, byte for byte
  std::string_view stored;  // the file's bytes as one brotli stream
  std::span<const std::string_view> page_hashes;  // an HTML page's inline scripts, else empty
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key: the table order
  std::span<const std::string_view> global_hashes;  // one per JavaScript file
  // Hash-and-displace map: a key's bucket names the seed that sends it to its own slot.
  std::span<const std::uint32_t> bucket_seeds;
  std::span<const std::int32_t> slots;  // entry index, or -1 for an unused slot
};

}  // namespace pellum
