// Accelerator text as the shell writes it, turned into the key-grab form of the GTK layer.
#include <gtest/gtest.h>

#include "desktop/gtk/accelerator.h"

namespace pellum::desktop::gtk {
namespace {

struct Case {
  std::string text;
  std::string grab;  // empty: refused
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class KeybinderAccelerator : public testing::TestWithParam<Case> {};

TEST_P(KeybinderAccelerator, ConvertsOrRefuses) {
  auto result = to_keybinder_accelerator(GetParam().text);
  if (GetParam().grab.empty()) {
    ASSERT_FALSE(result) << "accepted as " << *result;
    EXPECT_FALSE(result.error().empty());
  } else {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, GetParam().grab);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KeybinderAccelerator,
    testing::Values(Case{"Ctrl+Alt+Space", "<Ctrl><Alt>space"},
                    // Modifiers come out in one order whatever order they were written in.
                    Case{"Shift+Ctrl+K", "<Ctrl><Shift>k"},
                    Case{"alt+shift+super+f12", "<Alt><Shift><Super>F12"},
                    Case{"CommandOrControl+Enter", "<Ctrl>Return"},
                    Case{"Super+ArrowUp", "<Super>Up"},
                    Case{"Control+7", "<Ctrl>7"},
                    Case{"F1", "F1"},
                    Case{"Ctrl + Alt + Space", "<Ctrl><Alt>space"},
                    Case{"Ctrl+F25", ""},
                    // A modifier written twice is still one modifier.
                    Case{"Ctrl+Control+A", "<Ctrl>a"},
                    Case{"CmdOrControl+KeyQ", "<Ctrl>q"},
                    Case{"Alt+\tNumpad7", "<Alt>KP_7"},
                    Case{"Ctrl+;", "<Ctrl>semicolon"},
                    Case{"Super+MediaPlayPause", "<Super>XF86AudioPlay"},
                    Case{"Hyper+A", ""},
                    Case{"Ctrl+", ""},
                    Case{"", ""},
                    Case{"Ctrl+Alt", ""},
                    Case{"Ctrl+Plus", ""}));

}  // namespace
}  // namespace pellum::desktop::gtk
