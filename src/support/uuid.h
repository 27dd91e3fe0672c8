// Random (version 4) UUIDs from the operating system's entropy, in the hyphenated and the simple
// (32 hexadecimal digits) lower-case forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pellum::uuid {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
  std::string hyphenated() const;
  // The same digits without hyphens.
  std::string simple() const;
};

// 16 bytes of entropy with the version (4) and variant (RFC 4122) bits set.
Uuid v4();

}  // namespace pellum::uuid
