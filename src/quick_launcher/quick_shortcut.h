// The global shortcut that brings up the quick window: which texts are acceptable, applying the
// stored choice to the system's key grabs (everything registered before is dropped first), the
// handler that toggles the window, and the two commands that read and change the choice.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "core/command.h"

namespace pellum {

inline constexpr std::string_view MISSING_MODIFIER = "a shortcut needs Ctrl, Alt or Cmd together with a key";
inline constexpr std::string_view QUICK_SHORTCUT_ERROR_EVENT = "quick-shortcut-error";

struct ShortcutStatus {
  bool enabled = false;
  std::string accelerator;
  bool registered = false;
  std::string error;  // "" when there is none
};

// The command reply: {"enabled","accelerator","registered","error"} in that order.
Json serialize_shortcut_status(const ShortcutStatus& status);

// A function key alone, or any key with Alt, Control or Command (Shift alone does not count).
std::expected<void, std::string> validate_shortcut(std::string_view accelerator);

// Drops every registered shortcut, registers the stored one when it is enabled and acceptable,
// and records the outcome's failure text as the last error.
ShortcutStatus apply_quick_shortcut(desktop::App& app);

// Pressed: hides the quick window when it is visible and focused, else shows it on the main thread.
void on_quick_shortcut(desktop::App& app, desktop::ShortcutState state);

CommandResult get_quick_shortcut(CommandCall& call);
// A refused registration restores the previous shortcut and fails with the refusal's text,
// followed by what stays in force ("...; Alt+J stays registered").
CommandResult set_quick_shortcut(CommandCall& call);

}  // namespace pellum
