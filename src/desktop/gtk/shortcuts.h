// Global shortcuts as X11 key grabs (keybinder). Keeps each registration's handler by the
// accelerator text it was registered with.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class Shortcuts {
 public:
  Shortcuts();
  ~Shortcuts();

  Result add(const std::string& accelerator, ShortcutHandler handler);
  Result remove_all();
  bool has(const std::string& accelerator) const { return bound_.contains(accelerator); }

 private:
  struct Binding {
    std::string keystring;
    ShortcutHandler handler;
  };
  static void on_key(const char* keystring, void* binding);

  std::map<std::string, std::unique_ptr<Binding>> bound_;
};

}  // namespace pellum::desktop::gtk
