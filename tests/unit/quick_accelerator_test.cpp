// Shortcut text: how it parses, which shortcuts are acceptable, and that the GTK layer can grab
// every key the parser knows.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "desktop/accelerator.h"
#include "desktop/gtk/keysym.h"
#include "quick_launcher/quick_shortcut.h"

namespace pellum {
namespace {

using desktop::accelerator_key_names;
using desktop::Modifier;
using desktop::parse_accelerator;

// Modifier values are cast to unsigned so that expected masks can be OR-ed together, as in CTRL |
// ALT for "Ctrl+Alt+Space", and compared with the parsed modifiers field as plain numbers.
constexpr unsigned ALT = static_cast<unsigned>(Modifier::Alt);
constexpr unsigned CTRL = static_cast<unsigned>(Modifier::Control);
constexpr unsigned SHIFT = static_cast<unsigned>(Modifier::Shift);
constexpr unsigned CMD = static_cast<unsigned>(Modifier::Command);

// Each case pins both the modifier mask and the one canonical key name. Modifier words match in
// any case, and spaces or tabs around parts are dropped. A repeated modifier collapses, so
// Ctrl+Control gives CTRL alone. CommandOrControl, CmdOrCtrl and Super all give CMD. Keys come out
// in one spelling: Digit5 becomes 5, ArrowUp becomes Up, NumAdd becomes NumpadAdd, and ; becomes
// Semicolon.
TEST(QuickAccelerator, ParsesModifiersWithoutRegardToCaseAndNamesTheKeyOneWay) {
  struct Case {
    std::string text;
    unsigned modifiers;
    std::string key;
  };
  for (const auto& c : std::vector<Case>{
           {"Ctrl+Alt+Space", CTRL | ALT, "Space"},
           {"cOnTrOl+option+space", CTRL | ALT, "Space"},
           {"  Cmd + k  ", CMD, "K"},
           {"Shift+Option+F12", SHIFT | ALT, "F12"},
           {"CommandOrControl+Digit5", CMD, "5"},
           {"CMDORCTRL+ArrowUp", CMD, "Up"},
           {"cmdorcontrol+Numpad7", CMD, "Numpad7"},
           {"CommandOrCtrl+NumAdd", CMD, "NumpadAdd"},
           {"Super+\t;", CMD, "Semicolon"},
           {"Ctrl+Control+,", CTRL, "Comma"},
           {"Alt+/", ALT, "Slash"},
           {"Ctrl+MediaPlayPause", CTRL, "MediaPlayPause"},
           {"Alt+VolumeUp", ALT, "AudioVolumeUp"},
           {"F24", 0, "F24"},
           {"a", 0, "A"},
       }) {
    auto parsed = parse_accelerator(c.text);
    // ASSERT rather than EXPECT, because the two checks below dereference parsed and so need a
    // value.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// Each text must fail with a non-empty message. The cases cover an empty part on either side of a
// plus, modifiers with no key, two keys, a modifier after the key, and modifier names outside the
// known set. They also cover function keys outside F1 to F24, and names the parser does not know,
// such as Plus, Spacebar or a non-ASCII letter.
TEST(QuickAccelerator, RefusesEmptyPartsMissingOrExtraKeysAndUnknownNames) {
  for (const std::string text : {"", "Ctrl+", "+K", "Ctrl++K", "Ctrl+ +K", "Ctrl+Alt", "Shift",
                                 "Ctrl+A+B", "A+Ctrl", "Ctrl+K+Alt", "Hyper+K", "Meta+K", "Ctrl+F25",
                                 "Ctrl+F0", "Ctrl+Plus", "Ctrl+Spacebar", "Ctrl+é"}) {
    auto parsed = parse_accelerator(text);
    EXPECT_FALSE(parsed) << '"' << text << "\" parsed with key " << parsed->key;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << text;
    }
  }
}

// validate_shortcut adds a rule on top of parsing. A function key may stand alone or with Shift
// only. Any other key needs Ctrl, Alt or Cmd, and Shift alone does not count, so media keys need a
// modifier too.
TEST(QuickAccelerator, FunctionKeysNeedNoModifierOtherKeysNeedOneBesidesShift) {
  struct Case {
    std::string text;
    bool acceptable;
  };
  for (const auto& c : std::vector<Case>{
           {"F5", true},
           {"Shift+F12", true},
           {"Ctrl+Alt+Space", true},
           {"Alt+Space", true},
           {"  Cmd+K  ", true},
           {"CmdOrCtrl+Shift+K", true},
           {"Shift+A", false},
           {"A", false},
           {"Space", false},
           {"Shift+Space", false},
           {"MediaPlayPause", false},
       }) {
    auto valid = validate_shortcut(c.text);
    EXPECT_EQ(valid.has_value(), c.acceptable) << c.text;
    // Every refused text in this table parses, so its error must be the MISSING_MODIFIER constant
    // and not a parser message.
    if (!c.acceptable && !valid) {
      EXPECT_EQ(valid.error(), MISSING_MODIFIER) << c.text;
    }
  }
}

// For text that does not parse, the parser's own message is passed through unchanged, so a caller
// can tell the two kinds of failure apart by comparing with MISSING_MODIFIER.
TEST(QuickAccelerator, ValidationReportsTheParsersTextForUnparsableShortcuts) {
  for (const std::string text : {"Ctrl+", "Ctrl+A+B", "Hyper+K"}) {
    auto valid = validate_shortcut(text);
    ASSERT_FALSE(valid) << text;
    EXPECT_EQ(valid.error(), parse_accelerator(text).error()) << text;
    EXPECT_NE(valid.error(), MISSING_MODIFIER);
  }
}

TEST(QuickAccelerator, EveryKeyTheParserKnowsCanBeGrabbed) {
  // The lower bound keeps the loop below from passing vacuously on an empty or cut-short key
  // table.
  ASSERT_GT(accelerator_key_names().size(), 100u);
  for (const auto& key : accelerator_key_names()) {
    // Each key is tried under three modifier spellings. Its parsed name must map through the GTK
    // layer to a keysym name that X11 resolves to a real KeySym, not NoSymbol.
    for (const std::string modifier : {"Ctrl+Alt+", "CmdOrCtrl+", "Cmd+"}) {
      auto parsed = parse_accelerator(modifier + key);
      ASSERT_TRUE(parsed) << modifier + key << ": " << parsed.error();
      auto symbol = desktop::gtk::keysym_name(parsed->key);
      ASSERT_TRUE(symbol) << modifier + key;
      EXPECT_NE(XStringToKeysym(symbol->c_str()), static_cast<KeySym>(NoSymbol)) << modifier + key;
    }
  }
}

// accelerator_text writes a parsed shortcut back in one form. Parsing that text must give an equal
// accelerator, whatever spelling, case or modifier order the input used.
TEST(QuickAccelerator, WrittenBackInOneFormThatParsesToTheSameShortcut) {
  for (const std::string text : {"Ctrl+Alt+Space", "shift+control+k", "Cmd+Option+Shift+Ctrl+F12",
                                 "CommandOrControl+Numpad7", "Alt+;"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text;
    auto again = parse_accelerator(desktop::accelerator_text(*parsed));
    ASSERT_TRUE(again) << desktop::accelerator_text(*parsed);
    EXPECT_EQ(*again, *parsed) << text;
  }
  // Modifiers are written as Ctrl, Alt, Shift, then the key, whatever the input order was.
  EXPECT_EQ(desktop::accelerator_text(*parse_accelerator("shift+alt+control+space")), "Ctrl+Alt+Shift+Space");
}

}  // namespace
}  // namespace pellum
