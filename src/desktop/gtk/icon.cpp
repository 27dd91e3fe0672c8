/*
 * Converts between Icon's tightly packed RGBA bytes and GdkPixbuf. pixbuf_from_icon and write_png
 * go from an Icon to a pixbuf and a PNG file, and decode_to_icon goes from encoded image bytes
 * back to an Icon. Decoding feeds a GdkPixbufLoader in 64 KiB pieces and, after each piece, checks
 * the format the loader detected and, through the size-prepared handler writing into a SizeCheck
 * on the stack, the announced size. It stops writing as soon as either is refused, then copies the
 * pixbuf row by row to drop its row padding.
 */
#include "desktop/gtk/icon.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace pellum::desktop::gtk {

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  // The buffer must hold exactly width × height × 4 bytes; a 2 × 3 icon needs 24.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

std::expected<void, std::string> write_png(const Icon& icon, const std::filesystem::path& file) {
  GdkPixbuf* pixbuf = pixbuf_from_icon(icon);
  if (!pixbuf) return std::unexpected("the icon's pixels do not match its size");
  GError* error = nullptr;
  // The trailing null ends the list of option key and value pairs.
  gboolean ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string text = error ? error->message : "cannot write the icon";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace pellum::desktop::gtk

namespace pellum::desktop::gtk {
namespace {

// Raster formats whose decoders do work in proportion to the pixels they are told of; vector
// formats (SVG) would render scripts of drawing of any cost.
constexpr std::array<std::string_view, 7> READ_FORMATS{"png", "jpeg", "gif", "bmp", "ico", "tiff", "webp"};

struct SizeCheck {
  std::int64_t max_pixels;
  // Set by the size handler with the reason for refusal; left empty while the size is accepted.
  std::optional<std::string> refused;
};

// Told the image's size from its header, before any pixel is decoded.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  // The product is taken in 64 bits, so 70000 × 70000 cannot overflow int; a zero or negative side
  // is refused too.
  if (width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= check->max_pixels) return;
  check->refused = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, more than " + std::to_string(check->max_pixels);
  // A size of 0 makes the loader skip the pixels; the write below then fails.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string text_of(GError* error, const char* otherwise) {
  std::string text = error ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<Icon, std::string> decode_to_icon(std::span<const std::uint8_t> bytes, std::int64_t max_pixels) {
  if (bytes.empty()) return std::unexpected(std::string("the image is empty"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{max_pixels, std::nullopt};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
  GError* error = nullptr;
  bool written = true;
  std::optional<std::string> format_refused;
  // In pieces, so that an image found too large, or of a format we do not read, is left
  // after its header instead of decoded whole.
  constexpr std::size_t PIECE = 64 * 1024;
  // Each loop stops at the end of the bytes, at a failed write, or at the first refusal of size or
  // format.
  for (std::size_t at = 0; at < bytes.size() && written && !check.refused && !format_refused; at += PIECE) {
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(PIECE, bytes.size() - at), &error);
    // The format is known once enough header bytes have arrived; checked after every piece, a
    // format outside READ_FORMATS stops the writes at the first piece where it shows.
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader)) {
      const char* name = gdk_pixbuf_format_get_name(format);
      if (std::find(READ_FORMATS.begin(), READ_FORMATS.end(), std::string_view(name ? name : "")) ==
          READ_FORMATS.end())
        format_refused = "images in the format " + std::string(name ? name : "?") + " are not read";
    }
  }
  // A failed write has already filled error, and a refusal needs no loader error, so close is
  // given &error only when every write succeeded and nothing was refused.
  bool closed = gdk_pixbuf_loader_close(loader, written && !format_refused && !check.refused ? &error : nullptr);
  // This placeholder is replaced in every branch below.
  std::expected<Icon, std::string> result = std::unexpected(std::string());
  // A format refusal is reported before a size refusal, and either before a plain read failure,
  // since a refusal also makes later writes or the close fail.
  if (format_refused) {
    g_clear_error(&error);
    result = std::unexpected(*format_refused);
  } else if (check.refused) {
    g_clear_error(&error);
    result = std::unexpected(*check.refused);
  } else if (!written || !closed) {
    result = std::unexpected("the image cannot be read: " + text_of(error, "unknown format"));
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); !pixbuf) {
    result = std::unexpected(std::string("the image cannot be read: no pixels"));
  } else {
    // Without alpha, gdk_pixbuf_add_alpha makes a new four-channel copy with every pixel opaque.
    // Either branch leaves one owned reference to an RGBA pixbuf, which is released after the
    // copy.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    // The stride may exceed width × 4. A 3-pixel row holds 12 bytes, and any bytes past those up
    // to the stride are skipped by the row-by-row copy.
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    Icon icon;
    icon.width = width;
    icon.height = height;
    icon.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row)
      icon.rgba.insert(icon.rgba.end(), pixels + static_cast<std::size_t>(row) * stride,
                       pixels + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(width) * 4);
    g_object_unref(rgba);
    result = std::move(icon);
  }
  // The loader owns pixbuf, so it is released only after the pixels have been copied.
  g_object_unref(loader);
  return result;
}

}  // namespace pellum::desktop::gtk
