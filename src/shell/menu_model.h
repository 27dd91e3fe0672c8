// The menus pages build (menus, submenus and their entries, each a resource) and what turns one
// into the desktop layer's menu, within limits a page cannot push past. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace pellum {

// Far more than a person can use; what keeps a page's menu from costing the shell.
inline constexpr std::size_t MAX_MENU_DEPTH = 16;       // submenus inside one another
inline constexpr std::size_t MAX_MENU_ENTRIES = 1'000;  // directly in one menu or submenu
inline constexpr std::size_t MAX_MENU_TOTAL = 5'000;    // in a menu and all its submenus

struct MenuNode final : desktop::Resource {
  enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };

  std::string_view kind() const override;
  bool is_container() const { return type == Kind::Menu || type == Kind::Submenu; }

  Kind type = Kind::Item;
  std::string id;  // what a click reports
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<desktop::Accelerator> accelerator;
  std::optional<desktop::Icon> icon;
  bool separator = false;  // Predefined
  desktop::MenuItem::Action action = desktop::MenuItem::Action::Plain;
  std::vector<std::shared_ptr<MenuNode>> items;
  desktop::ResourceTable::Id rid = 0;  // the id the page last got for it, if any
};

// The wire name of a kind ("MenuItem", "Submenu", ...) and back.
std::string_view kind_name(MenuNode::Kind kind);
std::optional<MenuNode::Kind> kind_from_name(std::string_view name);

// Entries `node` would hold, counted to `limit` and `depth` at most: false beyond either.
bool within_limits(const MenuNode& node, std::size_t depth_left, std::size_t& total_left);

// The entries of a menu as the desktop layer shows them, and what a click of one reaches:
// a check entry turns, then the pages hear "menu-event" with its id.
struct ShownMenu {
  std::vector<desktop::MenuItem> items;
  std::function<void(const std::string& item_id)> on_item;
};
std::expected<ShownMenu, std::string> show_menu(desktop::App& app, const std::shared_ptr<MenuNode>& menu);

}  // namespace pellum
