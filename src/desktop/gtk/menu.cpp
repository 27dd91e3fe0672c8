#include "desktop/gtk/menu.h"

#include <memory>
#include <optional>
#include <utility>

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

// The accelerator as GTK's key and modifiers; none for a key GTK has no name for.
std::optional<std::pair<guint, GdkModifierType>> gdk_accelerator(const Accelerator& accelerator) {
  auto name = keysym_name(accelerator.key);
  if (!name) return std::nullopt;
  guint key = gdk_keyval_from_name(name->c_str());
  if (key == GDK_KEY_VoidSymbol) return std::nullopt;
  unsigned mods = 0;
  if (accelerator.has(Modifier::Control)) mods |= GDK_CONTROL_MASK;
  if (accelerator.has(Modifier::Alt)) mods |= GDK_MOD1_MASK;
  if (accelerator.has(Modifier::Shift)) mods |= GDK_SHIFT_MASK;
  if (accelerator.has(Modifier::Command)) mods |= GDK_SUPER_MASK;
  return std::pair{key, static_cast<GdkModifierType>(mods)};
}

// With a group (a menu bar's, added to its window) the key activates the entry; without one
// (a menu shown at the pointer, a tray's) it is only written beside the text.
void add_accelerator(GtkWidget* item, const Accelerator& accelerator, GtkAccelGroup* group) {
  auto key = gdk_accelerator(accelerator);
  if (!key) return;
  if (group) {
    gtk_widget_add_accelerator(item, "activate", group, key->first, key->second, GTK_ACCEL_VISIBLE);
    return;
  }
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key->first, key->second);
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

void fill(GtkWidget* menu, const std::vector<MenuItem>& items, const std::shared_ptr<Target>& target,
          GtkAccelGroup* accelerators) {
  for (const auto& entry : items) {
    GtkWidget* item = make_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.accelerator && entry.kind != MenuItem::Kind::Submenu && entry.kind != MenuItem::Kind::Separator)
      add_accelerator(item, *entry.accelerator, accelerators);
    if (entry.kind == MenuItem::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      fill(submenu, entry.items, target, accelerators);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else if (entry.kind != MenuItem::Kind::Separator) {
      auto* data = new Entry{target, entry.id, entry.action};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data,
                            [](gpointer d, GClosure*) { delete static_cast<Entry*>(d); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

GtkWidget* build(GtkWidget* shell, const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing,
                 GtkAccelGroup* accelerators) {
  auto target = std::make_shared<Target>();
  target->on_item = std::move(on_item);
  if (editing) target->editing = WEBKIT_WEB_VIEW(g_object_ref(editing));
  g_object_ref_sink(shell);
  fill(shell, items, target, accelerators);
  gtk_widget_show_all(shell);
  return shell;
}

// GTK takes the first quick click on a menu bar's entry for opening the bar, as it is for an
// entry with a menu; an entry without one would then need a second click. Released over such an
// entry, the click chooses it, as it does in a menu.
gboolean on_bar_release(GtkWidget* bar, GdkEventButton* event, gpointer) {
  GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar));
  if (!item || gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) || !gtk_widget_is_sensitive(item) ||
      GTK_IS_SEPARATOR_MENU_ITEM(item))
    return FALSE;
  GdkWindow* surface = gtk_widget_get_window(bar);
  if (!surface) return FALSE;
  // The entries are placed in the bar's own window.
  int left = 0, top = 0;
  gdk_window_get_origin(surface, &left, &top);
  const double x = event->x_root - left, y = event->y_root - top;
  GtkAllocation at;
  gtk_widget_get_allocation(item, &at);
  if (x < at.x || y < at.y || x >= at.x + at.width || y >= at.y + at.height) return FALSE;
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(bar), item, TRUE);
  return TRUE;
}

}  // namespace

GtkWidget* build_menu(const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing) {
  return build(gtk_menu_new(), items, std::move(on_item), editing, nullptr);
}

GtkWidget* build_menu_bar(const std::vector<MenuItem>& items, MenuChoice on_item, WebKitWebView* editing,
                          GtkAccelGroup* accelerators) {
  GtkWidget* bar = build(gtk_menu_bar_new(), items, std::move(on_item), editing, accelerators);
  g_signal_connect(bar, "button-release-event", G_CALLBACK(on_bar_release), nullptr);
  return bar;
}

}  // namespace pellum::desktop::gtk
