/*
 * Reads a compiled asset table. find maps a key to its entry through two seeded hashes, and
 * get_asset decodes that entry's brotli stream block by block into a fresh string on every call.
 * list_assets returns keys and still-compressed values without decoding. page_script_hashes joins
 * the global hashes with a page's own. Nothing is cached or changed, so the methods may be called
 * in any order.
 */
#include "app_context/asset_store.h"

#include "app_context/asset_key_hash.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace pellum {
namespace {

// Input is fed and output drained in blocks of this many bytes.
constexpr std::size_t kBlock = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Any decoder failure, early end or trailing byte gives none rather than partial output.
std::optional<std::string> decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  out.reserve(stored.size());  // decoded output is rarely smaller than the stream
  const auto* input = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t fed = 0;
  const std::uint8_t* next_in = input;
  std::size_t avail_in = 0;
  std::array<std::uint8_t, kBlock> block;

  for (;;) {
    // New input is taken only after the decoder has consumed the previous block: a 10000-byte
    // stream is fed as 4096, 4096 and 1808 bytes.
    if (avail_in == 0 && fed < stored.size()) {
      next_in = input + fed;
      avail_in = std::min(kBlock, stored.size() - fed);
      fed += avail_in;
    }
    std::uint8_t* next_out = block.data();
    std::size_t avail_out = block.size();
    auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    // Output is kept before the result is examined. NEEDS_MORE_OUTPUT means the block filled, and
    // the loop goes round again with the remaining input untouched.
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was built.
        if (avail_in != 0 || fed != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (fed == stored.size()) return std::nullopt;  // the stream ends early
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

// The seed-0 hash picks a bucket, that bucket's seed rehashes the key into a slot, and the slot
// holds an entry index. Every key lands in some slot, known or not, so the final key comparison is
// what rejects unknown keys; -1 and out-of-range indices are turned away before it.
const AssetEntry* AssetStore::find(std::string_view key) const {
  const auto& t = *table_;
  // Either list being empty would make a modulo below divide by zero.
  if (t.slots.empty() || t.bucket_seeds.empty()) return nullptr;
  auto bucket = asset_key_hash(key, 0) % t.bucket_seeds.size();
  auto slot = asset_key_hash(key, t.bucket_seeds[bucket]) % t.slots.size();
  auto index = t.slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= t.entries.size()) return nullptr;
  const auto& entry = t.entries[static_cast<std::size_t>(index)];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> AssetStore::get_asset(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry) return std::nullopt;
  return decode(entry->stored);
}

std::vector<std::pair<std::string_view, std::string_view>> AssetStore::list_assets() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(table_->entries.size());
  for (const auto& entry : table_->entries) out.emplace_back(entry.key, entry.stored);
  return out;
}

std::vector<std::string_view> AssetStore::page_script_hashes(std::string_view key) const {
  // Global hashes come first, so a key that is not a page, or is not in the table at all, yields
  // only the global list.
  std::vector<std::string_view> out(table_->global_hashes.begin(), table_->global_hashes.end());
  if (const auto* entry = find(key))
    out.insert(out.end(), entry->page_hashes.begin(), entry->page_hashes.end());
  return out;
}

}  // namespace pellum
