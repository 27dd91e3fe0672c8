/*
 * Turns shortcut text into an Accelerator and writes it back. Modifier spellings come from a fixed
 * list, several per modifier. Key spellings come from a table built once on first use, which maps
 * each lower-cased spelling, aliases included, to the key's own name. parse_accelerator splits the
 * text on '+', trims each part, tries each part as a modifier and then as a key, and accepts only
 * one key, in last place. accelerator_text puts the modifiers in a fixed order, so two texts with
 * the same parse are written back the same way.
 */
#include "desktop/accelerator.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "support/text.h"

namespace pellum::desktop {
namespace {

// Only the ASCII letters A to Z are folded. Every other byte, UTF-8 sequences included, passes
// through unchanged, so case is ignored for ASCII letters only.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct ModifierName {
  std::string_view name;  // lower case
  Modifier modifier;
};
constexpr std::array<ModifierName, 12> MODIFIER_NAMES{{
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"ctrl", Modifier::Control},
    {"control", Modifier::Control},
    {"shift", Modifier::Shift},
    {"cmd", Modifier::Command},
    {"command", Modifier::Command},
    {"super", Modifier::Command},
    {"cmdorctrl", Modifier::Command},
    {"cmdorcontrol", Modifier::Command},
    {"commandorctrl", Modifier::Command},
    {"commandorcontrol", Modifier::Command},
}};

// Linear search over the lowered token, e.g. "CmdOrCtrl" becomes "cmdorctrl", which gives Command.
std::optional<Modifier> modifier_named(std::string_view token) {
  std::string name = lower(token);
  for (const auto& m : MODIFIER_NAMES)
    if (m.name == name) return m.modifier;
  return std::nullopt;
}

// One key: its spelling in a parse, and the other names it is known by.
struct KeyEntry {
  std::string name;
  std::vector<std::string> aliases;
};

// Letters get their letter as the name and "KeyA"-style aliases, digits get "Digit0"-style
// aliases, F1 to F24 have none, and Numpad0 to Numpad9 get "Num0"-style aliases. The named keys
// come after these.
std::vector<KeyEntry> build_key_table() {
  std::vector<KeyEntry> keys;
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back({std::string(1, c), {std::string("Key") + c}});
  for (char c = '0'; c <= '9'; ++c) keys.push_back({std::string(1, c), {std::string("Digit") + c}});
  for (int n = 1; n <= 24; ++n) keys.push_back({"F" + std::to_string(n), {}});
  for (char c = '0'; c <= '9'; ++c)
    keys.push_back({std::string("Numpad") + c, {std::string("Num") + c}});
  std::vector<KeyEntry> named{
      {"Space", {}},
      {"Enter", {"Return"}},
      {"Tab", {}},
      {"Escape", {"Esc"}},
      {"Backspace", {}},
      {"Delete", {"Del"}},
      {"Insert", {}},
      {"Home", {}},
      {"End", {}},
      {"PageUp", {}},
      {"PageDown", {}},
      {"PrintScreen", {}},
      {"Up", {"ArrowUp"}},
      {"Down", {"ArrowDown"}},
      {"Left", {"ArrowLeft"}},
      {"Right", {"ArrowRight"}},
      {"Backquote", {"`"}},
      {"Backslash", {"\\"}},
      {"BracketLeft", {"["}},
      {"BracketRight", {"]"}},
      {"Comma", {","}},
      {"Equal", {"="}},
      {"Minus", {"-"}},
      {"Period", {"."}},
      {"Quote", {"'"}},
      {"Semicolon", {";"}},
      {"Slash", {"/"}},
      {"NumpadAdd", {"NumAdd"}},
      {"NumpadSubtract", {"NumSubtract"}},
      {"NumpadMultiply", {"NumMultiply"}},
      {"NumpadDivide", {"NumDivide"}},
      {"NumpadDecimal", {"NumDecimal"}},
      {"NumpadEnter", {"NumEnter"}},
      {"NumpadEqual", {"NumEqual"}},
      {"MediaPlayPause", {}},
      {"MediaPlay", {}},
      {"MediaPause", {}},
      {"MediaStop", {}},
      {"MediaTrackNext", {}},
      {"MediaTrackPrevious", {}},
      {"AudioVolumeUp", {"VolumeUp"}},
      {"AudioVolumeDown", {"VolumeDown"}},
      {"AudioVolumeMute", {"VolumeMute"}},
  };
  keys.insert(keys.end(), named.begin(), named.end());
  return keys;
}

