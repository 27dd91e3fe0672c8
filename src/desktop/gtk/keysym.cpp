/*
 * Turns a key name as spelled by the shortcut parser into the name of its X key symbol, or
 * nothing. Single capital letters become lowercase, single digits and F1 through F24 are kept as
 * they are, and Numpad0 to Numpad9 become KP_ plus the digit. Every other name is looked up in a
 * fixed table.
 */
#include "desktop/gtk/keysym.h"

#include <array>
#include <utility>

namespace pellum::desktop::gtk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keys by the parser's spelling and their X key symbols; letters, digits, function keys and the
// keypad digits follow from their names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> NAMED_KEYS{{
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"PrintScreen", "Print"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Backquote", "grave"},
    {"Backslash", "backslash"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Comma", "comma"},
    {"Equal", "equal"},
    {"Minus", "minus"},
    {"Period", "period"},
    {"Quote", "apostrophe"},
    {"Semicolon", "semicolon"},
    {"Slash", "slash"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaPlay", "XF86AudioPlay"},
    {"MediaPause", "XF86AudioPause"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
}};

}  // namespace

std::optional<std::string> keysym_name(std::string_view key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  if (key.size() == 1 && is_digit(key[0])) return std::string(key);
  // Two or three characters, F, then digits only: for "F12" stoi gives 12 and the name is kept.
  // "F0", "F05" and "F25" fall through to the table, which has no F entries, so they yield
  // nothing.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && is_digit(key[1]) && is_digit(key.back())) {
    int n = std::stoi(std::string(key.substr(1)));
    if (key[1] != '0' && n >= 1 && n <= 24) return std::string(key);
  }
  // Only seven characters long, so "Numpad7" becomes "KP_7" while "NumpadAdd" reaches the table.
  if (key.size() == 7 && key.starts_with("Numpad") && is_digit(key.back())) return std::string("KP_") + key.back();
  // Linear scan; two parser names may share a symbol, as MediaPlay and MediaPlayPause do.
  for (const auto& [name, symbol] : NAMED_KEYS)
    if (key == name) return std::string(symbol);
  return std::nullopt;
}

}  // namespace pellum::desktop::gtk
