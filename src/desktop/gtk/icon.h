// Our RGBA icons as GDK pixbufs, and as PNG files for the tray, which only takes icon files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

// A new pixbuf (the caller owns it), or null when the pixel count does not match the size.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

// Decodes any image format GdkPixbuf reads into RGBA, refusing before the pixels are decoded an
// image of more than `max_pixels`. Safe off the main thread.
std::expected<Icon, std::string> decode_to_icon(std::span<const std::uint8_t> bytes, std::int64_t max_pixels);

std::expected<void, std::string> write_png(const Icon& icon, const std::filesystem::path& file);

}  // namespace pellum::desktop::gtk
