/*
 * Builds a tray icon in one of two forms. When a client owns the StatusNotifierWatcher name, it
 * builds an AppIndicator that finds its icon by name in a private directory; otherwise it builds a
 * deprecated GtkStatusIcon loaded from the PNG file. Every setter records its value in settings_
 * and applies it to whichever form exists. write_icon writes each icon under a fresh serial name
 * and deletes the previous file. The destructor drops the GObject references, destroys the menu
 * and removes the icon directory.
 */
#include "desktop/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <system_error>

#include "desktop/gtk/icon.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/menu.h"

namespace pellum::desktop::gtk {
namespace {

// Asks the bus daemon whether any client owns the watcher name. No bus, a failed call or the
// two-second timeout all count as no host.
bool indicator_host_runs() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// A directory only we can read, one per icon: the runtime dir when there is one, else a new
// temporary one.
std::expected<std::filesystem::path, std::string> private_icon_dir(const std::string& identifier) {
  std::error_code ec;
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    // The process id keeps two processes with the same identifier in separate directories. If
    // creating the directory fails, a temporary directory is made instead.
    auto dir = std::filesystem::path(runtime) / (identifier + "-tray-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir, ec);
    if (!ec) return dir;
  }
  GError* error = nullptr;
  // g_dir_make_tmp replaces XXXXXX with a unique suffix and creates the directory with owner-only
  // permissions.
  char* made = g_dir_make_tmp((identifier + "-tray-XXXXXX").c_str(), &error);
  if (!made) {
    std::string text = error ? error->message : "cannot make a directory for the tray icon";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  std::filesystem::path dir = made;
  g_free(made);
  return dir;
}

constexpr const char* STATUS_FALLBACK_ICON = "application-x-executable";

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySettings settings,
                                                              const std::string& identifier) {
  std::unique_ptr<Tray> tray(new Tray(std::move(settings)));
  tray->identifier_ = identifier;
  // The menu is built first because both forms use menu_: the indicator is handed it, and the
  // status icon pops it up.
  tray->build_menu();
  auto icon_name = tray->write_icon(identifier);
  if (!icon_name) return std::unexpected(icon_name.error());

  if (indicator_host_runs()) {
    // Without an icon, the indicator gets a fixed themed name. With one, the theme path is set to
    // the icon directory so the serial name resolves to the PNG written there.
    AppIndicator* indicator = app_indicator_new(identifier.c_str(), icon_name->empty() ? "pellum-tray" : icon_name->c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    tray->indicator_ = G_OBJECT(indicator);
    if (!icon_name->empty()) {
      app_indicator_set_icon_theme_path(indicator, tray->icon_dir_.c_str());
      app_indicator_set_icon_full(indicator, icon_name->c_str(), tray->settings_.tooltip.c_str());
    }
    // Indicators have no tooltip of their own; hosts show the title instead.
    app_indicator_set_title(indicator, tray->settings_.tooltip.c_str());
    if (!tray->settings_.title.empty()) app_indicator_set_label(indicator, tray->settings_.title.c_str(), "");
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    app_indicator_set_status(indicator, tray->settings_.visible ? APP_INDICATOR_STATUS_ACTIVE
                                                                : APP_INDICATOR_STATUS_PASSIVE);
    return tray;
  }

  // With no host, the code falls back to the XEmbed status icon, loading the PNG by its full path.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray->status_icon_ = icon_name->empty()
                           ? gtk_status_icon_new_from_icon_name(STATUS_FALLBACK_ICON)
                           : gtk_status_icon_new_from_file((tray->icon_dir_ / (*icon_name + ".png")).c_str());
  gtk_status_icon_set_tooltip_text(tray->status_icon_, tray->settings_.tooltip.c_str());
  if (!tray->settings_.title.empty()) gtk_status_icon_set_title(tray->status_icon_, tray->settings_.title.c_str());
  gtk_status_icon_set_visible(tray->status_icon_, tray->settings_.visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(tray->status_icon_, "activate", G_CALLBACK(on_status_activate), tray.get());
  g_signal_connect(tray->status_icon_, "popup-menu", G_CALLBACK(on_status_popup), tray.get());
  return tray;
}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  if (status_icon_) {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

std::expected<std::string, std::string> Tray::write_icon(const std::string& identifier) {
  // An empty name means no icon, and callers then use their fallback icon name.
  if (!settings_.icon) return std::string();
  if (icon_dir_.empty()) {
    auto dir = private_icon_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    icon_dir_ = *dir;
  }
  // For example, the first icon is written as pellum-tray-1.png; a later set_icon writes
  // pellum-tray-2.png and then deletes pellum-tray-1.png.
  std::string name = "pellum-tray-" + std::to_string(++icon_serial_);
  if (auto written = write_png(*settings_.icon, icon_dir_ / (name + ".png")); !written)
    return std::unexpected(written.error());
  // The previous one is no longer shown.
  std::error_code ec;
  // The old file is removed only after the new one is written, so a failed write returns early and
  // leaves the shown icon in place.
  if (icon_serial_ > 1)
    std::filesystem::remove(icon_dir_ / ("pellum-tray-" + std::to_string(icon_serial_ - 1) + ".png"), ec);
  return name;
}

void Tray::build_menu() {
  // The old menu is destroyed only after the indicator has been given the new one, so the
  // indicator never holds a destroyed menu.
  GtkWidget* old = menu_;
  // The lambda reads settings_.on_menu at each activation, so replacing the handler later still
  // takes effect.
  menu_ = gtk::build_menu(settings_.menu, [this](const std::string& id) {
    if (settings_.on_menu) settings_.on_menu(id);
  }, nullptr);
  if (indicator_) app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(menu_));
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
}

Result Tray::set_menu(std::vector<MenuItem> menu) {
  settings_.menu = std::move(menu);
  build_menu();
  return {};
}

Result Tray::set_icon(std::optional<Icon> icon) {
  settings_.icon = std::move(icon);
  // On a write failure, settings_ already holds the new icon while the displayed icon stays
  // unchanged.
  auto name = write_icon(identifier_);
  if (!name) return std::unexpected(name.error());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (indicator_) {
    auto* indicator = APP_INDICATOR(indicator_);
    if (!name->empty()) app_indicator_set_icon_theme_path(indicator, icon_dir_.c_str());
    app_indicator_set_icon_full(indicator, name->empty() ? "pellum-tray" : name->c_str(), settings_.tooltip.c_str());
  } else if (status_icon_) {
    if (name->empty()) gtk_status_icon_set_from_icon_name(status_icon_, STATUS_FALLBACK_ICON);
    else gtk_status_icon_set_from_file(status_icon_, (icon_dir_ / (*name + ".png")).c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Result Tray::set_tooltip(const std::string& tooltip) {
  settings_.tooltip = tooltip;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (indicator_) app_indicator_set_title(APP_INDICATOR(indicator_), tooltip.c_str());
  if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Result Tray::set_title(const std::string& title) {
  settings_.title = title;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (indicator_) app_indicator_set_label(APP_INDICATOR(indicator_), title.c_str(), "");
  if (status_icon_) gtk_status_icon_set_title(status_icon_, title.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Result Tray::set_visible(bool visible) {
  settings_.visible = visible;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (indicator_)
    app_indicator_set_status(APP_INDICATOR(indicator_),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  if (status_icon_) gtk_status_icon_set_visible(status_icon_, visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

// An indicator host opens the menu on every click itself; only the XEmbed icon's clicks are ours.
Result Tray::set_menu_on_left_click(bool on) {
  // The value is only stored; on_status_activate reads it at each click.
  settings_.menu_on_left_click = on;
  return {};
}

void Tray::on_status_activate(GtkStatusIcon*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (tray->settings_.on_icon)
    guarded("tray icon", [&] { tray->settings_.on_icon(TrayIconEventKind::Click); });
  if (tray->settings_.menu_on_left_click) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
}

void Tray::on_status_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  // The status icon's popup-menu signal, usually a right-click, opens the menu whatever
  // menu_on_left_click says.
  gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
}

}  // namespace pellum::desktop::gtk
