#include "app_context/capability.h"

#include <array>

namespace pellum {
namespace {

struct Area {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The core default set, the dialog's "allow-open", the notification default set and the shell's
// "allow-open". Nothing of global-shortcut or the updater: the front end reaches those only
// through the shell's own commands, which check what they are given.
const std::vector<Area>& granted_areas() {
  static const std::vector<Area> areas{
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "framework_version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                        "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                        "permission_state", "register_action_types", "register_listener",
                        "remove_active", "request_permission", "show"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return areas;
}

CommandGrant app_windows_grant() { return {ExecutionContext::Local, {"main", "quick"}, {}}; }

CapabilityGrant resolve_grant() {
  CapabilityGrant grant;
  for (const auto& area : granted_areas())
    for (auto command : area.commands)
      grant["plugin:" + std::string(area.name) + "|" + std::string(command)].push_back(app_windows_grant());
  // The event commands are part of two of the core default sets; the second record matches
  // exactly what the first does.
  for (auto command : {"emit", "emit_to", "listen", "unlisten"})
    grant["plugin:event|" + std::string(command)].push_back(app_windows_grant());
  return grant;
}

// Window, web view and origin together: a window pattern names the window's own web view only,
// so a child web view placed in a granted window (the browser pane) matches no window pattern.
bool matches(const CommandGrant& record, const desktop::Caller& caller) {
  if (!caller.main_frame) return false;
  const bool local = record.context == ExecutionContext::Local;
  if (local != caller.local) return false;
  const bool own_webview = caller.webview_label == caller.window_label;
  for (const auto& pattern : record.windows)
    if (own_webview && pattern == caller.window_label) return true;
  for (const auto& pattern : record.webviews)
    if (pattern == caller.webview_label) return true;
  return false;
}

}  // namespace

const CapabilityGrant& capability_grant() {
  static const CapabilityGrant grant = resolve_grant();
  return grant;
}

bool capability_grants(std::string_view command) { return capability_grant().contains(command); }

bool capability_allows(const std::string& command, const desktop::Caller& caller) {
  auto it = capability_grant().find(command);
  if (it == capability_grant().end()) return false;
  for (const auto& record : it->second)
    if (matches(record, caller)) return true;
  return false;
}

}  // namespace pellum
