// An application on the GTK layer that serves the framework and plugin commands as the shell
// does (its plugins and areas behind the capability table), for tests that call them from a real
// page through the channel; and xdotool, run while the main loop goes on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app_context/capability.h"
#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "fixtures/process.h"
#include "probe_pages.h"
#include "shell/plugins.h"

namespace pellum::test {

// Runs `body` once every configured window's page has its interface, then exits. The main
// window only hides when asked to close, as the shell's does.
inline void with_served_commands(desktop::AppConfig config, const std::function<void(desktop::App&)>& body) {
  desktop::Handlers handlers;
  handlers.capability = capability_allows;
  handlers.plugins = shell_plugins();
  for (auto& area : framework_areas()) handlers.plugins.push_back(std::move(area));
  handlers.window_event = [](desktop::App&, desktop::Window& window, desktop::WindowEvent& event) {
    if (window.label() == "main" && event.kind == desktop::WindowEventKind::CloseRequested) {
      event.prevent_close = true;
      (void)window.hide();
    }
  };
  std::vector<std::string> labels;
  for (const auto& w : config.windows) labels.push_back(w.label);
  handlers.run_event = [&body, labels](desktop::App& app, desktop::RunEvent& event) {
    if (event.kind != desktop::RunEventKind::Ready) return;
    bool ready = true;
    for (const auto& label : labels) {
      auto window = app.window(label);
      ready = ready && window &&
              page_reaches(*window, "return document.readyState === 'complete' && typeof window.__PELLUM__ === 'object';",
                           true);
    }
    if (ready) body(app);
    else ADD_FAILURE() << "a page never got its interface";
    app.exit(0);
  };
  desktop::gtk::run(std::move(config), std::move(handlers));
}

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a program with `arguments` and waits for it while the main loop runs.
inline Ran run_beside_loop(const std::string& program, const std::vector<std::string>& arguments) {
  using namespace std::chrono_literals;
  Process run({.program = program, .arguments = arguments});
  if (!desktop::gtk::probe::poll_until([&] { return !run.running(); }, 30s)) {
    ADD_FAILURE() << program << " did not end";
    return {};
  }
  return {run.wait_exit(1s).value_or(-1), run.output()};
}

// xdotool's exit status.
inline int xdotool(const std::vector<std::string>& arguments) {
  return run_beside_loop("/usr/bin/xdotool", arguments).status;
}

}  // namespace pellum::test
