// Our menus as GTK menus: one builder for the tray's menus, for menus shown over a window and
// for windows' menu bars.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

using MenuChoice = std::function<void(const std::string& item_id)>;

// A new menu (floating reference sunk: the caller owns one reference). `on_item` gets the id
// of each entry activated; editing entries act on `editing` (may be null: they do nothing).
GtkWidget* build_menu(const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing);

// The same as a menu bar whose entries' accelerators are in `accelerators` (the group the bar's
// window listens to), so their keys activate them while the window has the focus.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing,
                          GtkAccelGroup* accelerators);

}  // namespace pellum::desktop::gtk
