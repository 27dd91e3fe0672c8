// The menu area: menus, submenus and entries as resources, changed by id, shown at the pointer
// over the calling window or as the menu bar of a window or of every window. Clicks reach the
// pages as the event "menu-event" (see menu_model.h).
#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>

#include "app_context/capability.h"
#include "shell/image_resource.h"
#include "shell/menu_model.h"
#include "shell/plugin_commands.h"
#include "shell/served_commands.h"

namespace pellum {
namespace {

using Node = std::shared_ptr<MenuNode>;
using Id = desktop::ResourceTable::Id;

// Shared source of the numbers in generated ids ("menu-item-N", "menu-N"); it is pre-incremented,
// so the first id made is "menu-item-1", and one count runs across every page in the process.
std::atomic<std::uint64_t> made_nodes{0};

// One editing entry a page may ask for by name in "item": the name it gives, the text shown when
// the page gives none, and the desktop action the entry performs.
struct Predefined {
  std::string_view name;
  std::string_view text;
  desktop::MenuItem::Action action;
};
// Looked up by make_node and walked in order by create_default; the Separator row has empty text
// and the plain action, and its separator flag is set from its name.
constexpr Predefined PREDEFINED[] = {
    {"Separator", "", desktop::MenuItem::Action::Plain},
    {"Undo", "Undo", desktop::MenuItem::Action::Undo},
    {"Redo", "Redo", desktop::MenuItem::Action::Redo},
    {"Cut", "Cut", desktop::MenuItem::Action::Cut},
    {"Copy", "Copy", desktop::MenuItem::Action::Copy},
    {"Paste", "Paste", desktop::MenuItem::Action::Paste},
    {"SelectAll", "Select All", desktop::MenuItem::Action::SelectAll},
};

// Reads a resource id under `key` ("rid" unless told otherwise) and fetches it as a menu node; an
// id that is missing, malformed or names something else fails with the lookup's own message.
std::expected<Node, std::string> node_arg(const ServedCall& call, std::string_view key = "rid") {
  auto rid = rid_arg(call.args, key);
  if (!rid) return std::unexpected(rid.error());
  return call.app.resources().get<MenuNode>(*rid, "a menu or menu item");
}

// Like node_arg, but only a Menu or Submenu passes; rid_arg is read again for the message, and it
// cannot fail there because node_arg just read the same key.
std::expected<Node, std::string> container_arg(const ServedCall& call) {
  auto node = node_arg(call);
  if (!node) return node;
  if (!(*node)->is_container())
    return std::unexpected("resource id " + std::to_string(*rid_arg(call.args)) + " is a " +
                           std::string((*node)->kind()) + ", not a menu or submenu");
  return node;
}

// The page's id for the node: the one it holds when still open, else a new one.
std::expected<Id, std::string> rid_for(desktop::App& app, const Node& node) {
  // A node keeps the last id it was given, but the page may have closed it since, so that id is
  // reused only when the table lookup still returns this very node; rid 0 means none was ever
  // given.
  if (node->rid && app.resources().find(node->rid) == node) return node->rid;
  auto rid = app.resources().add(node);
  if (!rid) return rid;
  node->rid = *rid;
  return *rid;
}

// Describes a child for the page: its table id, its own "id" and its wire kind name. As a side
// effect, an entry reached only through its parent is put in the table here.
CommandResult describe(desktop::App& app, const Node& node) {
  auto rid = rid_for(app, node);
  if (!rid) return std::unexpected(rid.error());
  return Json{{"rid", *rid}, {"id", node->id}, {"kind", kind_name(node->type)}};
}

// Shared by make_node and set_accelerator: when no accelerator string is given the node's
// accelerator is cleared, so set_accelerator without one removes it; a string that does not parse
// is reported against "accelerator" and leaves the node unchanged.
std::expected<void, std::string> read_accelerator(const CommandArgs& args, MenuNode& node) {
  auto text = args.optional_string("accelerator");
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    node.accelerator.reset();
    return {};
  }
  auto parsed = desktop::parse_accelerator(**text);
  if (!parsed) return std::unexpected(args.invalid("accelerator", parsed.error()));
  node.accelerator = *parsed;
  return {};
}

// Declared ahead because make_node and read_entries call each other for nested submenus.
std::expected<std::vector<Node>, std::string> read_entries(const ServedCall& call, const CommandArgs& args,
                                                          std::string_view key, std::size_t depth_left);

// A new node from its kind and options; its entries, for a submenu, made or looked up the same way.
std::expected<Node, std::string> make_node(const ServedCall& call, MenuNode::Kind kind, const CommandArgs& options,
                                           std::size_t depth_left) {
  // The node is not in the resource table yet; only rid_for puts it there, so a node abandoned on
  // a later error leaves nothing to undo.
  auto node = std::make_shared<MenuNode>();
  node->type = kind;
  auto id = options.optional_string("id");
  if (!id) return std::unexpected(id.error());
  // A page-given id is taken as is, empty or repeated ones included; only when none is given does
  // the counter supply "menu-item-N".
  node->id = id->value_or("menu-item-" + std::to_string(++made_nodes));
  auto text = options.optional_string("text");
  if (!text) return std::unexpected(text.error());
  node->text = text->value_or("");
  auto enabled = optional_bool_arg(options, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  node->enabled = enabled->value_or(true);
  if (auto accelerator = read_accelerator(options, *node); !accelerator) return std::unexpected(accelerator.error());
  // "checked" is read only for Check entries; on any other kind it is never looked at and the node
  // stays unchecked.
  if (kind == MenuNode::Kind::Check) {
    auto checked = optional_bool_arg(options, "checked");
    if (!checked) return std::unexpected(checked.error());
    node->checked = checked->value_or(false);
  }
  // An Icon entry with no "icon" id gets no image; any error from image_of ends the call.
  if (kind == MenuNode::Kind::Icon) {
    auto rid = optional_rid_arg(options, "icon");
    if (!rid) return std::unexpected(rid.error());
    auto icon = image_of(call.app, *rid);
    if (!icon) return std::unexpected(icon.error());
    node->icon = std::move(*icon);
  }
  // "item" is required for Predefined and must match a name in PREDEFINED exactly, e.g.
  // "SelectAll", which gets the text "Select All" when the page gave no "text" at all; an
  // explicitly empty text stays empty.
  if (kind == MenuNode::Kind::Predefined) {
    auto name = options.string("item");
    if (!name) return std::unexpected(name.error());
    auto found = std::find_if(std::begin(PREDEFINED), std::end(PREDEFINED),
                              [&](const Predefined& p) { return p.name == *name; });
    if (found == std::end(PREDEFINED))
      return std::unexpected(options.invalid("item", "unknown predefined item `" + *name +
                                                         "`, expected Separator, Undo, Redo, Cut, Copy, Paste or SelectAll"));
    node->separator = found->name == "Separator";
    node->action = found->action;
    if (!*text) node->text = std::string(found->text);
  }
  // depth_left counts the menu levels still allowed from this node down. Example from make: a Menu
  // starts with 17 and reads its entries with 16, a submenu one level down reads its own with 15,
  // and so on; a submenu whose budget has reached 0 may exist but may not hold "items". "items" on
  // an entry that is not a container is ignored.
  if (node->is_container() && depth_left > 0 && options.value("items")) {
    auto entries = read_entries(call, options, "items", depth_left - 1);
    if (!entries) return std::unexpected(entries.error());
    node->items = std::move(*entries);
  } else if (node->is_container() && options.value("items")) {
    return std::unexpected(options.invalid("items", "submenus nested more than " + std::to_string(MAX_MENU_DEPTH) +
                                                        " deep"));
  }
  return node;
}

// Entries given as {"rid": n} (an open item or submenu) or as the options of a new one with
// its "kind".
std::expected<std::vector<Node>, std::string> read_entries(const ServedCall& call, const CommandArgs& args,
                                                          std::string_view key, std::size_t depth_left) {
  // The count is checked before any element is read, so 1,001 elements are refused whatever they
  // hold.
  auto list = sequence_arg(args, key);
  if (!list) return std::unexpected(list.error());
  if (list->size() > MAX_MENU_ENTRIES)
    return std::unexpected(args.invalid(key, std::to_string(list->size()) + " entries, more than " +
                                                 std::to_string(MAX_MENU_ENTRIES) + " in one menu"));
  std::vector<Node> entries;
  for (const auto& element : *list) {
    if (!element.is_object())
      return std::unexpected(args.invalid(key, "invalid type: " + describe_json(element) + ", expected a map"));
    CommandArgs entry(args.command(), element);
    // An element with "rid" reuses that open node itself: the same node then sits in both places
    // and a change to it shows in both. Any other fields of such an element are ignored.
    if (element.contains("rid")) {
      auto rid = rid_arg(entry);
      if (!rid) return std::unexpected(rid.error());
      auto node = call.app.resources().get<MenuNode>(*rid, "a menu item");
      if (!node) return std::unexpected(node.error());
      // A menu is only ever a top level; putting one inside another is refused whether it comes by
      // id or as "kind": "Menu".
      if ((*node)->type == MenuNode::Kind::Menu)
        return std::unexpected("resource id " + std::to_string(*rid) + " is a menu; a menu holds submenus, not menus");
      entries.push_back(std::move(*node));
      continue;
    }
    auto kind_text = entry.string("kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    auto kind = kind_from_name(*kind_text);
    if (!kind || *kind == MenuNode::Kind::Menu)
      return std::unexpected(entry.invalid("kind", "unknown entry kind `" + *kind_text +
                                                       "`, expected Submenu, MenuItem, Check, Icon or Predefined"));
    // The first failing element ends the whole list; entries made before it are discarded, though
    // their generated ids have already used up counter numbers.
    auto node = make_node(call, *kind, entry, depth_left);
    if (!node) return std::unexpected(node.error());
    entries.push_back(std::move(*node));
  }
  return entries;
}

// Depth-first search for `wanted` anywhere below `container`. The budget is shared by the whole
// walk and each visited child costs one, so a tree of more than MAX_MENU_TOTAL entries stops the
// search early, and that answer makes place refuse.
bool contains(const MenuNode& container, const MenuNode* wanted, std::size_t& budget) {
  for (const auto& child : container.items) {
    if (budget == 0) return true;  // cannot tell within the bound: taken as contained
    --budget;
    if (child.get() == wanted || contains(*child, wanted, budget)) return true;
  }
  return false;
}

// Puts `entries` into `container` at `position`, refusing what would make a loop or pass a limit.
CommandResult place(const Node& container, std::vector<Node> entries, std::size_t position) {
  // The direct count is checked first, cheaply: a menu with 998 entries plus 3 new ones would hold
  // 1,001 and is refused.
  if (container->items.size() + entries.size() > MAX_MENU_ENTRIES)
    return std::unexpected("a menu holds at most " + std::to_string(MAX_MENU_ENTRIES) + " entries");
  // Each entry gets its own full budget. Because entries given by "rid" share nodes, a submenu
  // could otherwise be placed inside one of its own children; an entry that is the container, or
  // holds it somewhere below, is refused.
  for (const auto& entry : entries) {
    std::size_t budget = MAX_MENU_TOTAL;
    if (entry == container || contains(*entry, container.get(), budget))
      return std::unexpected(std::string("a submenu cannot hold itself"));
  }
  // The change is built on a copy so a refused one leaves the container untouched; a position past
  // the end appends.
  auto items = container->items;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(position, items.size())), entries.begin(),
               entries.end());
  // The trial copy shares its children with the container; only its entry list differs. Limits are
  // counted from this container down, with it as the first of the MAX_MENU_DEPTH + 1 levels.
  MenuNode trial = *container;
  trial.items = items;
  std::size_t total = MAX_MENU_TOTAL;
  if (!within_limits(trial, MAX_MENU_DEPTH + 1, total))
    return std::unexpected("the menu would be too large: at most " + std::to_string(MAX_MENU_TOTAL) + " entries, " +
                           std::to_string(MAX_MENU_DEPTH) + " submenus deep");
  // Only now does the container change; bars showing it pick this up through the refresh that
  // changing schedules.
  container->items = std::move(items);
  return Json(nullptr);
}

// Where adding puts new entries: first, last, or at a "position" the page gives.
enum class At { Start, End, Position };

// Builds the append, prepend and insert commands. "position" must lie between 0 and the current
// count inclusive, so with 4 entries the value 4 means after the last. New entries are all made
// before place checks them, and those made for a refused call are dropped.
ServedCommand adding(At at) {
  return now([at](const ServedCall& call) -> CommandResult {
    auto container = container_arg(call);
    if (!container) return std::unexpected(container.error());
    std::size_t position = at == At::Start ? 0 : (*container)->items.size();
    if (at == At::Position) {
      auto given = integer_arg(call.args, "position", 0, static_cast<std::int64_t>((*container)->items.size()));
      if (!given) return std::unexpected(given.error());
      position = static_cast<std::size_t>(*given);
    }
    auto entries = read_entries(call, call.args, "items", MAX_MENU_DEPTH);
    if (!entries) return std::unexpected(entries.error());
    return place(*container, std::move(*entries), position);
  });
}

// Creates any kind, Menu included, from "kind" and its "options", and hands the page an id for it;
// the reply carries "rid" and "id" but not the kind.
CommandResult make(const ServedCall& call) {
  auto kind_text = call.args.string("kind");
  if (!kind_text) return std::unexpected(kind_text.error());
  auto kind = kind_from_name(*kind_text);
  if (!kind)
    return std::unexpected(call.args.invalid("kind", "unknown kind `" + *kind_text +
                                                         "`, expected Menu, Submenu, MenuItem, Check, Icon or Predefined"));
  auto options = options_arg(call.args, "options");
  if (!options) return std::unexpected(options.error());
  // Levels of menus allowed from this one down: itself and the submenus inside it.
  auto node = make_node(call, *kind, *options, MAX_MENU_DEPTH + 1);
  if (!node) return std::unexpected(node.error());
  // The depth rule in make_node does not count entries across levels, so the whole tree is checked
  // once more: sixteen submenus of 1,000 entries each pass the per-menu cap but not the 5,000
  // total.
  std::size_t total = MAX_MENU_TOTAL;
  if (!within_limits(**node, MAX_MENU_DEPTH + 1, total))
    return std::unexpected("the menu would be too large: at most " + std::to_string(MAX_MENU_TOTAL) + " entries");
  auto rid = rid_for(call.app, *node);
  if (!rid) return std::unexpected(rid.error());
  return Json{{"rid", *rid}, {"id", (*node)->id}};
}

// The editing entries every text field offers, in a submenu of a menu of their own.
CommandResult create_default(const ServedCall& call) {
  auto edit = std::make_shared<MenuNode>();
  edit->type = MenuNode::Kind::Submenu;
  edit->id = "edit";
  edit->text = "Edit";
  // The Separator row is skipped after its entry is built, so it still takes a counter number; the
  // two lines come only from the check below, one before Cut and one before Select All.
  for (const auto& p : PREDEFINED) {
    auto entry = std::make_shared<MenuNode>();
    entry->type = MenuNode::Kind::Predefined;
    entry->id = "menu-item-" + std::to_string(++made_nodes);
    entry->text = std::string(p.text);
    entry->separator = p.name == "Separator";
    entry->action = p.action;
    // A line between undoing and the clipboard, and before selecting all.
    if (entry->separator) continue;
    if (p.action == desktop::MenuItem::Action::Cut || p.action == desktop::MenuItem::Action::SelectAll) {
      auto line = std::make_shared<MenuNode>();
      line->type = MenuNode::Kind::Predefined;
      line->separator = true;
      line->id = "menu-item-" + std::to_string(++made_nodes);
      edit->items.push_back(line);
    }
    edit->items.push_back(entry);
  }
  auto menu = std::make_shared<MenuNode>();
  menu->type = MenuNode::Kind::Menu;
  // The menu's id uses the "menu-" prefix but draws on the same counter as the entries.
  menu->id = "menu-" + std::to_string(++made_nodes);
  menu->items.push_back(edit);
  auto rid = rid_for(call.app, menu);
  if (!rid) return std::unexpected(rid.error());
  return Json{{"rid", *rid}, {"id", menu->id}};
}

// Lists the direct children only, in order; a child the page holds no live id for gets one here,
// and the first failure to add one ends the call.
CommandResult items(const ServedCall& call) {
  auto container = container_arg(call);
  if (!container) return std::unexpected(container.error());
  Json list = Json::array();
  for (const auto& child : (*container)->items) {
    auto described = describe(call.app, child);
    if (!described) return described;
    list.push_back(std::move(*described));
  }
  return list;
}

// Finds the first direct child whose "id" matches; nested submenus are not searched, and no match
// gives null rather than an error. Since ids can repeat, later matches are never returned.
CommandResult get(const ServedCall& call) {
  auto container = container_arg(call);
  if (!container) return std::unexpected(container.error());
  auto id = call.args.string("id");
  if (!id) return std::unexpected(id.error());
  for (const auto& child : (*container)->items)
    if (child->id == *id) return describe(call.app, child);
  return Json(nullptr);
}

// "item" is matched by node identity among the direct children, and only its first occurrence is
// removed; the node stays open under its id if the page holds one.
CommandResult remove(const ServedCall& call) {
  auto container = container_arg(call);
  if (!container) return std::unexpected(container.error());
  auto item = node_arg(call, "item");
  if (!item) return std::unexpected(item.error());
  auto& items = (*container)->items;
  auto found = std::find(items.begin(), items.end(), *item);
  if (found == items.end())
    return std::unexpected("resource id " + std::to_string(*rid_arg(call.args, "item")) + " is not in menu " +
                           std::to_string(*rid_arg(call.args)));
  items.erase(found);
  return Json(nullptr);
}

// "position" is range-checked only against the int32 limits; one at or past the end removes
// nothing and returns null. The removed entry is then described, which gives it a new id if its
// old one was closed.
CommandResult remove_at(const ServedCall& call) {
  auto container = container_arg(call);
  if (!container) return std::unexpected(container.error());
  auto position = integer_arg(call.args, "position", 0, std::numeric_limits<std::int32_t>::max());
  if (!position) return std::unexpected(position.error());
  auto& items = (*container)->items;
  if (static_cast<std::size_t>(*position) >= items.size()) return Json(nullptr);
  Node gone = items[static_cast<std::size_t>(*position)];
  items.erase(items.begin() + *position);
  return describe(call.app, gone);
}

// Shows the menu over the caller's own window. "at", when present and not null, is a map of whole
// logical coordinates each within ±100,000; without it the placement is left to the desktop layer.
CommandResult popup(const ServedCall& call) {
  auto container = container_arg(call);
  if (!container) return std::unexpected(container.error());
  std::optional<desktop::LogicalPosition> at;
  auto given = call.args.value("at");
  if (given && !given->is_null()) {
    if (!given->is_object())
      return std::unexpected(call.args.invalid("at", "invalid type: " + describe_json(*given) + ", expected a map"));
    CommandArgs point(call.args.command(), *given);
    auto x = integer_arg(point, "x", -100'000, 100'000);
    if (!x) return std::unexpected(x.error());
    auto y = integer_arg(point, "y", -100'000, 100'000);
    if (!y) return std::unexpected(y.error());
    at = desktop::LogicalPosition{static_cast<double>(*x), static_cast<double>(*y)};
  }
  auto window = call.app.window(call.caller.window_label);
  if (!window) return std::unexpected("window " + call.caller.window_label + " is closed");
  // The menu is turned into desktop items here, so later changes to the nodes do not alter this
  // popup, while its clicks still reach the live nodes.
  auto shown = show_menu(call.app, *container);
  if (!shown) return std::unexpected(shown.error());
  if (auto popped = window->popup_menu(std::move(shown->items), at, std::move(shown->on_item)); !popped)
    return std::unexpected(popped.error());
  return Json(nullptr);
}

// ---- menu bars ------------------------------------------------------------------------------

// The menus shown as bars. Each bar holds its menu (see bar_of); these only point at them, so a
// menu goes with the last window showing it. A window's own menu belongs to the window it was
// set on: one made later under the same label starts without it.
struct MenuBars {
  // A window's bar: the window object it was set on and the menu shown, both weak so this record
  // keeps neither alive.
  struct Own {
    std::weak_ptr<desktop::Window> window;
    std::weak_ptr<MenuNode> menu;
  };
  // Keyed by window label; refresh_bars drops an entry once its window or menu is gone or the
  // label belongs to a different window object.
  std::map<std::string, Own> windows;
  // The menu shown as the bar of every window, set by set_as_app_menu.
  std::weak_ptr<MenuNode> app;
  // True while a refresh waits on the main loop, so further changes in the same turn post nothing
  // more.
  bool refresh_posted = false;
};

// Declared ahead for the click handler built in bar_of.
void refresh_bars_later(desktop::App& app);

// The bar holds its menu: it stays shown, and its clicks reported, after the page closed its id.
std::expected<desktop::MenuBar, std::string> bar_of(desktop::App& app, const Node& menu) {
  auto shown = show_menu(app, menu);
  if (!shown) return std::unexpected(shown.error());
  return desktop::MenuBar{std::move(shown->items), [&app, menu, on = std::move(shown->on_item)](const std::string& id) {
                            on(id);
                            // A check entry turned: the other bars showing it turn too.
                            refresh_bars_later(app);
                          }};
}

// Shows each bar's menu as it is now. A menu grown past the limits since keeps its last bar.
void refresh_bars(desktop::App& app, MenuBars& bars) {
  // Walks the window entries, erasing as it goes; set_menu_bar's result is ignored, and a menu
  // that fails bar_of leaves that window's current bar in place.
  for (auto it = bars.windows.begin(); it != bars.windows.end();) {
    auto window = it->second.window.lock();
    auto menu = it->second.menu.lock();
    if (!window || !menu || app.window(it->first) != window) {
      it = bars.windows.erase(it);
      continue;
    }
    if (auto bar = bar_of(app, menu)) (void)window->set_menu_bar(std::move(*bar));
    ++it;
  }
  // The app-wide entry is kept even after its menu has expired; lock then simply yields nothing.
  if (auto menu = bars.app.lock())
    if (auto bar = bar_of(app, menu)) app.set_app_menu_bar(std::move(*bar));
}

// Once per turn of the main loop however many changes a page makes in it.
void refresh_bars_later(desktop::App& app) {
  // One MenuBars is shared through the resource table. Nothing is posted while a refresh is
  // already waiting, or when no window entry is recorded and the app menu is gone.
  auto bars = app.resources().shared<MenuBars>();
  if (bars->refresh_posted || (bars->windows.empty() && bars->app.expired())) return;
  bars->refresh_posted = true;
  // The task holds `bars` itself; the flag is cleared before refreshing, so a change made after
  // this point posts a new refresh.
  app.main_poster()([&app, bars] {
    bars->refresh_posted = false;
    refresh_bars(app, *bars);
  });
}

// What changes a menu's entries also changes the bars showing it.
ServedCommand changing(ServedCommand body) {
  // The refresh is scheduled after every run of the body, whatever it did, and is only posted, so
  // several changes in one turn redraw once.
  return [body = std::move(body)](ServedCall& call) {
    body(call);
    refresh_bars_later(call.app);
  };
}

// Only a top-level Menu may become a bar; a submenu or item is refused with its kind named.
std::expected<Node, std::string> menu_arg(const ServedCall& call) {
  auto rid = rid_arg(call.args);
  if (!rid) return std::unexpected(rid.error());
  auto node = call.app.resources().get<MenuNode>(*rid, "a menu");
  if (!node) return node;
  if ((*node)->type != MenuNode::Kind::Menu)
    return std::unexpected("resource id " + std::to_string(*rid) + " is a " + std::string((*node)->kind()) +
                           ", not a menu");
  return node;
}

// The menu a bar showed before, as the page knows its menus; none: null.
CommandResult previous(desktop::App& app, const std::weak_ptr<MenuNode>& menu) {
  auto node = menu.lock();
  if (!node) return Json(nullptr);
  auto rid = rid_for(app, node);
  if (!rid) return std::unexpected(rid.error());
  return Json{{"rid", *rid}, {"id", node->id}};
}

// The calling page's window, or the one named. Only a window whose own page could make this
// call itself may be named: "main" and "quick" hold the same grant, so either page setting the
// other's bar gains nothing; a window of an outside page (the reader) is not the pages' to change.
std::expected<std::shared_ptr<desktop::Window>, std::string> bar_window(const ServedCall& call) {
  auto label = call.args.optional_string("window");
  if (!label) return std::unexpected(label.error());
  const std::string name = label->value_or(call.caller.window_label);
  auto window = call.app.window(name);
  if (!window) return std::unexpected("window with label `" + name + "` not found");
  const desktop::Caller own_page{name, name, call.caller.origin, call.caller.local, true};
  if (!capability_allows("plugin:menu|set_as_window_menu", own_page))
    return std::unexpected("window with label `" + name + "` is not one of the application's own windows");
  return window;
}

// The bar is set before anything is recorded, so a failed set leaves the record as it was. The
// earlier menu is reported only when the entry belonged to this same window object; a window made
// again under the label reports none.
CommandResult set_as_window_menu(const ServedCall& call) {
  auto menu = menu_arg(call);
  if (!menu) return std::unexpected(menu.error());
  auto window = bar_window(call);
  if (!window) return std::unexpected(window.error());
  auto bar = bar_of(call.app, *menu);
  if (!bar) return std::unexpected(bar.error());
  if (auto set = (*window)->set_menu_bar(std::move(*bar)); !set) return std::unexpected(set.error());
  auto bars = call.app.resources().shared<MenuBars>();
  // operator[] makes an empty entry for a label seen the first time; its empty weak window matches
  // no live window, so `before` stays empty.
  auto& own = bars->windows[(*window)->label()];
  std::weak_ptr<MenuNode> before;
  if (own.window.lock() == *window) before = own.menu;
  own = {*window, *menu};
  return previous(call.app, before);
}

// Once bar_of succeeds the app bar is set unconditionally, and the old menu is swapped out of the
// record and reported.
CommandResult set_as_app_menu(const ServedCall& call) {
  auto menu = menu_arg(call);
  if (!menu) return std::unexpected(menu.error());
  auto bar = bar_of(call.app, *menu);
  if (!bar) return std::unexpected(bar.error());
  call.app.set_app_menu_bar(std::move(*bar));
  auto bars = call.app.resources().shared<MenuBars>();
  auto before = std::exchange(bars->app, *menu);
  return previous(call.app, before);
}

// Wraps a read of one node's field; the node may be of any menu kind the "rid" names.
template <class Get>
ServedCommand getter(Get get) {
  return now([get](const ServedCall& call) -> CommandResult {
    auto node = node_arg(call);
    if (!node) return std::unexpected(node.error());
    return get(**node);
  });
}

// Like getter but also passes the call, for reads or writes that need more arguments.
template <class Set>
ServedCommand setter(Set set) {
  return now([set](const ServedCall& call) -> CommandResult {
    auto node = node_arg(call);
    if (!node) return std::unexpected(node.error());
    return set(call, **node);
  });
}

// rid_arg cannot fail here, as node_arg read the same "rid" just before.
CommandResult only_checks(const ServedCall& call) {
  return std::unexpected("resource id " + std::to_string(*rid_arg(call.args)) + " is not a check menu item");
}

}  // namespace

