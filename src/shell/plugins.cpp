#include "shell/plugins.h"

namespace pellum {
namespace {

// A plugin whose commands are not offered yet: every call is answered as an unknown command.
desktop::Plugin slot(std::string name) {
  return {std::move(name), [](desktop::App&, const std::string&, desktop::Invocation&) { return false; }};
}

}  // namespace

std::vector<desktop::Plugin> shell_plugins() {
  return {slot("shell"), slot("updater"), slot("notification"), slot("dialog"), slot("global-shortcut")};
}

}  // namespace pellum
