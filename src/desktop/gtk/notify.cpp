#include "desktop/gtk/notify.h"

#include <libnotify/notify.h>

namespace pellum::desktop::gtk {

Result show_notification(const std::string& app_name, const Notification& n) {
  if (!notify_is_initted() && !notify_init(app_name.c_str()))
    return std::unexpected("the notification service is not available");
  NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) {
    std::string text = error ? error->message : "the notification could not be shown";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace pellum::desktop::gtk
