#include "desktop/gtk/menu.h"

#include <memory>

#include "desktop/gtk/icon.h"
#include "desktop/gtk/keysym.h"
#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

// What an entry's activation needs, shared by every entry of one menu and released with the
// last of them.
struct Target {
  MenuChoice on_item;
  WebKitWebView* editing = nullptr;
  ~Target() {
    if (editing) g_object_unref(editing);
  }
};

struct Entry {
  std::shared_ptr<Target> target;
  std::string id;
  MenuItem::Action action;
};

const char* editing_command(MenuItem::Action action) {
  switch (action) {
    case MenuItem::Action::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuItem::Action::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuItem::Action::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuItem::Action::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuItem::Action::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuItem::Action::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case MenuItem::Action::Plain: break;
  }
  return nullptr;
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (const char* command = editing_command(entry->action)) {
    if (entry->target->editing) webkit_web_view_execute_editing_command(entry->target->editing, command);
  }
  if (entry->target->on_item) guarded("menu item", [&] { entry->target->on_item(entry->id); });
}

void show_accelerator(GtkWidget* item, const Accelerator& accelerator) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  auto name = keysym_name(accelerator.key);
  if (!label || !GTK_IS_ACCEL_LABEL(label) || !name) return;
  guint key = gdk_keyval_from_name(name->c_str());
  if (key == GDK_KEY_VoidSymbol) return;
  unsigned mods = 0;
  if (accelerator.has(Modifier::Control)) mods |= GDK_CONTROL_MASK;
  if (accelerator.has(Modifier::Alt)) mods |= GDK_MOD1_MASK;
  if (accelerator.has(Modifier::Shift)) mods |= GDK_SHIFT_MASK;
  if (accelerator.has(Modifier::Command)) mods |= GDK_SUPER_MASK;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, static_cast<GdkModifierType>(mods));
}

GtkWidget* make_item(const MenuItem& entry) {
  if (entry.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  if (entry.kind == MenuItem::Kind::Check) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(entry.text.c_str());
    // Before the handler is connected: setting the state activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    return item;
  }
  if (!entry.icon) return gtk_menu_item_new_with_label(entry.text.c_str());
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (GdkPixbuf* pixbuf = pixbuf_from_icon(*entry.icon)) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled ? scaled : pixbuf), FALSE, FALSE, 0);
    if (scaled) g_object_unref(scaled);
    g_object_unref(pixbuf);
  }
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(entry.text.c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

void fill(GtkWidget* menu, const std::vector<MenuItem>& items, const std::shared_ptr<Target>& target) {
  for (const auto& entry : items) {
    GtkWidget* item = make_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.accelerator && entry.kind != MenuItem::Kind::Submenu) show_accelerator(item, *entry.accelerator);
    if (entry.kind == MenuItem::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      fill(submenu, entry.items, target);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else if (entry.kind != MenuItem::Kind::Separator) {
      auto* data = new Entry{target, entry.id, entry.action};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data,
                            [](gpointer d, GClosure*) { delete static_cast<Entry*>(d); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

}  // namespace

GtkWidget* build_menu(const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing) {
  auto target = std::make_shared<Target>();
  target->on_item = std::move(on_item);
  if (editing) target->editing = WEBKIT_WEB_VIEW(g_object_ref(editing));
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  fill(menu, items, target);
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace pellum::desktop::gtk
