/*
 * Hashes the keys with seed 0 into buckets, then places the buckets from largest to smallest. Each
 * bucket tries seeds from 1 upward until all of its keys land in free, distinct slots, and each
 * slot records the index of the key it holds.
 */
#include "slot_map.h"

#include "app_context/asset_key_hash.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace pellum::embed {

SlotMap build_slot_map(const std::vector<std::string>& keys) {
  SlotMap map;
  if (keys.empty()) return map;
  // Twice as many slots as keys and a bucket per two keys keep the seed search short.
  const std::size_t slot_count = 2 * keys.size();
  // For example, 5 keys give 3 buckets and 10 slots.
  const std::size_t bucket_count = (keys.size() + 1) / 2;
  map.slots.assign(slot_count, -1);
  map.bucket_seeds.assign(bucket_count, 0);

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i)
    buckets[asset_key_hash(keys[i], 0) % bucket_count].push_back(i);

  // Largest buckets first, while most slots are still free.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal-sized buckets in index order, so the same keys always give the same
  // map.
  std::ranges::stable_sort(order, [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<std::size_t> placed;
  for (auto b : order) {
    if (buckets[b].empty()) continue;
    bool done = false;
    // Seed 0 is never tried here, because it is the seed that picks the bucket.
    for (std::uint32_t seed = 1; seed < 10'000'000 && !done; ++seed) {
      placed.clear();
      for (auto k : buckets[b]) {
        auto slot = asset_key_hash(keys[k], seed) % slot_count;
        // The check against placed catches two keys of the same bucket that land in the same slot.
        if (map.slots[slot] != -1 || std::ranges::find(placed, slot) != placed.end()) break;
        placed.push_back(slot);
      }
      if (placed.size() != buckets[b].size()) continue;
      for (std::size_t j = 0; j < placed.size(); ++j)
        map.slots[placed[j]] = static_cast<std::int32_t>(buckets[b][j]);
      map.bucket_seeds[b] = seed;
      done = true;
    }
    if (!done) throw std::runtime_error("no collision-free placement of the asset keys");
  }
  return map;
}

}  // namespace pellum::embed
