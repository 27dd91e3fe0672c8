// What the two halves of the page channel agree on: the UI process's web views and the module
// that every web process of the shell's own web context loads (page_channel.cpp). No GTK or
// WebKit type here: both halves include it.
#pragma once

namespace pellum::desktop::gtk::page_channel {

// The native function the module defines on the window of every main frame:
// __PELLUM_CHANNEL__(command, args_json, done) sends one call and later calls done(reply_json).
inline constexpr const char* GLOBAL_NAME = "__PELLUM_CHANNEL__";

// Web process -> web view: parameters "(ayayay)": the command, the arguments as JSON text, and the
// address of the document whose main-frame window holds the function called (the module defines it
// nowhere else). The three texts travel as bytes, exactly as the page gave them.
inline constexpr const char* CALL_MESSAGE = "pellum.call";
inline constexpr const char* CALL_PARAMETERS = "(ayayay)";

// Web view -> web process, the reply to a call: a string, {"ok": value} or {"err": text}.
inline constexpr const char* REPLY_MESSAGE = "pellum.reply";

// The folder the module is built into and installed in, beside the executable.
inline constexpr const char* MODULE_FOLDER = "web-extensions";

}  // namespace pellum::desktop::gtk::page_channel
