// System notifications over the freedesktop notification service (libnotify).
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

Result show_notification(const std::string& app_name, const Notification& notification);

}  // namespace pellum::desktop::gtk
