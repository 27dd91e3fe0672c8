#include "desktop/gtk/shortcuts.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "desktop/gtk/keysym.h"
#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// The modifier bit (Mod1 to Mod5) that a key such as Num_Lock or Super_L sets on this display;
// 0 when no modifier carries it.
unsigned modifier_of(Display* x, KeySym symbol) {
  KeyCode code = XKeysymToKeycode(x, symbol);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(x);
  if (!map) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask;
}

// The modifier bits that matter for a match: Shift, Control and Mod1 to Mod5, without the
// keyboard group and the pointer buttons.
constexpr unsigned CORE_MODIFIERS = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                    Mod4Mask | Mod5Mask;

struct LockMasks {
  unsigned caps = LockMask;
  unsigned num = 0;
  unsigned scroll = 0;
  unsigned all() const { return caps | num | scroll; }
};

LockMasks lock_masks(Display* x) {
  LockMasks locks;
  locks.num = modifier_of(x, XK_Num_Lock);
  locks.scroll = modifier_of(x, XK_Scroll_Lock);
  return locks;
}

// The X modifier mask of a parsed shortcut. Alt and Super sit on whichever ModN the keymap gives
// them (Mod1 and Mod4 almost everywhere); the Command key of other systems is Super here.
unsigned modifier_mask(Display* x, const Accelerator& accelerator) {
  unsigned mask = 0;
  if (accelerator.has(Modifier::Shift)) mask |= ShiftMask;
  if (accelerator.has(Modifier::Control)) mask |= ControlMask;
  if (accelerator.has(Modifier::Alt)) {
    unsigned alt = modifier_of(x, XK_Alt_L);
    if (!alt) alt = modifier_of(x, XK_Alt_R);
    mask |= alt ? alt : Mod1Mask;
  }
  if (accelerator.has(Modifier::Command)) {
    unsigned super = modifier_of(x, XK_Super_L);
    if (!super) super = modifier_of(x, XK_Super_R);
    mask |= super ? super : Mod4Mask;
  }
  return mask;
}

}  // namespace

Shortcuts::Shortcuts() {
  if (GdkDisplay* display = gdk_display_get_default()) {
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_add_filter(root_, on_event, this);
  }
}

Shortcuts::~Shortcuts() {
  (void)remove_all();
  if (root_) gdk_window_remove_filter(root_, on_event, this);
}

std::vector<unsigned> Shortcuts::lock_combinations() const {
  Display* x = x_display();
  LockMasks locks = x ? lock_masks(x) : LockMasks{};
  std::vector<unsigned> combinations{0};
  for (unsigned lock : {locks.caps, locks.num, locks.scroll}) {
    if (lock == 0) continue;
    for (std::size_t i = 0, n = combinations.size(); i < n; ++i) combinations.push_back(combinations[i] | lock);
  }
  return combinations;
}

Result Shortcuts::add(const Accelerator& accelerator, ShortcutHandler handler) {
  const std::string text = accelerator_text(accelerator);
  if (has(accelerator)) return std::unexpected("shortcut " + text + " is already registered");
  Display* x = x_display();
  if (!x || !root_) return std::unexpected("failed to register shortcut " + text + ": no X display");
  auto symbol_name = keysym_name(accelerator.key);
  KeySym symbol = symbol_name ? XStringToKeysym(symbol_name->c_str()) : NoSymbol;
  KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
  if (code == 0)
    return std::unexpected("failed to register shortcut " + text + ": the keyboard has no key " + accelerator.key);
  auto binding = std::make_unique<Binding>(
      Binding{accelerator, code, modifier_mask(x, accelerator), lock_combinations(), std::move(handler)});
  // Another client holding any of the combinations refuses the whole shortcut: it could not be
  // relied on. The server answers a refused grab asynchronously; the trap waits for it.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  ::Window root = GDK_WINDOW_XID(root_);
  for (unsigned locks : binding->locks)
    XGrabKey(x, code, binding->modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    ungrab(*binding);
    return std::unexpected("failed to register shortcut " + text +
                           (error == BadAccess ? ": another program holds it" : ""));
  }
  bound_.push_back(std::move(binding));
  return {};
}

void Shortcuts::ungrab(const Binding& binding) {
  Display* x = x_display();
  if (!x || !root_) return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned locks : binding.locks)
    XUngrabKey(x, binding.keycode, binding.modifiers | locks, GDK_WINDOW_XID(root_));
  gdk_x11_display_error_trap_pop_ignored(display);
}

Result Shortcuts::remove_all() {
  for (const auto& binding : bound_) ungrab(*binding);
  bound_.clear();
  return {};
}

bool Shortcuts::has(const Accelerator& accelerator) const {
  for (const auto& binding : bound_)
    if (binding->accelerator == accelerator) return true;
  return false;
}

GdkFilterReturn Shortcuts::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* shortcuts = static_cast<Shortcuts*>(self);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  Display* x = x_display();
  const unsigned locks = x ? lock_masks(x).all() : LockMask;
  const unsigned state = e->xkey.state & CORE_MODIFIERS & ~locks;
  for (const auto& binding : shortcuts->bound_) {
    if (binding->keycode != e->xkey.keycode || binding->modifiers != state) continue;
    // A copy: the handler may drop every registration, this one included.
    ShortcutHandler handler = binding->handler;
    auto key_state = e->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released;
    if (handler) guarded("global shortcut", [&] { handler(key_state); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace pellum::desktop::gtk
