// Minisign signature checks (https://jedisct1.github.io/minisign/): Ed25519 over the file
// itself ("Ed", legacy) or over its BLAKE2b-512 hash ("ED"), plus the global signature that
// binds the trusted comment to the signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellum::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file: an untrusted comment line, then the Base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// Checks a signature file (untrusted comment, signature, trusted comment, global signature)
// over `message`. The error says what did not match.
std::expected<void, std::string> verify(std::span<const unsigned char> message,
                                        std::string_view signature_file, const PublicKey& key);

// As `verify`, over the whole file open at `fd` (read from offset 0, the offset untouched):
// hashed in chunks for a prehashed signature, mapped for a legacy one, never copied whole.
std::expected<void, std::string> verify_file(int fd, std::string_view signature_file, const PublicKey& key);

// Standard Base64 with padding, as minisign and release manifests write it.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace pellum::minisign
