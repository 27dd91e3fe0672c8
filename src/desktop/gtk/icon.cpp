#include "desktop/gtk/icon.h"

namespace pellum::desktop::gtk {

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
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
