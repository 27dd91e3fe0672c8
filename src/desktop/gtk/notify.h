// System notifications over the freedesktop notification service (libnotify), shown in the
// background: the call hands the notification over and returns at once. They reach the server in
// the order they were handed over, unless one of them goes unanswered. A followed notification
// (one with a key) has its buttons, and is known until the server says it closed.
#pragma once

#include <string>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

// `desktop_entry` names the application's desktop file (without ".desktop") for the server.
Result show_notification(const std::string& app_name, const std::string& desktop_entry,
                         const Notification& notification);
// Takes the followed notification `key` away, after what was handed over before it.
void close_notification(std::int64_t key);

}  // namespace pellum::desktop::gtk
