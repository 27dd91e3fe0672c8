#include "desktop/gtk/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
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
struct Modifier {
  std::string_view grab;
  std::array<std::string_view, 5> names;
};
constexpr std::array<Modifier, 4> MODIFIERS{{
    {"<Ctrl>", {"ctrl", "control", "cmdorctrl", "commandorcontrol", ""}},
    {"<Alt>", {"alt", "option", "", "", ""}},
    {"<Shift>", {"shift", "", "", "", ""}},
    {"<Super>", {"super", "meta", "cmd", "command", ""}},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> NAMED_KEYS{{
    {"space", "space"},      {"enter", "Return"},      {"return", "Return"},
    {"tab", "Tab"},          {"escape", "Escape"},     {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},  {"insert", "Insert"},
    {"home", "Home"},        {"end", "End"},           {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},           {"down", "Down"},
    {"left", "Left"},        {"right", "Right"},       {"arrowup", "Up"},
    {"arrowdown", "Down"},   {"arrowleft", "Left"},    {"arrowright", "Right"},
    {"comma", "comma"},
}};

std::expected<std::string, std::string> key_name(std::string_view key) {
  std::string k = lower(key);
  if (k.size() == 1 && (std::isalnum(static_cast<unsigned char>(k[0])))) return k;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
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
    parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (auto& part : parts) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) return std::unexpected("invalid accelerator \"" + std::string(accelerator) + "\"");
  }

  std::array<bool, MODIFIERS.size()> used{};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = lower(parts[i]);
    bool known = false;
    for (std::size_t m = 0; m < MODIFIERS.size(); ++m) {
      if (std::find(MODIFIERS[m].names.begin(), MODIFIERS[m].names.end(), name) ==
          MODIFIERS[m].names.end())
        continue;
      if (used[m]) return std::unexpected("repeated modifier \"" + std::string(parts[i]) + "\"");
      used[m] = known = true;
    }
    if (!known) return std::unexpected("unsupported modifier \"" + std::string(parts[i]) + "\"");
  }

  auto key = key_name(parts.back());
  if (!key) return std::unexpected(key.error());
  std::string out;
  for (std::size_t m = 0; m < MODIFIERS.size(); ++m)
    if (used[m]) out += MODIFIERS[m].grab;
  return out + *key;
}

}  // namespace pellum::desktop::gtk
