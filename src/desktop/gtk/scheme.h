// The `pellum` URI scheme: application pages and their assets served from the asset resolver,
// with the page's content security policy sent as a response header.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

inline constexpr const char* APP_SCHEME = APP_SCHEME_NAME.data();

void register_app_scheme(WebKitWebContext* context, AssetResolver resolver);

}  // namespace pellum::desktop::gtk
