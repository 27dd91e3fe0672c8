// Turns accelerator text as the shell writes it ("Ctrl+Alt+Space") into the key-grab form of
// keybinder ("<Ctrl><Alt>space"). Pure text work; no GTK.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellum::desktop::gtk {

std::expected<std::string, std::string> to_keybinder_accelerator(std::string_view accelerator);

}  // namespace pellum::desktop::gtk
