#include "app_context/capability.h"

#include <array>

namespace pellum {
namespace {

// The grant so far: the event commands, which the front end needs to hear the shell's events.
constexpr std::array<std::string_view, 4> kGranted{
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"};

bool granted_window(const desktop::Caller& caller) {
  return caller.window_label == "main" || caller.window_label == "quick";
}

}  // namespace

bool capability_allows(const std::string& command, const desktop::Caller& caller) {
  if (!caller.local || !granted_window(caller)) return false;
  for (auto name : kGranted)
    if (command == name) return true;
  return false;
}

}  // namespace pellum
