#include "shell/commands.h"

#include <map>

namespace pellum {
namespace {

std::string not_handled(std::string_view name) { return "not handled yet: " + std::string(name); }

const std::map<std::string_view, MainBody>& main_bodies() {
  static const std::map<std::string_view, MainBody> bodies{
  };
  return bodies;
}

const std::map<std::string_view, TaskBody>& task_bodies() {
  static const std::map<std::string_view, TaskBody> bodies{
  };
  return bodies;
}

}  // namespace

MainBody main_body(std::string_view name) {
  auto it = main_bodies().find(name);
  if (it != main_bodies().end()) return it->second;
  return [name = std::string(name)](CommandCall&) -> CommandResult { return std::unexpected(not_handled(name)); };
}

TaskBody task_body(std::string_view name) {
  auto it = task_bodies().find(name);
  if (it != task_bodies().end()) return it->second;
  return [name = std::string(name)](CommandCall) -> Task<CommandResult> {
    co_return std::unexpected(not_handled(name));
  };
}

}  // namespace pellum
