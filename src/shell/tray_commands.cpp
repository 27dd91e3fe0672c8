// The tray area: tray icons of the page's own beside the application's, each known by the id
// the page gave it (or one made for it) and handled through resource ids. Clicks on an icon reach
// the pages as "tray-event" {id, type}; its menu's clicks as "menu-event" (menu_model.h).
#include "shell/image_resource.h"
#include "shell/menu_model.h"
#include "shell/served_commands.h"

namespace pellum {
namespace {

// More than any page shows; each one is an icon on the user's panel.
constexpr std::size_t MAX_TRAYS = 32;

// A page's tray icon held as a resource. The rids a page holds point at this object, while
// PageTrays keeps it by its string id. Removal clears `icon` but leaves the object alive for rids
// still held, so every command checks `icon` first.
struct PageTray final : desktop::Resource {
  std::string_view kind() const override { return "tray icon"; }
  std::string id;
  std::shared_ptr<desktop::TrayIcon> icon;  // null once removed
  // What a click in its menu does: replaced with each new menu.
  std::shared_ptr<std::function<void(const std::string&)>> on_menu =
      std::make_shared<std::function<void(const std::string&)>>();
};

// The page's registry of tray icons, shared through the resource table. `made` counts successful
// creations and numbers the generated ids, so the first unnamed icon is "tray-1"; removal never
// lowers it.
struct PageTrays {
  std::map<std::string, std::shared_ptr<PageTray>> by_id;
  std::uint64_t made = 0;
};

// The final return covers a kind value outside the listed cases.
const char* icon_event_name(desktop::TrayIconEventKind kind) {
  switch (kind) {
    case desktop::TrayIconEventKind::Click: return "Click";
    case desktop::TrayIconEventKind::DoubleClick: return "DoubleClick";
    case desktop::TrayIconEventKind::Enter: return "Enter";
    case desktop::TrayIconEventKind::Move: return "Move";
    case desktop::TrayIconEventKind::Leave: return "Leave";
  }
  return "Click";
}

// Resolves the call's "rid" argument to a live tray. A rid whose icon was removed through
// remove_by_id fails even though the resource still exists.
std::expected<std::shared_ptr<PageTray>, std::string> tray_arg(const ServedCall& call) {
  auto rid = rid_arg(call.args);
  if (!rid) return std::unexpected(rid.error());
  auto tray = call.app.resources().get<PageTray>(*rid, "a tray icon");
  if (!tray) return tray;
  if (!(*tray)->icon) return std::unexpected("tray icon " + (*tray)->id + " was removed");
  return tray;
}

// The menu `rid` as the tray shows it, with its clicks going to the tray's handler; no id: none.
std::expected<std::vector<desktop::MenuItem>, std::string> tray_menu(const ServedCall& call, PageTray& tray,
                                                                      std::optional<desktop::ResourceTable::Id> rid) {
  // With no menu id the handler slot is emptied, so later clicks are dropped by the wrapper that
  // make installs.
  if (!rid) {
    *tray.on_menu = nullptr;
    return std::vector<desktop::MenuItem>{};
  }
  auto menu = call.app.resources().get<MenuNode>(*rid, "a menu");
  if (!menu) return std::unexpected(menu.error());
  if (!(*menu)->is_container()) return std::unexpected("resource id " + std::to_string(*rid) + " is not a menu");
  // Clicks are routed through the tray's shared handler slot, so replacing the menu changes what
  // clicks do without registering a new callback with the tray.
  auto shown = show_menu(call.app, *menu);
  if (!shown) return std::unexpected(shown.error());
  *tray.on_menu = std::move(shown->on_item);
  return std::move(shown->items);
}

CommandResult make(const ServedCall& call) {
  auto options = options_arg(call.args, "options");
  if (!options) return std::unexpected(options.error());
  auto trays = call.app.resources().shared<PageTrays>();
  auto id = options->optional_string("id");
  if (!id) return std::unexpected(id.error());
  // A generated id is the count of icons made so far plus one: after two creations the next is
  // "tray-3". If the page already named an icon "tray-3", this fails as a duplicate.
  std::string tray_id = id->value_or("tray-" + std::to_string(trays->made + 1));
  if (trays->by_id.contains(tray_id)) return std::unexpected("a tray icon with id " + tray_id + " already exists");
  // The limit counts icons registered now, so removing one frees a slot.
  if (trays->by_id.size() >= MAX_TRAYS)
    return std::unexpected("a page can add at most " + std::to_string(MAX_TRAYS) + " tray icons");

  auto tray = std::make_shared<PageTray>();
  tray->id = tray_id;
  desktop::TraySettings settings;
  auto tooltip = options->optional_string("tooltip");
  if (!tooltip) return std::unexpected(tooltip.error());
  settings.tooltip = tooltip->value_or("");
  auto title = options->optional_string("title");
  if (!title) return std::unexpected(title.error());
  settings.title = title->value_or("");
  auto on_left = optional_bool_arg(*options, "showMenuOnLeftClick");
  if (!on_left) return std::unexpected(on_left.error());
  settings.menu_on_left_click = on_left->value_or(true);
  // Templates are a notion of the macOS menu bar; where the icons go is always our own folder.
  if (auto flag = optional_bool_arg(*options, "iconAsTemplate"); !flag) return std::unexpected(flag.error());
  if (auto dir = options->optional_string("tempDirPath"); !dir) return std::unexpected(dir.error());
  auto icon_rid = optional_rid_arg(*options, "icon");
  if (!icon_rid) return std::unexpected(icon_rid.error());
  auto icon = image_of(call.app, *icon_rid);
  if (!icon) return std::unexpected(icon.error());
  // An empty result from image_of, including when no icon id is given, falls back to the
  // application's default icon.
  settings.icon = *icon ? std::move(*icon) : call.app.config().default_icon;
  auto menu_rid = optional_rid_arg(*options, "menu");
  if (!menu_rid) return std::unexpected(menu_rid.error());
  auto menu = tray_menu(call, *tray, *menu_rid);
  if (!menu) return std::unexpected(menu.error());
  settings.menu = std::move(*menu);
  // The tray keeps this wrapper, which reads the shared slot at click time, so set_menu can swap
  // the handler later. An empty slot ignores the click.
  settings.on_menu = [handler = tray->on_menu](const std::string& item) {
    if (*handler) (*handler)(item);
  };
  // Events carry the string id, not a rid. A failure to emit is ignored.
  settings.on_icon = [&app = call.app, tray_id](desktop::TrayIconEventKind kind) {
    (void)app.emit("tray-event", Json{{"id", tray_id}, {"type", icon_event_name(kind)}});
  };

  // The resource is added before the tray is created so that a failed creation can close it again.
  // The registry entry and the counter change only after both steps succeed.
  auto rid = call.app.resources().add(tray);
  if (!rid) return std::unexpected(rid.error());
  auto made = call.app.add_tray(std::move(settings));
  if (!made) {
    (void)call.app.resources().close(*rid);
    return std::unexpected(made.error());
  }
  tray->icon = std::move(*made);
  trays->by_id[tray_id] = tray;
  ++trays->made;
  return Json{{"rid", *rid}, {"id", tray_id}};
}

// Each call adds a new resource id for the same tray, so repeated lookups give different rids for
// one icon. An unknown id gives null rather than an error.
CommandResult get_by_id(const ServedCall& call) {
  auto id = call.args.string("id");
  if (!id) return std::unexpected(id.error());
  auto trays = call.app.resources().shared<PageTrays>();
  auto found = trays->by_id.find(*id);
  if (found == trays->by_id.end()) return Json(nullptr);
  auto rid = call.app.resources().add(found->second);
  if (!rid) return std::unexpected(rid.error());
  return Json{{"rid", *rid}, {"id", *id}};
}

CommandResult remove_by_id(const ServedCall& call) {
  auto id = call.args.string("id");
  if (!id) return std::unexpected(id.error());
  auto trays = call.app.resources().shared<PageTrays>();
  auto found = trays->by_id.find(*id);
  if (found == trays->by_id.end()) return std::unexpected("no tray icon with id " + *id);
  // Gone from the panel now, whatever ids the page still holds for it.
  found->second->icon.reset();
  trays->by_id.erase(found);
  return Json(nullptr);
}

template <class Body>
ServedCommand on_tray(Body body) {
  return now([body](const ServedCall& call) -> CommandResult {
    auto tray = tray_arg(call);
    if (!tray) return std::unexpected(tray.error());
    desktop::Result done = body(call, **tray);
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
}

desktop::Result set_icon(const ServedCall& call, PageTray& tray) {
  auto rid = optional_rid_arg(call.args, "icon");
  if (!rid) return std::unexpected(rid.error());
  auto icon = image_of(call.app, *rid);
  if (!icon) return std::unexpected(icon.error());
  // Without an icon id, the default icon is set rather than the current one being kept.
  return tray.icon->set_icon(*icon ? std::move(*icon) : call.app.config().default_icon);
}

// Sets one text field through the given TrayIcon member. An absent key sets it to the empty
// string, which clears it.
desktop::Result optional_text(const ServedCall& call, const char* key,
                              desktop::Result (desktop::TrayIcon::*set)(const std::string&), PageTray& tray) {
  auto text = call.args.optional_string(key);
  if (!text) return std::unexpected(text.error());
  return ((*tray.icon).*set)(text->value_or(""));
}

}  // namespace

void add_tray_commands(ServedCommands& table) {
  table.emplace("plugin:tray|new", now(make));
  table.emplace("plugin:tray|get_by_id", now(get_by_id));
  table.emplace("plugin:tray|remove_by_id", now(remove_by_id));
  table.emplace("plugin:tray|set_icon", on_tray(set_icon));
  // An absent or null menu clears both the shown menu and its click handler.
  table.emplace("plugin:tray|set_menu", on_tray([](const ServedCall& call, PageTray& tray) -> desktop::Result {
    auto rid = optional_rid_arg(call.args, "menu");
    if (!rid) return std::unexpected(rid.error());
    auto menu = tray_menu(call, tray, *rid);
    if (!menu) return std::unexpected(menu.error());
    return tray.icon->set_menu(std::move(*menu));
  }));
  table.emplace("plugin:tray|set_tooltip", on_tray([](const ServedCall& call, PageTray& tray) {
    return optional_text(call, "tooltip", &desktop::TrayIcon::set_tooltip, tray);
  }));
  table.emplace("plugin:tray|set_title", on_tray([](const ServedCall& call, PageTray& tray) {
    return optional_text(call, "title", &desktop::TrayIcon::set_title, tray);
  }));
  table.emplace("plugin:tray|set_visible", on_tray([](const ServedCall& call, PageTray& tray) -> desktop::Result {
    auto visible = call.args.boolean("visible");
    if (!visible) return std::unexpected(visible.error());
    return tray.icon->set_visible(*visible);
  }));
  table.emplace("plugin:tray|set_show_menu_on_left_click",
                on_tray([](const ServedCall& call, PageTray& tray) -> desktop::Result {
                  auto on = call.args.boolean("onLeft");
                  if (!on) return std::unexpected(on.error());
                  return tray.icon->set_menu_on_left_click(*on);
                }));
  // Template icons belong to the macOS menu bar: the flag changes nothing here, the icon does.
  table.emplace("plugin:tray|set_icon_as_template", on_tray([](const ServedCall& call, PageTray&) -> desktop::Result {
    // The flag is still required and type-checked, so a missing or wrong value fails as it does
    // elsewhere.
    auto flag = call.args.boolean("asTemplate");
    if (!flag) return std::unexpected(flag.error());
    return {};
  }));
  table.emplace("plugin:tray|set_icon_with_as_template",
                on_tray([](const ServedCall& call, PageTray& tray) -> desktop::Result {
                  auto flag = call.args.boolean("asTemplate");
                  if (!flag) return std::unexpected(flag.error());
                  return set_icon(call, tray);
                }));
  // Tray icon files are always written to a folder of our own that only this user can read;
  // a folder named by the page is not used.
  table.emplace("plugin:tray|set_temp_dir_path", on_tray([](const ServedCall& call, PageTray&) -> desktop::Result {
    // The path is decoded only so that a wrong type is reported.
    auto path = call.args.optional_string("path");
    if (!path) return std::unexpected(path.error());
    return {};
  }));
}

}  // namespace pellum
