// Our RGBA icons as GDK pixbufs, and as PNG files for the tray, which only takes icon files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

// A new pixbuf (the caller owns it), or null when the pixel count does not match the size.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

std::expected<void, std::string> write_png(const Icon& icon, const std::filesystem::path& file);

}  // namespace pellum::desktop::gtk
