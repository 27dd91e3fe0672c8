// Global shortcuts as passive X11 key grabs on the root window, made for the exact key and
// modifiers that were registered, once for every combination of the lock keys (Caps, Num and
// Scroll Lock) so a lock that happens to be on never keeps a shortcut from firing. Key events of
// the grabs are picked up by a GDK event filter before GTK sees them.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class Shortcuts {
 public:
  Shortcuts();
  ~Shortcuts();
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  Result add(const Accelerator& accelerator, ShortcutHandler handler);
  Result remove_all();
  bool has(const Accelerator& accelerator) const;

 private:
  struct Binding {
    Accelerator accelerator;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask, without lock keys
    std::vector<unsigned> locks;  // the lock-key combinations grabbed with it
    ShortcutHandler handler;
  };
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  void ungrab(const Binding& binding);
  std::vector<unsigned> lock_combinations() const;

  GdkWindow* root_ = nullptr;
  std::vector<std::unique_ptr<Binding>> bound_;
};

}  // namespace pellum::desktop::gtk
