// The X key symbol of each key the shortcut parser names ("K" is "k", "Numpad7" is "KP_7",
// "Enter" is "Return"). Pure text work; no display needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellum::desktop::gtk {

// The key symbol's name for a key as the parser spells it; none for a name the parser never gives.
std::optional<std::string> keysym_name(std::string_view key);

}  // namespace pellum::desktop::gtk
