// Shortcut text as the shell writes it, parsed once, and the X key symbol the GTK layer grabs
// for the parsed key: every spelling of a key lands on the symbol of that key.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "desktop/accelerator.h"
#include "desktop/gtk/keysym.h"

namespace pellum::desktop::gtk {
namespace {

constexpr unsigned ALT = static_cast<unsigned>(Modifier::Alt);
constexpr unsigned CTRL = static_cast<unsigned>(Modifier::Control);
constexpr unsigned SHIFT = static_cast<unsigned>(Modifier::Shift);
constexpr unsigned CMD = static_cast<unsigned>(Modifier::Command);

struct Case {
  std::string text;
  unsigned modifiers = 0;
  std::string keysym;  // empty: refused
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ShortcutKeysym : public testing::TestWithParam<Case> {};

TEST_P(ShortcutKeysym, ParsedKeyHasTheKeysymOfThatKey) {
  auto parsed = parse_accelerator(GetParam().text);
  std::optional<std::string> symbol = parsed ? keysym_name(parsed->key) : std::nullopt;
  if (GetParam().keysym.empty()) {
    EXPECT_FALSE(symbol) << "accepted as " << *symbol;
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(symbol) << parsed->key;
  EXPECT_EQ(*symbol, GetParam().keysym);
  EXPECT_EQ(parsed->modifiers, GetParam().modifiers);
  EXPECT_NE(XStringToKeysym(symbol->c_str()), static_cast<KeySym>(NoSymbol)) << *symbol;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutKeysym,
    testing::Values(Case{"Ctrl+Alt+Space", CTRL | ALT, "space"},
                    // Modifiers are a set: written in any order, they are the same shortcut.
                    Case{"Shift+Ctrl+K", CTRL | SHIFT, "k"},
                    Case{"alt+shift+super+f12", ALT | SHIFT | CMD, "F12"},
                    Case{"CommandOrControl+Enter", CMD, "Return"},
                    Case{"Super+ArrowUp", CMD, "Up"},
                    Case{"Control+7", CTRL, "7"},
                    Case{"F1", 0, "F1"},
                    Case{"Ctrl + Alt + Space", CTRL | ALT, "space"},
                    // Unicode white space around a token is trimmed like any other.
                    Case{"Ctrl+\u00a0Alt\u2003+Space", CTRL | ALT, "space"},
                    Case{"Ctrl+F25", 0, ""},
                    // A modifier written twice is still one modifier.
                    Case{"Ctrl+Control+A", CTRL, "a"},
                    Case{"CmdOrControl+KeyQ", CMD, "q"},
                    Case{"Alt+\tNumpad7", ALT, "KP_7"},
                    Case{"Ctrl+Alt+NumAdd", CTRL | ALT, "KP_Add"},
                    Case{"Ctrl+;", CTRL, "semicolon"},
                    Case{"Super+MediaPlayPause", CMD, "XF86AudioPlay"},
                    Case{"Hyper+A", 0, ""},
                    Case{"Ctrl+", 0, ""},
                    Case{"", 0, ""},
                    Case{"Ctrl+Alt", 0, ""},
                    Case{"Ctrl+Plus", 0, ""}));

TEST(ShortcutKeysym, NamesTheParserNeverGivesHaveNoKeysym) {
  for (const std::string key : {"", "k", "space", "F0", "F25", "F05", "Numpad", "NumpadX", "KeyA", "Plus"})
    EXPECT_FALSE(keysym_name(key)) << '"' << key << '"';
}

}  // namespace
}  // namespace pellum::desktop::gtk
