/*
 * Reads the arguments a page sends with an event command into one of four typed calls, and answers
 * the invocation from that reading. read_event_call returns none for names it does not know;
 * answer_event_command either rejects with the reader's message, or hands the call to `act` and
 * then resolves.
 */
#include "desktop/event_commands.h"

namespace pellum::desktop {
namespace {

// Null when `args` is not an object or lacks `key`, so the typed readers below return none instead
// of throwing.
const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& args, const char* key) {
  const Json* value = member(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> integer_member(const Json& args, const char* key) {
  const Json* value = member(args, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::string invalid(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

}  // namespace

std::optional<std::expected<EventCall, std::string>> read_event_call(std::string_view command, const Json& args) {
  using Read = std::expected<EventCall, std::string>;
  std::optional<std::string> event = string_member(args, "event");
  // This check runs before the command name is matched. An unknown command with a missing or empty
  // `event` is therefore rejected, not reported as not found.
  if (!event || event->empty()) return Read(std::unexpected(invalid("event", command)));
  auto payload = [&args] {
    const Json* value = member(args, "payload");
    return value ? *value : Json();
  };
  if (command == "listen") {
    std::optional<std::int64_t> handler = integer_member(args, "handler");
    if (!handler) return Read(std::unexpected(invalid("handler", command)));
    return Read(ListenCall{std::move(*event), *handler});
  }
  // A missing or non-integer `eventId` is not an error; the call then carries no handler.
  if (command == "unlisten") return Read(UnlistenCall{std::move(*event), integer_member(args, "eventId")});
  if (command == "emit") return Read(EmitCall{std::move(*event), payload()});
  if (command == "emit_to") {
    std::optional<std::string> target = string_member(args, "target");
    // This is tried only when `target` was not a string: {"label":"main"} yields "main", while an
    // object without a string label still fails below.
    if (const Json* object = member(args, "target"); !target && object && object->is_object())
      target = string_member(*object, "label");
    if (!target) return Read(std::unexpected(invalid("target", command)));
    return Read(EmitToCall{std::move(*target), std::move(*event), payload()});
  }
  return std::nullopt;
}

bool answer_event_command(std::string_view command, Invocation& call,
                          const std::function<void(const EventCall&)>& act) {
  auto read = read_event_call(command, call.args);
  if (!read) return false;
  if (!*read) {
    call.responder->reject(std::move(read->error()));
    return true;
  }
  act(**read);
  if (const auto* listen = std::get_if<ListenCall>(&**read)) call.responder->resolve(listen->handler);
  else call.responder->resolve(nullptr);
  return true;
}

}  // namespace pellum::desktop
