// Builds the collision-free lookup of a set of keys (hash and displace): each bucket of keys gets
// the first seed that sends all its keys to slots nobody holds yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellum::embed {

struct SlotMap {
  std::vector<std::uint32_t> bucket_seeds;
  std::vector<std::int32_t> slots;  // index into the keys, -1 when unused
};

// Keys must be distinct. Throws std::runtime_error if no placement is found.
SlotMap build_slot_map(const std::vector<std::string>& keys);

}  // namespace pellum::embed
