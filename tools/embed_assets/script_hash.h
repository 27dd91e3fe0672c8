// The hash source a content security policy accepts for one script: "'sha256-<Base64>'".
#pragma once

#include <string>
#include <string_view>

namespace pellum::embed {

std::string script_hash(std::string_view script);

}  // namespace pellum::embed
