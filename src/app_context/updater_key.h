// The public key that verifies downloaded updates: Base64 of a two-line minisign public-key file,
// set at build time.
#pragma once

#include <string_view>

namespace pellum {

constexpr std::string_view updater_public_key() { return PELLUM_UPDATER_PUBKEY; }

}  // namespace pellum
