/*
 * Hashes the script bytes with SHA-256 through EVP, Base64-encodes the digest and wraps it as a
 * quoted sha256 source.
 */
#include "script_hash.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace pellum::embed {

std::string script_hash(std::string_view script) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (!EVP_Digest(script.data(), script.size(), digest.data(), &digest_size, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  // Room for Base64 of the largest possible digest plus the NUL that EVP_EncodeBlock writes; a
  // 32-byte SHA-256 digest gives 44 characters.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), length) + "'";
}

}  // namespace pellum::embed
