#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace pellum::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr size_t SIGNATURE_BYTES = 64;

// Lines without their terminators ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("invalid Base64 text"));
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() != 2 || !ls[0].starts_with(UNTRUSTED_PREFIX))
    return std::unexpected(std::string("invalid public key: expected a comment line and a key line"));
  auto raw = base64_decode(ls[1]);
  if (!raw || raw->size() != 2 + 8 + 32 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("invalid public key: not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify(std::span<const unsigned char> message, std::string_view signature_file,
                                        const PublicKey& key) {
  if (!ensure_sodium()) return std::unexpected(std::string("the cryptography library failed to start"));
  auto ls = lines(signature_file);
  if (ls.size() != 4 || !ls[0].starts_with(UNTRUSTED_PREFIX) || !ls[2].starts_with(TRUSTED_PREFIX))
    return std::unexpected(std::string("invalid signature file"));
  auto raw = base64_decode(ls[1]);
  if (!raw || raw->size() != 2 + 8 + SIGNATURE_BYTES) return std::unexpected(std::string("invalid signature"));
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return std::unexpected(std::string("unsupported signature algorithm"));
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  int checked;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(std::string("the signature does not match the file"));

  // The global signature covers the signature and the trusted comment, so neither can be swapped.
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != SIGNATURE_BYTES) return std::unexpected(std::string("invalid global signature"));
  std::string signed_comment(reinterpret_cast<const char*>(signature), SIGNATURE_BYTES);
  signed_comment += ls[2].substr(TRUSTED_PREFIX.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  return {};
}

}  // namespace pellum::minisign
