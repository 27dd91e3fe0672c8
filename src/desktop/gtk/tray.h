// The tray icon: an AppIndicator where a StatusNotifier host runs on the session bus, else an
// XEmbed status icon; both with the same menu and tooltip.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(TraySettings settings,
                                                                 const std::string& identifier);
  ~Tray();

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool uses_indicator() const { return indicator_ != nullptr; }

 private:
  explicit Tray(TraySettings settings) : settings_(std::move(settings)) {}
  void build_menu();
  static void on_item(GtkMenuItem* item, gpointer self);
  static void on_status_activate(GtkStatusIcon*, gpointer self);
  static void on_status_popup(GtkStatusIcon*, guint button, guint time, gpointer self);

  TraySettings settings_;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;  // AppIndicator
  GtkStatusIcon* status_icon_ = nullptr;
  std::filesystem::path icon_dir_;
};

}  // namespace pellum::desktop::gtk
