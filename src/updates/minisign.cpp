/*
 * Checks minisign signatures with libsodium. parse_signature reads the signature file and matches
 * its key id against the public key. It records whether the algorithm is prehashed, the 64-byte
 * signature, the trusted comment and the global signature. check then verifies the signature over
 * the message, or over its BLAKE2b-512 hash, and verifies the global signature over the signature
 * bytes followed by the trusted comment. verify works on bytes in memory and verify_file on an
 * open descriptor, and both start libsodium first. base64_decode accepts only text that re-encodes
 * to itself.
 */
#include "updates/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/fs.h"

namespace pellum::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr size_t SIGNATURE_BYTES = 64;

// Lines without their terminators ("\n" or "\r\n"). Empty lines at the end are dropped: the
// minisign tool writes files that end in one and reads files that end in several.
std::vector<std::string_view> lines(std::string_view text) {
  // For example, "a\r\nb\n\n" yields "a" and "b", because the empty line from the final terminator
  // is dropped afterwards.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A last line without "\n" is taken whole, and the loop ends there.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

constexpr size_t READ_CHUNK = 64 * 1024;

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, SIGNATURE_BYTES> bytes{};
  // This views the caller's signature_file text, so that text must outlive the Signature.
  std::string_view trusted_comment;
  std::array<unsigned char, SIGNATURE_BYTES> global{};
};

std::expected<Signature, std::string> parse_signature(std::string_view signature_file, const PublicKey& key) {
  auto ls = lines(signature_file);
  if (ls.size() != 4 || !ls[0].starts_with(UNTRUSTED_PREFIX) || !ls[2].starts_with(TRUSTED_PREFIX))
    return std::unexpected(std::string("invalid signature file"));
  auto raw = base64_decode(ls[1]);
  // The decoded layout is 2 algorithm bytes, an 8-byte key id and the 64-byte signature, which is
  // 74 bytes in all.
  if (!raw || raw->size() != 2 + 8 + SIGNATURE_BYTES) return std::unexpected(std::string("invalid signature"));
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  Signature out;
  out.prehashed = algorithm == "ED";
  if (!out.prehashed && algorithm != "Ed") return std::unexpected(std::string("unsupported signature algorithm"));
  // The key id is compared before any cryptography, so a file made with another key gets its own
  // error.
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  std::memcpy(out.bytes.data(), raw->data() + 10, SIGNATURE_BYTES);
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != SIGNATURE_BYTES) return std::unexpected(std::string("invalid global signature"));
  std::memcpy(out.global.data(), global->data(), SIGNATURE_BYTES);
  out.trusted_comment = ls[2].substr(TRUSTED_PREFIX.size());
  return out;
}

// `signed_bytes` is the message itself for a legacy signature, its BLAKE2b-512 hash otherwise.
std::expected<void, std::string> check(const Signature& signature, std::span<const unsigned char> signed_bytes,
                                       const PublicKey& key) {
  // A return of 0 means the signature verified.
  if (crypto_sign_verify_detached(signature.bytes.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the file"));
  // The global signature covers the signature and the trusted comment, so neither can be swapped.
  std::string signed_comment(reinterpret_cast<const char*>(signature.bytes.data()), SIGNATURE_BYTES);
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  return {};
}

std::unexpected<std::string> read_failure(int error) {
  return std::unexpected("cannot read the package: " + fs::os_error_text(error));
}

// sodium_init returns 1 when it is already initialised, so both 0 and 1 count as started.
bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Every 4 characters decode to at most 3 bytes, and 3 bytes of slack are added; for example, 8
  // characters give a 9-byte buffer.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // An end pointer short of the text means decoding stopped early, so trailing characters make the
  // text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("invalid Base64 text"));
  out.resize(length);
  // libsodium passes over some bytes outside the alphabet and over stray low bits: only text that
  // is exactly the encoding of what it decodes to counts.
  std::string again(sodium_base64_ENCODED_LEN(out.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(out.data()), out.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminating NUL, which strlen trims before the comparison.
  again.resize(std::strlen(again.c_str()));
  if (again != text) return std::unexpected(std::string("invalid Base64 text"));
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() != 2 || !ls[0].starts_with(UNTRUSTED_PREFIX))
    return std::unexpected(std::string("invalid public key: expected a comment line and a key line"));
  auto raw = base64_decode(ls[1]);
  // A key is 2 + 8 + 32 = 42 bytes, and only "Ed" is accepted here.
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
  auto signature = parse_signature(signature_file, key);
  if (!signature) return std::unexpected(signature.error());
  if (!signature->prehashed) return check(*signature, message, key);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // This passes an unkeyed hash of the full 64-byte length, which check expects for "ED"
  // signatures.
  crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
  return check(*signature, hash, key);
}

std::expected<void, std::string> verify_file(int fd, std::string_view signature_file, const PublicKey& key) {
  if (!ensure_sodium()) return std::unexpected(std::string("the cryptography library failed to start"));
  auto signature = parse_signature(signature_file, key);
  if (!signature) return std::unexpected(signature.error());
  struct stat st;
  if (::fstat(fd, &st) != 0) return read_failure(errno);
  const auto size = static_cast<size_t>(st.st_size);

  if (!signature->prehashed) {
    // A legacy signature covers the bytes themselves: map the file rather than copy it, so
    // memory use stays that of the page cache.
    if (size == 0) return check(*signature, {}, key);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return read_failure(errno);
    auto result = check(*signature, {static_cast<const unsigned char*>(mapped), size}, key);
    ::munmap(mapped, size);
    return result;
  }

  crypto_generichash_state state;
  // The output length set here must equal the size of the buffer given to crypto_generichash_final
  // below.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> chunk(READ_CHUNK);
  for (off_t offset = 0;;) {
    // pread takes an explicit offset, so the descriptor's own offset stays untouched, and EINTR
    // simply retries the same offset.
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failure(errno);
    // A read of zero bytes marks the end of the file.
    if (got == 0) break;
    crypto_generichash_update(&state, chunk.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check(*signature, hash, key);
}

}  // namespace pellum::minisign
