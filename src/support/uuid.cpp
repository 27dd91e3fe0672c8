#include "support/uuid.h"

#include <sodium.h>

#include <stdexcept>

namespace pellum::uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0f]);
}

}  // namespace

std::string Uuid::simple() const {
  std::string out;
  out.reserve(32);
  for (auto b : bytes) append_hex(out, b);
  return out;
}

std::string Uuid::hyphenated() const {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, bytes[i]);
  }
  return out;
}

Uuid v4() {
  // Idempotent and thread-safe; it fails only when the entropy source cannot be opened, and a
  // UUID without entropy would not be unique.
  if (sodium_init() < 0) throw std::runtime_error("the entropy source is unavailable");
  Uuid id;
  randombytes_buf(id.bytes.data(), id.bytes.size());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace pellum::uuid
