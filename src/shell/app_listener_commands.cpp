// The app area's listener pair. The events it names (a phone's back button, the app going to the
// background) never happen on a Linux desktop, so nothing is ever sent; registrations are still
// kept per window, bounded, and removed, so a page's own bookkeeping holds.
#include "shell/page_listeners.h"
#include "shell/served_commands.h"

namespace pellum {
namespace {

constexpr std::size_t MAX_EVENTS = 16;
constexpr std::size_t MAX_EVENT_BYTES = 256;

struct AppListeners {
  PageListeners listeners{MAX_EVENTS};
};

std::expected<std::string, std::string> event_arg(const CommandArgs& args) {
  auto event = args.string("event");
  if (!event) return event;
  if (event->empty() || event->size() > MAX_EVENT_BYTES)
    return std::unexpected(args.invalid("event", "invalid value: " + std::to_string(event->size()) +
                                                     " bytes, expected a name of 1 to " + std::to_string(MAX_EVENT_BYTES)));
  return event;
}

}  // namespace

void add_app_listener_commands(ServedCommands& table) {
  table.emplace("plugin:app|register_listener", now([](const ServedCall& call) -> CommandResult {
    auto event = event_arg(call.args);
    if (!event) return std::unexpected(event.error());
    auto added = call.app.resources().shared<AppListeners>()->listeners.add(call.caller.window_label, *event);
    if (!added) return std::unexpected(added.error());
    return Json(nullptr);
  }));
  table.emplace("plugin:app|remove_listener", now([](const ServedCall& call) -> CommandResult {
    auto event = event_arg(call.args);
    if (!event) return std::unexpected(event.error());
    call.app.resources().shared<AppListeners>()->listeners.remove(call.caller.window_label, *event);
    return Json(nullptr);
  }));
}

}  // namespace pellum
