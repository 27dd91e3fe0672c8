// The key hash shared by the build-time table compiler and the run-time lookup; both sides must
// agree bit for bit, so it lives in one header with no dependencies.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellum {

// FNV-1a over the key bytes, seeded, then the splitmix64 finaliser so that the low bits (used for
// the slot modulo) depend on every byte.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

}  // namespace pellum
