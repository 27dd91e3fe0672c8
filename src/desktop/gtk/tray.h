// A tray icon: an AppIndicator where a StatusNotifier host runs on the session bus, else an
// XEmbed status icon; both with the same menu and tooltip. The application's own icon and those
// the pages add are all of this kind.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class Tray final : public TrayIcon {
 public:
  // `identifier` names the indicator on the bus: one per icon of the process.
  static std::expected<std::unique_ptr<Tray>, std::string> create(TraySettings settings,
                                                                 const std::string& identifier);
  ~Tray() override;

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool uses_indicator() const { return indicator_ != nullptr; }

  Result set_menu(std::vector<MenuItem> menu) override;
  Result set_icon(std::optional<Icon> icon) override;
  Result set_tooltip(const std::string& tooltip) override;
  Result set_title(const std::string& title) override;
  Result set_visible(bool visible) override;
  Result set_menu_on_left_click(bool on) override;

 private:
  explicit Tray(TraySettings settings) : settings_(std::move(settings)) {}
  void build_menu();
  // Writes the icon under a name not used before (hosts keep icons by name); empty: no icon.
  std::expected<std::string, std::string> write_icon(const std::string& identifier);
  static void on_status_activate(GtkStatusIcon*, gpointer self);
  static void on_status_popup(GtkStatusIcon*, guint button, guint time, gpointer self);

  TraySettings settings_;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;  // AppIndicator
  GtkStatusIcon* status_icon_ = nullptr;
  std::string identifier_;
  std::filesystem::path icon_dir_;
  int icon_serial_ = 0;
};

}  // namespace pellum::desktop::gtk
