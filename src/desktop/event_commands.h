// The arguments of the event commands that pages call ("plugin:event|listen", "unlisten",
// "emit", "emit_to"), read once for both desktop layers, so that the tests' layer refuses and
// accepts exactly what the real one does. Reading never throws, whatever the page sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/desktop.h"

namespace pellum::desktop {

struct ListenCall {
  std::string event;
  std::int64_t handler;  // the page's id of its handler, answered back
};
struct UnlistenCall {
  std::string event;
  std::optional<std::int64_t> handler;  // `eventId`; none removes nothing
};
struct EmitCall {
  std::string event;
  Json payload;  // null when absent
};
struct EmitToCall {
  std::string target;  // a window or web-view label
  std::string event;
  Json payload;
};
using EventCall = std::variant<ListenCall, UnlistenCall, EmitCall, EmitToCall>;

// The call of event command `command` (the name after "|"), or the failure to answer it with.
// `event` is read first, for any name: a non-empty string. `handler` of listen is an integer;
// `eventId` of unlisten is used when it is an integer; `target` of emit_to is a string or an
// object with a string `label`. Other keys are ignored. None when `command` is none of the four
// (it is then not found).
std::optional<std::expected<EventCall, std::string>> read_event_call(std::string_view command, const Json& args);

// Answers one event command as both layers do: false when `command` is none of the four;
// otherwise the call is refused with the reader's failure, or `act` is given the call and the
// call is answered: listen with the handler's id, the others with null.
bool answer_event_command(std::string_view command, Invocation& call,
                          const std::function<void(const EventCall&)>& act);

}  // namespace pellum::desktop
