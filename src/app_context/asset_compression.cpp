/*
 * Compresses one asset into a single brotli stream at maximum quality and the default window. The
 * encoder mode comes from the key's extension: text types, the two web font types, or generic for
 * anything else, including a key with no extension.
 */
#include "app_context/asset_compression.h"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace pellum {
namespace {

// Only a dot in the last path segment counts: "/a.d/b" has its last dot before its last slash and
// gives "", while "/x/a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

BrotliEncoderMode mode_for(std::string_view key) {
  constexpr std::array<std::string_view, 10> text{"html", "htm", "js",  "mjs", "css",
                                                  "svg",  "json", "map", "txt", "xml"};
  constexpr std::array<std::string_view, 2> fonts{"woff", "woff2"};
  auto ext = extension_of(key);
  // The match is case-sensitive, so "/INDEX.HTML" falls through to generic mode.
  if (std::ranges::find(text, ext) != text.end()) return BROTLI_MODE_TEXT;
  if (std::ranges::find(fonts, ext) != fonts.end()) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

}  // namespace

std::string compress_asset(std::string_view key, std::string_view bytes) {
  // Best quality: compression happens once per build, decoding on every request.
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  // A zero bound means the encoder cannot bound output for this input size, so compression is not
  // attempted.
  if (bound == 0) throw std::runtime_error(std::string(key) + " is too large to compress");
  std::string out(bound, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(key), bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli could not compress " + std::string(key));
  // On success the encoder sets size to the bytes it actually wrote, so the buffer is cut down
  // from the worst-case bound.
  out.resize(size);
  return out;
}

}  // namespace pellum