// Commands that alter a node are wrapped in changing so shown bars follow; creating, listing,
// popups and the bar setters are not, the last because they set the bar themselves.
void add_menu_commands(ServedCommands& table) {
  table.emplace("plugin:menu|new", now(make));
  table.emplace("plugin:menu|create_default", now(create_default));
  table.emplace("plugin:menu|append", changing(adding(At::End)));
  table.emplace("plugin:menu|prepend", changing(adding(At::Start)));
  table.emplace("plugin:menu|insert", changing(adding(At::Position)));
  table.emplace("plugin:menu|remove", changing(now(remove)));
  table.emplace("plugin:menu|remove_at", changing(now(remove_at)));
  table.emplace("plugin:menu|items", now(items));
  table.emplace("plugin:menu|get", now(get));
  table.emplace("plugin:menu|popup", now(popup));
  table.emplace("plugin:menu|text", getter([](const MenuNode& n) -> CommandResult { return Json(n.text); }));
  table.emplace("plugin:menu|set_text", changing(setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    auto text = call.args.string("text");
    if (!text) return std::unexpected(text.error());
    n.text = *text;
    return Json(nullptr);
  })));
  table.emplace("plugin:menu|is_enabled", getter([](const MenuNode& n) -> CommandResult { return Json(n.enabled); }));
  table.emplace("plugin:menu|set_enabled", changing(setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    auto enabled = call.args.boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    n.enabled = *enabled;
    return Json(nullptr);
  })));
  // A read, registered through setter only to reach the call's "rid" for the error on entries that
  // are not checks.
  table.emplace("plugin:menu|is_checked", setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    if (n.type != MenuNode::Kind::Check) return only_checks(call);
    return Json(n.checked);
  }));
  table.emplace("plugin:menu|set_checked", changing(setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    if (n.type != MenuNode::Kind::Check) return only_checks(call);
    auto checked = call.args.boolean("checked");
    if (!checked) return std::unexpected(checked.error());
    n.checked = *checked;
    return Json(nullptr);
  })));
  // Without "accelerator" the entry's accelerator is removed, as read_accelerator clears it.
  table.emplace("plugin:menu|set_accelerator", changing(setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    if (auto read = read_accelerator(call.args, n); !read) return std::unexpected(read.error());
    return Json(nullptr);
  })));
  // Only Icon entries take an image; a call without "icon" removes the current one.
  table.emplace("plugin:menu|set_icon", changing(setter([](const ServedCall& call, MenuNode& n) -> CommandResult {
    if (n.type != MenuNode::Kind::Icon)
      return std::unexpected("resource id " + std::to_string(*rid_arg(call.args)) + " is not an icon menu item");
    auto rid = optional_rid_arg(call.args, "icon");
    if (!rid) return std::unexpected(rid.error());
    auto icon = image_of(call.app, *rid);
    if (!icon) return std::unexpected(icon.error());
    n.icon = std::move(*icon);
    return Json(nullptr);
  })));
  table.emplace("plugin:menu|set_as_window_menu", now(set_as_window_menu));
  table.emplace("plugin:menu|set_as_app_menu", now(set_as_app_menu));
  // Menus of the macOS application menu bar: nothing of the kind exists here.
  for (const char* mac : {"plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_windows_menu_for_nsapp"})
    table.emplace(mac, now([](const ServedCall& call) -> CommandResult {
      // These only confirm that "rid" names a menu or submenu, then report success with no effect.
      auto container = container_arg(call);
      if (!container) return std::unexpected(container.error());
      return Json(nullptr);
    }));
}

}  // namespace pellum
