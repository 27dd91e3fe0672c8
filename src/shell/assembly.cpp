/*
 * Assembles the desktop application: plugins, the four managed states, the window, command, setup
 * and run handlers, and the configuration taken from the application context. The context is built
 * on a dedicated thread that is joined at once, so assemble blocks until it is ready. app_config
 * copies identity, windows, scripts and icon, and serves assets from the context's store or the
 * embedded one.
 */
#include "shell/assembly.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "agent_supervision/exit_cleanup.h"
#include "app_context/asset_protocol.h"
#include "app_context/capability.h"
#include "core/shell_state.h"
#include "notify_poller/notified_task_store.h"
#include "quick_launcher/quick_state.h"
#include "shell/dispatcher.h"
#include "shell/plugins.h"
#include "shell/setup.h"
#include "shell/window_events.h"
#include "support/thread.h"
#include "updates/pending_update.h"

namespace pellum {
namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

}  // namespace

AppContext build_context_on_thread(std::shared_ptr<const AssetStore> assets) {
  std::optional<AppContext> context;
  std::string failure = "unknown failure";
  auto thread = spawn_thread(
      "context-build",
      [&] {
        try {
          context = build_context(std::move(assets));
        } catch (const std::exception& e) {
          failure = e.what();
        }
      },
      ThreadOptions{CONTEXT_THREAD_STACK});
  if (!thread) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  thread->join();
  // This message is printed with "unknown failure" when no std::exception text was caught.
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", failure.c_str());
    std::exit(101);
  }
  return std::move(*context);
}

desktop::AppConfig app_config(const AppContext& context) {
  desktop::AppConfig config;
  config.identifier = context.config.identifier;
  config.product_name = context.config.product_name;
  config.version = context.config.version;
  config.windows = {context.config.main_window};
  std::shared_ptr<const AssetStore> store = context.assets;
  // Without a store in the context the embedded one is used, and the lambda shares ownership so it
  // outlives the context.
  if (!store) store = std::make_shared<const AssetStore>(embedded_asset_store());
  config.assets = [store, policy = context.config.content_security_policy](std::string_view path) {
    return serve_asset(*store, path, policy);
  };
  config.init_scripts = context.global_scripts;
  // The dev URL is passed on only in a development build; otherwise the pages come from the asset
  // callback.
  if (DEV_BUILD) config.dev_url = context.config.dev_url;
  config.default_icon = context.default_icon;
  return config;
}

Assembly assemble(std::shared_ptr<const AssetStore> assets) {
  Assembly assembly;
  desktop::Handlers& handlers = assembly.handlers;

  handlers.plugins = shell_plugins();
  for (auto& core : framework_areas()) handlers.plugins.push_back(std::move(core));

  auto quick = std::make_shared<QuickState>();
  auto shell = std::make_shared<ShellState>();
  auto pending = std::make_shared<PendingUpdate>();
  auto notified = std::make_shared<NotifiedTaskStore>();
  // The states are created now but handed to the App only when the desktop layer calls
  // register_states.
  assembly.register_states = [quick, shell, pending, notified](desktop::App& app) {
    app.manage(quick);
    app.manage(shell);
    app.manage(pending);
    app.manage(notified);
  };

  handlers.window_event = on_window_event;
  handlers.invoke = invoke_handler;
  handlers.setup = setup;
  handlers.capability = capability_allows;

  // The shared context is kept in the assembly next to the configuration copied from it.
  auto context = std::make_shared<const AppContext>(build_context_on_thread(std::move(assets)));
  assembly.config = app_config(*context);
  assembly.context = context;

  handlers.run_event = on_run_event;
  return assembly;
}

}  // namespace pellum
