/*
 * Converts accelerator text such as "Ctrl+Alt+Space" into keybinder's grab string by splitting on
 * '+'. Every part but the last is a modifier, and the last is the key. Modifier spellings are
 * matched case-insensitively against MODIFIERS and written once each in that table's order,
 * whatever order or repetition the input used. The key goes through key_name, which tries single
 * letters and digits, F1 to F24, prefixed names and then NAMED_KEYS. Any empty part, unknown
 * modifier or unsupported key makes the whole conversion fail with a message.
 */
#include "desktop/gtk/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace pellum::desktop::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Modifier names in the order keybinder's text puts them; several spellings name one modifier.
// "Cmd or Ctrl" is Ctrl here: the Command key of other systems is Ctrl's role on this one.
struct Modifier {
  std::string_view grab;
  // Each row has six slots, and shorter rows are padded with empty strings. No part can equal
  // these, because empty parts are rejected before lookup.
  std::array<std::string_view, 6> names;
};
// Row order decides output order: "Shift+Ctrl+A" becomes "<Ctrl><Shift>a".
constexpr std::array<Modifier, 4> MODIFIERS{{
    {"<Ctrl>", {"ctrl", "control", "cmdorctrl", "cmdorcontrol", "commandorctrl", "commandorcontrol"}},
    {"<Alt>", {"alt", "option", "", "", "", ""}},
    {"<Shift>", {"shift", "", "", "", "", ""}},
    {"<Super>", {"super", "meta", "cmd", "command", "", ""}},
}};

// Key names (lower case) and their X key symbols.
constexpr std::pair<std::string_view, std::string_view> NAMED_KEYS[] = {
    {"space", "space"},        {"enter", "Return"},       {"return", "Return"},
    {"tab", "Tab"},            {"escape", "Escape"},      {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},     {"del", "Delete"},
    {"insert", "Insert"},      {"home", "Home"},          {"end", "End"},
    {"pageup", "Page_Up"},     {"pagedown", "Page_Down"}, {"printscreen", "Print"},
    {"up", "Up"},              {"down", "Down"},          {"left", "Left"},
    {"right", "Right"},        {"arrowup", "Up"},         {"arrowdown", "Down"},
    {"arrowleft", "Left"},     {"arrowright", "Right"},
    {"backquote", "grave"},    {"`", "grave"},            {"backslash", "backslash"},
    {"\\", "backslash"},      {"bracketleft", "bracketleft"}, {"[", "bracketleft"},
    {"bracketright", "bracketright"}, {"]", "bracketright"}, {"comma", "comma"},
    {",", "comma"},            {"equal", "equal"},        {"=", "equal"},
    {"minus", "minus"},        {"-", "minus"},            {"period", "period"},
    {".", "period"},           {"quote", "apostrophe"},   {"'", "apostrophe"},
    {"semicolon", "semicolon"}, {";", "semicolon"},       {"slash", "slash"},
    {"/", "slash"},
    {"numpadadd", "KP_Add"},   {"numadd", "KP_Add"},
    {"numpadsubtract", "KP_Subtract"}, {"numsubtract", "KP_Subtract"},
    {"numpadmultiply", "KP_Multiply"}, {"nummultiply", "KP_Multiply"},
    {"numpaddivide", "KP_Divide"}, {"numdivide", "KP_Divide"},
    {"numpaddecimal", "KP_Decimal"}, {"numdecimal", "KP_Decimal"},
    {"numpadenter", "KP_Enter"}, {"numenter", "KP_Enter"},
    {"numpadequal", "KP_Equal"}, {"numequal", "KP_Equal"},
    {"mediaplaypause", "XF86AudioPlay"}, {"mediaplay", "XF86AudioPlay"},
    {"mediapause", "XF86AudioPause"}, {"mediastop", "XF86AudioStop"},
    {"mediatracknext", "XF86AudioNext"}, {"mediatrackprevious", "XF86AudioPrev"},
    {"audiovolumeup", "XF86AudioRaiseVolume"}, {"volumeup", "XF86AudioRaiseVolume"},
    {"audiovolumedown", "XF86AudioLowerVolume"}, {"volumedown", "XF86AudioLowerVolume"},
    {"audiovolumemute", "XF86AudioMute"}, {"volumemute", "XF86AudioMute"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "keya" / "digit7" / "numpad7" / "num7": the letter or digit after a known prefix.
std::optional<std::string> prefixed_key(std::string_view k) {
  auto after = [&](std::string_view prefix) -> std::optional<char> {
    // Exactly one character must follow the prefix, so "key10" or a bare "numpad" matches nothing
    // here.
    if (k.size() != prefix.size() + 1 || !k.starts_with(prefix)) return std::nullopt;
    return k.back();
  };
  if (auto c = after("key"); c && *c >= 'a' && *c <= 'z') return std::string(1, *c);
  if (auto c = after("digit"); c && is_digit(*c)) return std::string(1, *c);
  // "numpad7" and "num7" both give the keypad symbol KP_7, while "digit7" gives the plain 7.
  if (auto c = after("numpad"); c && is_digit(*c)) return std::string("KP_") + *c;
  if (auto c = after("num"); c && is_digit(*c)) return std::string("KP_") + *c;
  return std::nullopt;
}

std::expected<std::string, std::string> key_name(std::string_view key) {
  std::string k = lower(key);
  // Single letters and digits pass through lower-cased, so "A" and "a" name the same key.
  if (k.size() == 1 && (std::isalnum(static_cast<unsigned char>(k[0])))) return k;
  // This takes "f" followed by one or two digits, which keeps stoi in range. "f0" and "f25" fall
  // through to the later checks and end as unsupported.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  if (auto prefixed = prefixed_key(k)) return *prefixed;
  for (const auto& [name, grab] : NAMED_KEYS)
    if (k == name) return std::string(grab);
  return std::unexpected("unsupported key \"" + std::string(key) + "\"");
}

}  // namespace

std::expected<std::string, std::string> to_keybinder_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = accelerator.find('+', start);
    // When no '+' is left, the npos length takes the rest of the text. A trailing '+' yields an
    // empty last part, so "Ctrl+" and "Ctrl++" fail below.
    parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Parts are trimmed of surrounding whitespace first, so "Ctrl + A" is accepted, while a part of
  // only spaces is an error.
  for (auto& part : parts) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (part.empty()) return std::unexpected("invalid accelerator \"" + std::string(accelerator) + "\"");
  }

  std::array<bool, MODIFIERS.size()> used{};
  // Every part but the last is a modifier; a lone part such as "F5" skips this loop and is a bare
  // key.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = lower(parts[i]);
    bool known = false;
    // There is no break: a name is checked against all four rows, and repeating a modifier only
    // sets its flag again.
    for (std::size_t m = 0; m < MODIFIERS.size(); ++m) {
      if (std::find(MODIFIERS[m].names.begin(), MODIFIERS[m].names.end(), name) ==
          MODIFIERS[m].names.end())
        continue;
      used[m] = known = true;
    }
    if (!known) return std::unexpected("unsupported modifier \"" + std::string(parts[i]) + "\"");
  }

  // Modifiers are checked before the key, so when both are wrong the modifier's error is the one
  // reported.
  auto key = key_name(parts.back());
  if (!key) return std::unexpected(key.error());
  std::string out;
  for (std::size_t m = 0; m < MODIFIERS.size(); ++m)
    if (used[m]) out += MODIFIERS[m].grab;
  return out + *key;
}

}  // namespace pellum::desktop::gtk
