// The command channel of one web view: the "pellum" script message handler with reply. Each
// call is identified natively (window and web-view labels from our bookkeeping, origin from the
// web view's current address) and routed; its promise is answered exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace pellum::desktop::gtk {

struct WebviewHost;

void attach_channel(WebviewHost& host, WebKitUserContentManager* manager);

// scheme://host[:port] of a URL, "null" when it has no such origin.
std::string origin_of(const std::string& url);

}  // namespace pellum::desktop::gtk
