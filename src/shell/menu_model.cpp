/*
 * Turns a page's menu tree into the desktop layer's items and routes clicks back to the pages.
 * show_menu first checks the size limits, then numbers each entry depth-first while filling a map
 * from that number to a weak pointer to its node. The returned handler owns that map, so each
 * shown copy of a menu keeps its own numbering for as long as the handler lives. A click looks up
 * the number, flips a check entry, and emits "menu-event" with the page's own id. The kind table
 * translates between enum values and the wire names pages send.
 */
#include "shell/menu_model.h"

#include <array>
#include <utility>

namespace pellum {
namespace {

// Read both ways by kind_name and kind_from_name; Item's wire name is "MenuItem".
constexpr std::array<std::pair<MenuNode::Kind, std::string_view>, 6> KIND_NAMES{{
    {MenuNode::Kind::Menu, "Menu"},
    {MenuNode::Kind::Submenu, "Submenu"},
    {MenuNode::Kind::Item, "MenuItem"},
    {MenuNode::Kind::Check, "Check"},
    {MenuNode::Kind::Icon, "Icon"},
    {MenuNode::Kind::Predefined, "Predefined"},
}};

using Clicks = std::map<std::string, std::weak_ptr<MenuNode>>;

std::vector<desktop::MenuItem> platform_items(const MenuNode& container, Clicks& clicks);

// The number is one more than the entries recorded so far: with three in `clicks`, this one is
// "4". Submenus return before being recorded, so their children carry the numbering on and no
// click ever finds a submenu node.
desktop::MenuItem platform_item(const std::shared_ptr<MenuNode>& node, Clicks& clicks) {
  desktop::MenuItem item;
  item.id = std::to_string(clicks.size() + 1);
  item.text = node->text;
  item.enabled = node->enabled;
  item.accelerator = node->accelerator;
  switch (node->type) {
    case MenuNode::Kind::Submenu:
      item.kind = desktop::MenuItem::Kind::Submenu;
      item.items = platform_items(*node, clicks);
      return item;
    case MenuNode::Kind::Check:
      item.kind = desktop::MenuItem::Kind::Check;
      item.checked = node->checked;
      break;
    // Icon sets no kind of its own, only the image.
    case MenuNode::Kind::Icon: item.icon = node->icon; break;
    case MenuNode::Kind::Predefined:
      // A separator keeps whatever text the node has; the action is copied for every predefined
      // entry.
      if (node->separator) item.kind = desktop::MenuItem::Kind::Separator;
      item.action = node->action;
      break;
    case MenuNode::Kind::Item:
    case MenuNode::Kind::Menu: break;
  }
  // Weak, so the map never keeps a node alive by itself.
  clicks.emplace(item.id, node);
  return item;
}

std::vector<desktop::MenuItem> platform_items(const MenuNode& container, Clicks& clicks) {
  std::vector<desktop::MenuItem> items;
  items.reserve(container.items.size());
  for (const auto& node : container.items) items.push_back(platform_item(node, clicks));
  return items;
}

}  // namespace

// The words used in error messages, e.g. "check menu item"; Item falls through to the default.
std::string_view MenuNode::kind() const {
  switch (type) {
    case Kind::Menu: return "menu";
    case Kind::Submenu: return "submenu";
    case Kind::Check: return "check menu item";
    case Kind::Icon: return "icon menu item";
    case Kind::Predefined: return "predefined menu item";
    case Kind::Item: break;
  }
  return "menu item";
}

// Any kind missing from the table would also be named "MenuItem".
std::string_view kind_name(MenuNode::Kind kind) {
  for (const auto& [k, name] : KIND_NAMES)
    if (k == kind) return name;
  return "MenuItem";
}

// Exact, case-sensitive match: "menuitem" finds nothing.
std::optional<MenuNode::Kind> kind_from_name(std::string_view name) {
  for (const auto& [k, n] : KIND_NAMES)
    if (n == name) return k;
  return std::nullopt;
}

// Leaves always fit. A container spends one depth level and each child one unit of the shared
// total. Example: with depth_left 17 a Menu's submenus get 16, theirs 15, and a submenu reached
// with 0 fails even when empty.
bool within_limits(const MenuNode& node, std::size_t depth_left, std::size_t& total_left) {
  if (!node.is_container()) return true;
  if (depth_left == 0 || node.items.size() > MAX_MENU_ENTRIES) return false;
  for (const auto& child : node.items) {
    if (total_left == 0) return false;
    --total_left;
    if (!within_limits(*child, depth_left - 1, total_left)) return false;
  }
  return true;
}

std::expected<ShownMenu, std::string> show_menu(desktop::App& app, const std::shared_ptr<MenuNode>& menu) {
  std::size_t total = MAX_MENU_TOTAL;
  // Checked at every show, because a submenu shared by id can grow through another menu after this
  // one passed its own checks.
  if (!within_limits(*menu, MAX_MENU_DEPTH + 1, total))
    return std::unexpected("the menu is too large to show: at most " + std::to_string(MAX_MENU_TOTAL) +
                           " entries, " + std::to_string(MAX_MENU_ENTRIES) + " in one menu, " +
                           std::to_string(MAX_MENU_DEPTH) + " submenus deep");
  auto clicks = std::make_shared<Clicks>();
  ShownMenu shown;
  shown.items = platform_items(*menu, *clicks);
  // Captures `app` by reference and the map by shared pointer; an unknown number or a node already
  // freed is ignored.
  shown.on_item = [&app, clicks](const std::string& item_id) {
    auto found = clicks->find(item_id);
    if (found == clicks->end()) return;
    auto node = found->second.lock();
    // Editing entries do their work in the desktop layer; no page handles them.
    if (!node || node->type == MenuNode::Kind::Predefined) return;
    desktop::Json payload{{"id", node->id}};
    // The check flips before the event, so "checked" reports the new state and later shows of the
    // menu reflect it.
    if (node->type == MenuNode::Kind::Check) {
      node->checked = !node->checked;
      payload["checked"] = node->checked;
    }
    (void)app.emit("menu-event", payload);
  };
  return shown;
}

}  // namespace pellum
