// The brotli parameters of stored assets, in one place so that the build-time compiler and
// anything that must reproduce its streams (benchmarks, tests) compress the same way.
#pragma once

#include <string>
#include <string_view>

namespace pellum {

// Compresses a file's bytes into one brotli stream; the key's extension picks the encoder mode.
// Throws std::runtime_error when the encoder fails.
std::string compress_asset(std::string_view key, std::string_view bytes);

}  // namespace pellum
