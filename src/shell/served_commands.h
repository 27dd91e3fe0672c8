// The table of the framework and plugin commands the shell serves, and the groups that fill it,
// each in a file of its own. A body answers through the call's responder, at once or later
// from any thread; `now` adapts a body that answers at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "core/command.h"

namespace pellum {

// The call (its args named after the command without its area: "append") and where its answer goes.
struct ServedCall : CommandCall {
  std::shared_ptr<desktop::Responder> responder;
};

using ServedCommand = std::function<void(ServedCall&)>;
// Keyed by the full name, "plugin:<area>|<command>".
using ServedCommands = std::map<std::string, ServedCommand, std::less<>>;

template <class Body>
ServedCommand now(Body body) {
  return [body](ServedCall& call) {
    if constexpr (std::is_invocable_v<Body, ServedCall&>) desktop::reply(*call.responder, body(call));
    else desktop::reply(*call.responder, body(call.app, call.args));
  };
}

// Decoders of the arguments these groups share, failing with the invalid-arguments text.
std::expected<std::int64_t, std::string> integer_arg(const CommandArgs& args, std::string_view key,
                                                     std::int64_t min, std::int64_t max);
// Absent or null: none; otherwise as integer_arg.
std::expected<std::optional<std::int64_t>, std::string> optional_integer_arg(const CommandArgs& args,
                                                                              std::string_view key, std::int64_t min,
                                                                              std::int64_t max);
// The array under `key`, which must be there.
std::expected<Json, std::string> sequence_arg(const CommandArgs& args, std::string_view key);
// A resource id: an integer from 1 to the largest id.
std::expected<desktop::ResourceTable::Id, std::string> rid_arg(const CommandArgs& args, std::string_view key = "rid");
// Absent or null: none.
std::expected<std::optional<desktop::ResourceTable::Id>, std::string> optional_rid_arg(const CommandArgs& args,
                                                                                        std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool_arg(const CommandArgs& args, std::string_view key);
// The object under `key` (absent or null: an empty one), for bodies that take an options record.
std::expected<CommandArgs, std::string> options_arg(const CommandArgs& args, std::string_view key);

// path: POSIX path functions and the user's and application's directories.
void add_path_commands(ServedCommands& table);
// resources and image: images decoded from bytes or files, closed by id.
void add_image_commands(ServedCommands& table);
// menu: menus the page builds and shows over its window.
void add_menu_commands(ServedCommands& table);
// tray: tray icons of the page's own.
void add_tray_commands(ServedCommands& table);
// notification: the pages' notifications, their channels, action types and listeners.
void add_notification_commands(ServedCommands& table);
// app: the listener pair, for events a desktop never has.
void add_app_listener_commands(ServedCommands& table);

}  // namespace pellum
