// The command channel of the shell's own web views. Calls come as user messages from the page
// channel module in their web process (web_process/page_channel.cpp), which names the document
// whose main-frame function was called; every call is judged by that document's origin and by the
// labels of its web view and window, then routed. Its answer goes back exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace pellum::desktop::gtk {

struct WebviewHost;

// Answers the calls that reach the host's web view.
void attach_channel(WebviewHost& host);

// Where the web processes of the shell's own web context find the page channel module.
std::string page_channel_directory();

}  // namespace pellum::desktop::gtk