struct KeyTable {
  std::map<std::string, std::string, std::less<>> by_lower_name;  // any spelling -> key name
  std::vector<std::string> all_names;
};

const KeyTable& key_table() {
  // emplace keeps the first key stored for a lowered spelling, so a later entry with the same
  // spelling would not replace it. all_names records every spelling in table order.
  static const KeyTable table = [] {
    KeyTable t;
    for (const auto& key : build_key_table()) {
      t.by_lower_name.emplace(lower(key.name), key.name);
      t.all_names.push_back(key.name);
      for (const auto& alias : key.aliases) {
        t.by_lower_name.emplace(lower(alias), key.name);
        t.all_names.push_back(alias);
      }
    }
    return t;
  }();
  return table;
}

// e.g. "esc" gives "Escape" and "keyk" gives "K", the spelling stored in Accelerator::key.
std::optional<std::string> key_named(std::string_view token) {
  const auto& names = key_table().by_lower_name;
  auto it = names.find(lower(token));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  // Each '+' ends a part, and npos as the length takes the rest. "Ctrl+Alt+Space" gives "Ctrl",
  // "Alt" and "Space". "Ctrl++" gives "Ctrl", "" and "", so a '+' key cannot be written, and empty
  // text yields one empty part.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    tokens.push_back(text::trim(token));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator parsed;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    bool last = i + 1 == tokens.size();
    if (token.empty()) return std::unexpected("shortcut " + quoted(text) + " has an empty part");
    // A repeated modifier sets the same bit again, so "Ctrl+Ctrl+K" parses like "Ctrl+K".
    if (auto modifier = modifier_named(token)) {
      if (last) return std::unexpected("shortcut " + quoted(text) + " has no key after its modifiers");
      parsed.modifiers |= static_cast<unsigned>(*modifier);
      continue;
    }
    auto key = key_named(token);
    // An unknown part is called a key only in last place, e.g. "Foo+K" reports an unknown modifier
    // "Foo".
    if (!key) {
      return std::unexpected(last ? "unknown key " + quoted(token) + " in shortcut " + quoted(text)
                                  : "unknown modifier " + quoted(token) + " in shortcut " + quoted(text));
    }
    // A known key before the last part fails, e.g. "K+Ctrl" names "K".
    if (!last)
      return std::unexpected("shortcut " + quoted(text) + " has more than one key or a part after its key " +
                             quoted(token));
    parsed.key = *key;
  }
  return parsed;
}

// "F12" is true, while "F" and "Fx" are false. "F99" is also true, though the table stops at F24.
bool is_function_key(std::string_view key) {
  return key.size() >= 2 && key.front() == 'F' &&
         std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The span views the static table's vector, which lives until the program ends.
std::span<const std::string> accelerator_key_names() { return key_table().all_names; }

// e.g. Shift and Control set with key "K" gives "Ctrl+Shift+K" whatever order the input used.
std::string accelerator_text(const Accelerator& accelerator) {
  static constexpr std::array<std::pair<Modifier, std::string_view>, 4> ORDER{{
      {Modifier::Control, "Ctrl+"},
      {Modifier::Alt, "Alt+"},
      {Modifier::Shift, "Shift+"},
      {Modifier::Command, "Cmd+"},
  }};
  std::string out;
  for (const auto& [modifier, name] : ORDER)
    if (accelerator.has(modifier)) out += name;
  return out + accelerator.key;
}

}  // namespace pellum::desktop
