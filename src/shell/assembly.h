// The assembly of the application on the desktop layer: plugins, managed states, handlers and
// the embedded context, in that order. `run` hands the result to the GTK layer; tests hand it to
// the headless one.
#pragma once

#include <functional>
#include <memory>

#include "app_context/embedded_config.h"
#include "desktop/desktop.h"

namespace pellum {

struct Assembly {
  desktop::AppConfig config;
  desktop::Handlers handlers;
  // Registers the four managed states with the application, in order.
  std::function<void(desktop::App&)> register_states;
  std::shared_ptr<const AppContext> context;
};

// Builds the context on a thread of its own with an 8 MiB stack; a failure to start that thread
// or to build the context ends the process (status 101).
AppContext build_context_on_thread(std::shared_ptr<const AssetStore> assets);

Assembly assemble(std::shared_ptr<const AssetStore> assets);

// The application's desktop configuration derived from the context.
desktop::AppConfig app_config(const AppContext& context);

}  // namespace pellum
