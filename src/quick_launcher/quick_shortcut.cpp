/*
 * Validates, applies and changes the global shortcut that toggles the quick window.
 * apply_quick_shortcut loads the stored choice, drops every key grab, registers the choice when it
 * is enabled and valid, and records the failure text in QuickState. get_quick_shortcut reads that
 * text back rather than asking the system. set_quick_shortcut validates, saves and applies; on a
 * refusal it saves and applies the previous choice again.
 */
#include "quick_launcher/quick_shortcut.h"

#include "quick_launcher/quick_state.h"
#include "quick_launcher/quick_window.h"
#include "quick_launcher/shortcut_store.h"
#include "support/text.h"

namespace pellum {
namespace {

// Without a managed QuickState the text is dropped, and a failed lock leaves the old text in
// place.
void record_last_error(desktop::App& app, const std::string& error) {
  auto quick = app.state<QuickState>();
  if (!quick) return;
  if (auto locked = quick->last_error.lock()) **locked = error;
}

// Empty when there is no QuickState or the lock fails, which get_quick_shortcut then reads as
// registered.
std::string last_error(desktop::App& app) {
  auto quick = app.state<QuickState>();
  if (!quick) return "";
  auto locked = quick->last_error.lock();
  return locked ? **locked : std::string();
}

// Parsed once; what the platform grabs is that parse, so it can never read the text otherwise.
std::expected<void, std::string> register_stored(desktop::App& app, const std::string& accelerator) {
  auto parsed = desktop::parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  // The handler captures the App by reference, so the App must outlive the registration.
  return app.register_shortcut(*parsed, [&app](desktop::ShortcutState state) {
    on_quick_shortcut(app, state);
  });
}

// What is in force after a refused change was rolled back, for the reply's second half.
std::string still_in_force(const ShortcutStatus& restored) {
  if (restored.registered) return restored.accelerator + " stays registered";
  return "no shortcut is registered";
}

}  // namespace

Json serialize_shortcut_status(const ShortcutStatus& status) {
  return Json{{"enabled", status.enabled},
              {"accelerator", status.accelerator},
              {"registered", status.registered},
              {"error", status.error}};
}

std::expected<void, std::string> validate_shortcut(std::string_view accelerator) {
  auto parsed = desktop::parse_accelerator(text::trim(accelerator));
  if (!parsed) return std::unexpected(parsed.error());
  // A function key needs no modifier, so "F5" passes, while "Shift+A" falls through to the
  // refusal.
  if (desktop::is_function_key(parsed->key)) return {};
  using desktop::Modifier;
  if (parsed->has(Modifier::Alt) || parsed->has(Modifier::Control) || parsed->has(Modifier::Command))
    return {};
  return std::unexpected(std::string(MISSING_MODIFIER));
}

ShortcutStatus apply_quick_shortcut(desktop::App& app) {
  // Every grab is dropped before registering, so the old combination never stays active next to
  // the new one.
  StoredShortcut stored = load_quick_shortcut(app);
  (void)app.unregister_all_shortcuts();

  std::string error;
  bool registered = false;
  if (stored.enabled) {
    if (auto valid = validate_shortcut(stored.accelerator); !valid) {
      error = valid.error();
    } else if (auto done = register_stored(app, stored.accelerator); !done) {
      error = done.error();
    } else {
      registered = true;
    }
  }
  // An empty text is recorded too, which clears a failure left by an earlier apply.
  record_last_error(app, error);
  return {stored.enabled, stored.accelerator, registered, error};
}

void on_quick_shortcut(desktop::App& app, desktop::ShortcutState state) {
  if (state != desktop::ShortcutState::Pressed) return;
  auto window = ensure_quick_window(app);
  if (!window) return;
  // The shared_ptr copy captured by the posted task keeps the window alive until the show runs.
  std::shared_ptr<desktop::Window> quick = *window;
  if (quick->is_visible() && quick->is_focused()) {
    (void)quick->hide();
    return;
  }
  app.post([&app, quick] { show_quick_window(app, quick); });
}

CommandResult get_quick_shortcut(CommandCall& call) {
  StoredShortcut stored = load_quick_shortcut(call.app);
  std::string error = last_error(call.app);
  // This is derived, not asked of the system: an enabled choice with no recorded failure counts as
  // registered.
  bool registered = stored.enabled && error.empty();
  return serialize_shortcut_status({stored.enabled, stored.accelerator, registered, error});
}

CommandResult set_quick_shortcut(CommandCall& call) {
  auto enabled = call.args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto accelerator = call.args.string("accelerator");
  if (!accelerator) return std::unexpected(accelerator.error());
  desktop::App& app = call.app;

  if (*enabled) {
    // Only an enabled choice is validated, so disabling may store any text, even one that does not
    // parse.
    if (auto valid = validate_shortcut(*accelerator); !valid) return std::unexpected(valid.error());
  }
  // This is loaded before the save so that the rollback has the raw record that was in force.
  StoredShortcut previous = load_quick_shortcut(app);
  StoredShortcut chosen{*enabled, std::string(text::trim(*accelerator))};
  if (auto saved = save_quick_shortcut(app, chosen); !saved) return std::unexpected(saved.error());

  ShortcutStatus status = apply_quick_shortcut(app);
  if (!*enabled || status.registered) return serialize_shortcut_status(status);

  // The system refused the new combination: put the one that worked back in force, and say so.
  if (auto restored = save_quick_shortcut(app, previous); !restored) return std::unexpected(restored.error());
  // If the previous choice is refused as well, the reply ends with "no shortcut is registered";
  // the command fails either way.
  ShortcutStatus restored = apply_quick_shortcut(app);
  return std::unexpected(status.error + "; " + still_in_force(restored));
}

}  // namespace pellum
