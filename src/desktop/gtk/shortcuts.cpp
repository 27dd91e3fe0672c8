#include "desktop/gtk/shortcuts.h"

#include <keybinder.h>

#include "desktop/gtk/accelerator.h"
#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {

Shortcuts::Shortcuts() {
  static bool initialised = false;
  if (!initialised) keybinder_init();
  initialised = true;
}

Shortcuts::~Shortcuts() { (void)remove_all(); }

void Shortcuts::on_key(const char*, void* data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->handler) guarded("global shortcut", [&] { binding->handler(ShortcutState::Pressed); });
}

Result Shortcuts::add(const std::string& accelerator, ShortcutHandler handler) {
  if (bound_.contains(accelerator))
    return std::unexpected("shortcut " + accelerator + " is already registered");
  auto keystring = to_keybinder_accelerator(accelerator);
  if (!keystring) return std::unexpected(keystring.error());
  auto binding = std::make_unique<Binding>(Binding{*keystring, std::move(handler)});
  if (!keybinder_bind_full(binding->keystring.c_str(), on_key, binding.get(), nullptr))
    return std::unexpected("failed to register shortcut " + accelerator);
  bound_[accelerator] = std::move(binding);
  return {};
}

Result Shortcuts::remove_all() {
  for (auto& [accelerator, binding] : bound_)
    keybinder_unbind(binding->keystring.c_str(), on_key);
  bound_.clear();
  return {};
}

}  // namespace pellum::desktop::gtk
