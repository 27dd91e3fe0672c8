// The notification plugin as a freedesktop notification service can serve it. A page's
// notifications are known by an id (given, or made) while they are on screen; channels and action
// types are kept by the shell and shape the notifications that name them (a channel's importance
// becomes the urgency, an action type's actions the buttons). Clicks and shown notifications
// reach the windows that registered for them as the events "notification://actionPerformed" and
// "notification://notification". Nothing is scheduled: the system keeps no notification for later.
#include <limits>

#include "shell/page_listeners.h"
#include "shell/plugin_commands.h"
#include "shell/served_commands.h"

namespace pellum {
namespace {

// A notification service shows a few at a time; these keep what a page leaves with the shell
// small whatever it sends.
constexpr std::size_t MAX_TEXT_BYTES = 64 * 1024;
// Caps the arrays that list() accepts: the notifications of batch, remove_active and cancel, the
// types of register_action_types and each type's actions, which MAX_ACTIONS limits further.
constexpr std::size_t MAX_LIST = 1000;
// create_channel refuses a new id once this many channels are kept, but it can still replace a
// channel whose id is already kept.
constexpr std::size_t MAX_CHANNELS = 32;
// register_action_types counts only ids not kept yet against this limit, so re-registering a kept
// type never fails on it.
constexpr std::size_t MAX_ACTION_TYPES = 32;
// Desktops show three or four buttons; more would be cut off.
constexpr std::size_t MAX_ACTIONS = 8;
// Importance as the pages give it: none, min, low, default, high.
constexpr std::int64_t DEFAULT_IMPORTANCE = 3;
// Also the highest importance create_channel accepts. read_notification maps 0 to 2 to Low
// urgency, 3 to Normal, and 4 to Critical.
constexpr std::int64_t HIGH_IMPORTANCE = 4;

// What a page sees of one of its notifications, in get_active and in the events.
struct Shown {
  // Taken from NotificationState::generations when shown. on_closed removes the entry only while
  // this still matches, so the close of an earlier notification with the same id leaves its
  // replacement active.
  std::uint64_t generation = 0;
  // The {id, title, body, channelId, actionTypeId} object that read_notification builds.
  Json record;
};

// importance becomes the urgency of notifications that name the channel, sound fills in for those
// without one of their own, and record is what list_channels returns.
struct Channel {
  std::int64_t importance = DEFAULT_IMPORTANCE;
  std::optional<std::string> sound;
  Json record;
};

// Shell-side state shared by every notification command and by the callbacks of shown
// notifications, which hold it only weakly.
struct NotificationState {
  std::map<std::string, Channel> channels;
  std::map<std::string, std::vector<desktop::NotificationButton>> action_types;
  // A std::map, so get_active lists records in ascending id order.
  std::map<std::int32_t, Shown> active;
  // Bumped once per show() and never reset, so every handed-over notification gets a distinct
  // generation.
  std::uint64_t generations = 0;
  // The last id made for a notification that gave none. It starts at 0, so the first made id is 1.
  std::int32_t made = 0;
  // Two events per window: the two names register_listener accepts.
  PageListeners listeners{2};
};

// Every command and callback reaches the notification state through the app's resources.
std::shared_ptr<NotificationState> state_of(desktop::App& app) { return app.resources().shared<NotificationState>(); }

const std::string ACTION_PERFORMED = "actionPerformed";
const std::string SHOWN = "notification";

// Emits to each window registered for the event. Emit results are discarded, so one failing window
// does not stop the others.
void tell(desktop::App& app, const NotificationState& state, const std::string& event, const Json& payload) {
  for (const auto& window : state.listeners.windows_for(event)) (void)app.emit_to(window, "notification://" + event, payload);
}

// ---- decoders --------------------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> text(const CommandArgs& fields, std::string_view key) {
  // A wrong type passes its error on unchanged, and absent stays absent. A string over the limit
  // is refused with its size, e.g. 70000 bytes gives "70000 bytes, more than 65536".
  auto value = fields.optional_string(key);
  if (!value) return value;
  if (*value && (*value)->size() > MAX_TEXT_BYTES)
    return std::unexpected(fields.invalid(key, std::to_string((*value)->size()) + " bytes, more than " +
                                                   std::to_string(MAX_TEXT_BYTES)));
  return value;
}

std::expected<std::string, std::string> required_text(const CommandArgs& fields, std::string_view key) {
  // string() runs first so that a missing key reports that error instead of being read as absent
  // by text(). After the byte bound, an empty value is refused too.
  if (auto present = fields.string(key); !present) return std::unexpected(present.error());
  auto value = text(fields, key);
  if (!value) return std::unexpected(value.error());
  if ((*value)->empty()) return std::unexpected(fields.invalid(key, "invalid value: an empty string, expected a name"));
  return **value;
}

// The array under `key`: absent or null is none; at most MAX_LIST entries.
std::expected<std::optional<Json>, std::string> list(const CommandArgs& args, std::string_view key) {
  // Both a missing key and null mean no list, so callers such as ids_arg read this as "all".
  if (auto given = args.value(key); !given || given->is_null()) return std::optional<Json>();
  auto value = sequence_arg(args, key);
  if (!value) return std::unexpected(value.error());
  if (value->size() > MAX_LIST)
    return std::unexpected(args.invalid(key, std::to_string(value->size()) + " entries, more than " +
                                                 std::to_string(MAX_LIST)));
  return std::optional<Json>(*value);
}

std::expected<Json, std::string> required_list(const CommandArgs& args, std::string_view key) {
  // Unlike list(), a missing key is an error here, and an explicit null is refused as the wrong
  // type.
  if (auto present = args.value(key); !present) return std::unexpected(present.error());
  auto value = list(args, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(args.invalid(key, "invalid type: null, expected a sequence"));
  return **value;
}

// Wraps one element of an array as arguments under the same command, so field errors from the
// wrapped map are reported through the same CommandArgs calls. Anything but a JSON object is
// refused.
std::expected<CommandArgs, std::string> record(const CommandArgs& args, std::string_view key, const Json& value) {
  if (!value.is_object())
    return std::unexpected(args.invalid(key, "invalid type: " + describe_json(value) + ", expected a map"));
  return CommandArgs(args.command(), value);
}

// Page ids are int32. Given ids outside this range are refused by the integer readers, and made
// ids wrap at ID_MAX.
constexpr std::int64_t ID_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t ID_MAX = std::numeric_limits<std::int32_t>::max();

// A decoded notification: the page id, what is handed to the desktop, and the record the page sees
// back.
struct PageNotification {
  std::int32_t id = 0;
  desktop::Notification notification;
  Json record;
};

// One notification's options, as notify, show and batch take them. Options this desktop has no
// use for (icons, groups, attachments, ...) are let through unread.
std::expected<PageNotification, std::string> read_notification(const CommandArgs& fields, NotificationState& state,
                                                                const std::string& command) {
  // Any non-null schedule is refused, since nothing is kept for later.
  if (auto when = fields.value("schedule"); when && !when->is_null())
    return std::unexpected(not_supported_here("plugin:notification|" + command + " schedule"));
  // title must be present and a string; text() then applies the byte limit to it.
  auto title = fields.string("title");
  if (!title) return std::unexpected(title.error());
  if (auto bounded = text(fields, "title"); !bounded) return std::unexpected(bounded.error());
  auto body = text(fields, "body");
  if (!body) return std::unexpected(body.error());
  // Any integer in int32 range is accepted, including zero and negatives.
  auto id = optional_integer_arg(fields, "id", ID_MIN, ID_MAX);
  if (!id) return std::unexpected(id.error());
  // The channel and action-type ids have no byte limit; they are only looked up, and an unknown
  // one fails below.
  auto channel_id = fields.optional_string("channelId");
  if (!channel_id) return std::unexpected(channel_id.error());
  auto action_type_id = fields.optional_string("actionTypeId");
  if (!action_type_id) return std::unexpected(action_type_id.error());
  auto sound = text(fields, "sound");
  if (!sound) return std::unexpected(sound.error());
  auto silent = optional_bool_arg(fields, "silent");
  if (!silent) return std::unexpected(silent.error());

  PageNotification page;
  auto& n = page.notification;
  n.title = *title;
  n.body = body->value_or("");
  n.sound = *sound;
  n.silent = silent->value_or(false);
  // Urgency is set only when a channel is named; e.g. a channel of importance 4 yields Critical.
  if (*channel_id) {
    auto channel = state.channels.find(**channel_id);
    if (channel == state.channels.end()) return std::unexpected("no notification channel with id " + **channel_id);
    const auto importance = channel->second.importance;
    n.urgency = importance < DEFAULT_IMPORTANCE   ? desktop::NotificationUrgency::Low
                : importance >= HIGH_IMPORTANCE ? desktop::NotificationUrgency::Critical
                                                : desktop::NotificationUrgency::Normal;
    // The channel's sound applies only when the notification names none itself.
    if (!n.sound) n.sound = channel->second.sound;
  }
  if (*action_type_id) {
    auto type = state.action_types.find(**action_type_id);
    if (type == state.action_types.end())
      return std::unexpected("no notification action type with id " + **action_type_id);
    // The buttons are copied, so a later re-registration of the type does not change notifications
    // already read.
    n.buttons = type->second;
  }
  // A given id is used even when that id is active; show() then replaces the active entry.
  if (*id) {
    page.id = static_cast<std::int32_t>(**id);
  } else {
    // Made ids count up from 1 and pass over any still on screen.
    do {
      // Wrapping to 1 keeps made ids positive. For example, if made is 5 and id 6 is active, the
      // loop stops at 7.
      state.made = state.made == ID_MAX ? 1 : state.made + 1;
    } while (state.active.contains(state.made));
    page.id = state.made;
  }
  // Absent channel or action-type ids appear as null in the record.
  auto optional_text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  page.record = Json{{"id", page.id},
                     {"title", n.title},
                     {"body", n.body},
                     {"channelId", optional_text(*channel_id)},
                     {"actionTypeId", optional_text(*action_type_id)}};
  return page;
}

// options must be present and a map; its fields are then read as one notification.
std::expected<PageNotification, std::string> read_options(const ServedCall& call, NotificationState& state) {
  auto options = call.args.value("options");
  if (!options) return std::unexpected(options.error());
  auto fields = record(call.args, "options", *options);
  if (!fields) return std::unexpected(fields.error());
  return read_notification(*fields, state, call.args.command());
}

// ---- showing ---------------------------------------------------------------------------------

// Hands one notification over; it is active from now until the server says it went.
desktop::Result show(desktop::App& app, const std::shared_ptr<NotificationState>& state, PageNotification page) {
  // Pre-incremented, so the first generation is 1 and none repeats.
  const std::uint64_t generation = ++state->generations;
  const std::int32_t id = page.id;
  // Callbacks hold only a weak pointer, so they do nothing once the state is gone.
  std::weak_ptr<NotificationState> weak = state;
  auto& n = page.notification;
  // The page id is the desktop key; remove_active passes the same id to close_notification.
  n.key = id;
  // The record is captured by value, so the event carries the notification as read, even after it
  // leaves active.
  n.on_shown = [&app, weak, record = page.record] {
    if (auto s = weak.lock()) tell(app, *s, SHOWN, record);
  };
  // A nullopt button means the notification body was clicked, reported as "tap".
  n.on_action = [&app, weak, record = page.record](const std::optional<std::string>& button) {
    // "tap": the notification itself, as mobile systems name it.
    if (auto s = weak.lock()) tell(app, *s, ACTION_PERFORMED, Json{{"actionId", button.value_or("tap")}, {"notification", record}});
  };
  // Example: id 7 is shown with generation 3, then shown again with generation 4. When the first
  // one closes, it finds generation 4 and leaves the entry alone.
  n.on_closed = [weak, id, generation] {
    auto s = weak.lock();
    if (!s) return;
    if (auto it = s->active.find(id); it != s->active.end() && it->second.generation == generation) s->active.erase(it);
  };
  // The entry being replaced is kept so that a failed hand-over can restore it.
  auto previous = state->active.find(id);
  std::optional<Shown> replaced;
  if (previous != state->active.end()) replaced = previous->second;
  // active is written before the desktop is asked, and put back afterwards on failure, so a failed
  // show leaves active as it was.
  state->active[id] = Shown{generation, page.record};
  if (auto handed = app.notify(n); !handed) {
    if (replaced) state->active[id] = *replaced;
    else state->active.erase(id);
    return handed;
  }
  return {};
}

// Answers null; show_one answers the id instead.
CommandResult notify(const ServedCall& call) {
  auto state = state_of(call.app);
  auto page = read_options(call, *state);
  if (!page) return std::unexpected(page.error());
  if (auto shown = show(call.app, state, std::move(*page)); !shown) return std::unexpected(shown.error());
  return Json(nullptr);
}

CommandResult show_one(const ServedCall& call) {
  auto state = state_of(call.app);
  auto page = read_options(call, *state);
  if (!page) return std::unexpected(page.error());
  // The id is copied now because show() takes the page by move.
  const std::int32_t id = page->id;
  if (auto shown = show(call.app, state, std::move(*page)); !shown) return std::unexpected(shown.error());
  return Json(id);
}

// Every entry is read before any is shown, so bad options show none of them.
CommandResult batch(const ServedCall& call) {
  auto state = state_of(call.app);
  auto entries = required_list(call.args, "notifications");
  if (!entries) return std::unexpected(entries.error());
  std::vector<PageNotification> pages;
  for (const auto& entry : *entries) {
    auto fields = record(call.args, "notifications", entry);
    if (!fields) return std::unexpected(fields.error());
    auto page = read_notification(*fields, *state, call.args.command());
    if (!page) return std::unexpected(page.error());
    pages.push_back(std::move(*page));
  }
  // Ids are returned in entry order. If a show fails partway, the ones already shown stay shown
  // and only the error is returned.
  Json ids = Json::array();
  for (auto& page : pages) {
    const std::int32_t id = page.id;
    if (auto shown = show(call.app, state, std::move(page)); !shown) return std::unexpected(shown.error());
    ids.push_back(id);
  }
  return ids;
}

// The records of everything still active, in ascending id order.
CommandResult get_active(const ServedCall& call) {
  Json answer = Json::array();
  for (const auto& [id, shown] : state_of(call.app)->active) answer.push_back(shown.record);
  return answer;
}

// The ids under `notifications`, each a record {id} (`records`) or a bare integer; none: all.
std::expected<std::optional<std::vector<std::int32_t>>, std::string> ids_arg(const CommandArgs& args, bool records) {
  // A missing or null list gives nullopt, which remove_active treats as every active notification.
  auto entries = list(args, "notifications");
  if (!entries) return std::unexpected(entries.error());
  if (!*entries) return std::optional<std::vector<std::int32_t>>();
  std::vector<std::int32_t> ids;
  for (const auto& entry : **entries) {
    // A bare integer is wrapped under the key "notifications" so integer_arg can check it like a
    // record field, with errors naming that key.
    auto fields = records ? record(args, "notifications", entry)
                          : std::expected<CommandArgs, std::string>(CommandArgs(args.command(), Json{{"notifications", entry}}));
    if (!fields) return std::unexpected(fields.error());
    auto id = integer_arg(*fields, records ? "id" : "notifications", ID_MIN, ID_MAX);
    if (!id) return std::unexpected(id.error());
    ids.push_back(static_cast<std::int32_t>(*id));
  }
  return std::optional<std::vector<std::int32_t>>(std::move(ids));
}

// Ids that are not active are skipped silently; only those actually erased are closed on the
// desktop.
CommandResult remove_active(const ServedCall& call) {
  auto ids = ids_arg(call.args, true);
  if (!ids) return std::unexpected(ids.error());
  auto state = state_of(call.app);
  std::vector<std::int32_t> gone;
  if (*ids) {
    for (auto id : **ids)
      if (state->active.erase(id)) gone.push_back(id);
  } else {
    for (const auto& [id, shown] : state->active) gone.push_back(id);
    state->active.clear();
  }
  for (auto id : gone) call.app.close_notification(id);
  return Json(nullptr);
}

// ---- channels and action types ---------------------------------------------------------------

CommandResult create_channel(const ServedCall& call) {
  // id and name are required and non-empty, importance must be 0 to 4 (default 3), and visibility
  // must be -1 to 1.
  const auto& fields = call.args;
  auto id = required_text(fields, "id");
  if (!id) return std::unexpected(id.error());
  auto name = required_text(fields, "name");
  if (!name) return std::unexpected(name.error());
  auto description = text(fields, "description");
  if (!description) return std::unexpected(description.error());
  auto sound = text(fields, "sound");
  if (!sound) return std::unexpected(sound.error());
  auto light_color = text(fields, "lightColor");
  if (!light_color) return std::unexpected(light_color.error());
  auto lights = optional_bool_arg(fields, "lights");
  if (!lights) return std::unexpected(lights.error());
  auto vibration = optional_bool_arg(fields, "vibration");
  if (!vibration) return std::unexpected(vibration.error());
  auto importance = optional_integer_arg(fields, "importance", 0, HIGH_IMPORTANCE);
  if (!importance) return std::unexpected(importance.error());
  auto visibility = optional_integer_arg(fields, "visibility", -1, 1);
  if (!visibility) return std::unexpected(visibility.error());

  auto state = state_of(call.app);
  // The limit is checked only for a new id; at 32 channels, an existing one can still be
  // redefined.
  if (!state->channels.contains(*id) && state->channels.size() >= MAX_CHANNELS)
    return std::unexpected("at most " + std::to_string(MAX_CHANNELS) + " notification channels");
  auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Channel channel;
  channel.importance = importance->value_or(DEFAULT_IMPORTANCE);
  channel.sound = *sound;
  channel.record = Json{{"id", *id},
                        {"name", *name},
                        {"description", optional(*description)},
                        {"sound", optional(*sound)},
                        {"lights", lights->value_or(false)},
                        {"lightColor", optional(*light_color)},
                        {"vibration", vibration->value_or(false)},
                        {"importance", channel.importance},
                        {"visibility", optional(*visibility)}};
  // A channel with the same id is replaced whole. Notifications already shown keep the urgency
  // they were given.
  state->channels[*id] = std::move(channel);
  return Json(nullptr);
}

CommandResult delete_channel(const ServedCall& call) {
  // Read with string() rather than required_text, so an empty id is simply not found and reported
  // as no such channel.
  auto id = call.args.string("id");
  if (!id) return std::unexpected(id.error());
  if (!state_of(call.app)->channels.erase(*id)) return std::unexpected("no notification channel with id " + *id);
  return Json(nullptr);
}

CommandResult list_channels(const ServedCall& call) {
  Json answer = Json::array();
  // Channels come back in ascending id order of the map.
  for (const auto& [id, channel] : state_of(call.app)->channels) answer.push_back(channel.record);
  return answer;
}

// Types whose ids are registered already are replaced; all are read before any is kept.
CommandResult register_action_types(const ServedCall& call) {
  auto types = required_list(call.args, "types");
  if (!types) return std::unexpected(types.error());
  // Staged so that one bad type keeps none. A repeated id within one call keeps the later entry.
  std::map<std::string, std::vector<desktop::NotificationButton>> read;
  for (const auto& type : *types) {
    auto fields = record(call.args, "types", type);
    if (!fields) return std::unexpected(fields.error());
    auto id = required_text(*fields, "id");
    if (!id) return std::unexpected(id.error());
    auto actions = required_list(*fields, "actions");
    if (!actions) return std::unexpected(actions.error());
    // At most eight buttons per type; more is refused before any action is read.
    if (actions->size() > MAX_ACTIONS)
      return std::unexpected(fields->invalid("actions", std::to_string(actions->size()) + " actions, more than " +
                                                            std::to_string(MAX_ACTIONS)));
    std::vector<desktop::NotificationButton> buttons;
    for (const auto& action : *actions) {
      auto one = record(*fields, "actions", action);
      if (!one) return std::unexpected(one.error());
      auto action_id = required_text(*one, "id");
      if (!action_id) return std::unexpected(action_id.error());
      auto title = required_text(*one, "title");
      if (!title) return std::unexpected(title.error());
      buttons.push_back({*action_id, *title});
    }
    read[*id] = std::move(buttons);
  }
  auto state = state_of(call.app);
  // Counts only new ids. With 30 kept and 3 sent, one of them already kept, the total is 32 and
  // allowed; three new ids would make 33 and be refused.
  std::size_t total = state->action_types.size();
  for (const auto& [id, buttons] : read) total += state->action_types.contains(id) ? 0 : 1;
  if (total > MAX_ACTION_TYPES)
    return std::unexpected("at most " + std::to_string(MAX_ACTION_TYPES) + " notification action types");
  // Reached only after every type has been read and the count checked.
  for (auto& [id, buttons] : read) state->action_types[id] = std::move(buttons);
  return Json(nullptr);
}

CommandResult register_listener(const ServedCall& call) {
  auto event = call.args.string("event");
  if (!event) return std::unexpected(event.error());
  if (*event != ACTION_PERFORMED && *event != SHOWN)
    return std::unexpected(call.args.invalid("event", "unknown event `" + *event + "`, expected " + ACTION_PERFORMED +
                                                          " or " + SHOWN));
  // Keyed by the calling window's label. A repeated registration adds nothing, and PageListeners'
  // limit of two covers both events.
  if (auto added = state_of(call.app)->listeners.add(call.caller.window_label, *event); !added)
    return std::unexpected(added.error());
  return Json(nullptr);
}

// The desktop's notification service asks nothing of the user before showing one.
CommandResult granted(const ServedCall&) { return Json("granted"); }

}  // namespace

void add_notification_commands(ServedCommands& table) {
  // Permission is reported as always granted; the other permission commands answer "granted".
  table.emplace("plugin:notification|is_permission_granted", now([](const ServedCall&) -> CommandResult { return Json(true); }));
  table.emplace("plugin:notification|request_permission", now(granted));
  table.emplace("plugin:notification|permission_state", now(granted));
  table.emplace("plugin:notification|check_permissions", now(granted));
  table.emplace("plugin:notification|notify", now(notify));
  table.emplace("plugin:notification|show", now(show_one));
  table.emplace("plugin:notification|batch", now(batch));
  table.emplace("plugin:notification|get_active", now(get_active));
  table.emplace("plugin:notification|remove_active", now(remove_active));
  // Always empty, since nothing is ever scheduled.
  table.emplace("plugin:notification|get_pending", now([](const ServedCall&) -> CommandResult { return Json::array(); }));
  // Nothing is ever pending; the ids are read all the same.
  table.emplace("plugin:notification|cancel", now([](const ServedCall& call) -> CommandResult {
    if (auto ids = ids_arg(call.args, false); !ids) return std::unexpected(ids.error());
    return Json(nullptr);
  }));
  table.emplace("plugin:notification|create_channel", now(create_channel));
  table.emplace("plugin:notification|delete_channel", now(delete_channel));
  table.emplace("plugin:notification|list_channels", now(list_channels));
  table.emplace("plugin:notification|register_action_types", now(register_action_types));
  table.emplace("plugin:notification|register_listener", now(register_listener));
}

}  // namespace pellum
