// Shortcut text such as "Ctrl+Alt+Space": modifiers joined by "+" and one key, written last.
// Names are matched without regard to letter case; the parse names the key the way the key table
// writes it, so rules on keys (function keys) and the platform's key grabs look at one spelling
// only. What is registered with the platform is the parse, never the text.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellum::desktop {

enum class Modifier : unsigned { Alt = 1u << 0, Control = 1u << 1, Shift = 1u << 2, Command = 1u << 3 };

struct Accelerator {
  unsigned modifiers = 0;  // bits of Modifier
  std::string key;         // the key table's spelling, e.g. "Space", "K", "F5", "NumpadAdd"

  bool has(Modifier m) const { return (modifiers & static_cast<unsigned>(m)) != 0; }
  bool operator==(const Accelerator&) const = default;
};

// Tokens separated by "+", each trimmed of Unicode white space; every token but the last a
// modifier, the last one key. The error is a display text naming what was wrong.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// "F" followed only by digits ("F1" to "F24" in the key table).
bool is_function_key(std::string_view key);

// Every key name the parser accepts, aliases included (for checks that the platform layer can
// grab each of them).
std::span<const std::string> accelerator_key_names();

// The shortcut written back in one form: modifiers as Ctrl, Alt, Shift, Cmd, then the key.
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace pellum::desktop
