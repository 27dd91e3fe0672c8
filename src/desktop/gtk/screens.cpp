/*
 * Reads the monitors, the pointer and the colour scheme from GDK, GSettings and the settings
 * portal, and scales GDK's logical coordinates to physical pixels. The colour scheme is found
 * asynchronously: read_color_scheme allocates a SchemeQuery that holds the callback, and g_bus_get
 * hands it to on_bus. on_bus either finishes the query at once or passes it on to the portal call,
 * whose reply handler takes ownership back. SchemeQuery::finish prefers the portal's answer, then
 * the GNOME setting, then the GTK theme.
 */
#include "desktop/gtk/screens.h"

#include <memory>
#include <optional>
#include <string>

#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

// The portal answers within this or is taken as absent.
constexpr int kPortalTimeoutMs = 1000;

// org.freedesktop.appearance's color-scheme: 0 no preference, 1 dark, 2 light.
std::optional<ColorScheme> portal_scheme(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Older portals wrap the value in one more variant.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<ColorScheme> scheme;
  // Code 0 and any unknown code leave the result empty, which the caller treats as no answer from
  // the portal.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 code = g_variant_get_uint32(value);
    if (code == 1) scheme = ColorScheme::Dark;
    if (code == 2) scheme = ColorScheme::Light;
  }
  if (value) g_variant_unref(value);
  return scheme;
}

// GNOME's setting where its schema is installed ("default" states no preference).
std::optional<ColorScheme> desktop_setting_scheme() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  // Looking the schema up first avoids creating GSettings for a missing schema, which GLib treats
  // as fatal. TRUE also searches the parent sources.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<ColorScheme> scheme;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    if (g_strcmp0(value, "prefer-dark") == 0) scheme = ColorScheme::Dark;
    if (g_strcmp0(value, "prefer-light") == 0) scheme = ColorScheme::Light;
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return scheme;
}

// The GTK theme in use: asked for dark, or a dark variant by name ("Adwaita-dark", "Adwaita:dark").
ColorScheme gtk_theme_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return ColorScheme::Light;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  for (auto& c : name) c = g_ascii_tolower(c);
  // For example, a theme named "Adwaita-Dark" is lowercased to "adwaita-dark" and counts as dark.
  // "Adwaita" counts as dark only when prefer-dark is set.
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  return dark ? ColorScheme::Dark : ColorScheme::Light;
}

// A GNOME value of "default", or no such key or schema at all, falls through to the GTK theme.
ColorScheme local_scheme() {
  if (auto scheme = desktop_setting_scheme()) return *scheme;
  return gtk_theme_scheme();
}

struct SchemeQuery {
  std::function<void(ColorScheme)> done;
  void finish(std::optional<ColorScheme> from_portal) {
    ColorScheme scheme = from_portal ? *from_portal : local_scheme();
    guarded("colour scheme", [&] { done(scheme); });
  }
};

void on_portal_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the query handed over in on_bus, so it is deleted on every path out of
  // this function.
  std::unique_ptr<SchemeQuery> query(static_cast<SchemeQuery*>(data));
  // A timeout, a missing portal and a call error all give null here, which leads to the local
  // settings.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  std::optional<ColorScheme> scheme;
  if (reply) {
    scheme = portal_scheme(reply);
    g_variant_unref(reply);
  }
  query->finish(scheme);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    // Without a session bus no reply callback will ever run, so the query is finished from local
    // settings and freed here.
    std::unique_ptr<SchemeQuery> query(static_cast<SchemeQuery*>(data));
    query->finish(std::nullopt);
    return;
  }
  // Not started for this: a desktop without the portal has its answer from its own settings.
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, on_portal_reply, data);
  g_object_unref(bus);
}

}  // namespace

Monitor monitor_of(GdkMonitor* monitor) {
  // GDK reports geometry in logical units, and multiplying by the integer scale gives physical
  // pixels. For example, a 1920x1080 monitor at scale 2 becomes 3840x2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor); model && *model) m.name = model;
  m.position = {area.x * scale, area.y * scale};
  m.size = {area.width * scale, area.height * scale};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {work.width * scale, work.height * scale};
  m.scale_factor = scale;
  return m;
}

Screens read_screens() {
  Screens screens;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return screens;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // Records the index this monitor is about to take in the list. If no monitor equals the
    // primary, primary keeps its default value.
    if (monitor == primary) screens.primary = screens.monitors.size();
    screens.monitors.push_back(monitor_of(monitor));
  }
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y);
      // The pointer is scaled by the monitor under it, so (100, 50) on a scale-2 monitor is
      // reported as (200, 100). Off every monitor, the scale is 1.
      const int scale = under ? gdk_monitor_get_scale_factor(under) : 1;
      screens.cursor = {x * scale, y * scale};
    }
  }
  return screens;
}

void read_color_scheme(std::function<void(ColorScheme)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new SchemeQuery{std::move(done)});
}

}  // namespace pellum::desktop::gtk
