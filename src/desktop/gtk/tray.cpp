#include "desktop/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <system_error>

#include "desktop/gtk/icon.h"
#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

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

// A directory only we can read: the runtime dir when there is one, else a new temporary one.
std::expected<std::filesystem::path, std::string> private_icon_dir(const std::string& identifier) {
  std::error_code ec;
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    auto dir = std::filesystem::path(runtime) / (identifier + "-tray-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir, ec);
    if (!ec) return dir;
  }
  GError* error = nullptr;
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

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySettings settings,
                                                              const std::string& identifier) {
  std::unique_ptr<Tray> tray(new Tray(std::move(settings)));
  tray->build_menu();

  std::string icon_name = "pellum-tray";
  std::filesystem::path icon_file;
  if (tray->settings_.icon) {
    auto dir = private_icon_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    tray->icon_dir_ = *dir;
    icon_file = *dir / (icon_name + ".png");
    if (auto written = write_png(*tray->settings_.icon, icon_file); !written)
      return std::unexpected(written.error());
  }

  if (indicator_host_runs()) {
    AppIndicator* indicator =
        app_indicator_new(identifier.c_str(), icon_name.c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon_file.empty()) {
      app_indicator_set_icon_theme_path(indicator, tray->icon_dir_.c_str());
      app_indicator_set_icon_full(indicator, icon_name.c_str(), tray->settings_.tooltip.c_str());
    }
    // Indicators have no tooltip of their own; hosts show the title instead.
    app_indicator_set_title(indicator, tray->settings_.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray->indicator_ = G_OBJECT(indicator);
    return tray;
  }

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray->status_icon_ = icon_file.empty() ? gtk_status_icon_new_from_icon_name("application-x-executable")
                                         : gtk_status_icon_new_from_file(icon_file.c_str());
  gtk_status_icon_set_tooltip_text(tray->status_icon_, tray->settings_.tooltip.c_str());
  gtk_status_icon_set_visible(tray->status_icon_, TRUE);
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
  if (menu_) gtk_widget_destroy(menu_);
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

void Tray::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& entry : settings_.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), "pellum-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
}

void Tray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pellum-id"));
  if (tray->settings_.on_menu) guarded("tray menu", [&] { tray->settings_.on_menu(id); });
}

void Tray::on_status_activate(GtkStatusIcon*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (tray->settings_.on_icon)
    guarded("tray icon", [&] { tray->settings_.on_icon(TrayIconEventKind::Click); });
  gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
}

void Tray::on_status_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
}

}  // namespace pellum::desktop::gtk
