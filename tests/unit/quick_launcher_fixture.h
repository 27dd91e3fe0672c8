// The application on the headless layer with a main window, the quick launcher's start-up as
// setup runs it and the shell's window events (which make the quick window once the main page has
// loaded), in a temporary configuration home; start() runs that start-up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/headless/headless_app.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "quick_launcher/quick_launcher.h"
#include "quick_launcher/quick_state.h"
#include "shell/window_events.h"

namespace pellum {

class QuickLauncherOnHeadless : public testing::Test {
 protected:
  static desktop::AppConfig make_config() {
    desktop::WindowSettings main;
    main.label = "main";
    return test::app_config({main});
  }
  static desktop::Handlers make_handlers() {
    desktop::Handlers handlers = test::command_handlers();
    handlers.setup = [](desktop::App& app) -> desktop::Result {
      init_quick_launcher(app);
      return {};
    };
    handlers.window_event = on_window_event;
    return handlers;
  }
  QuickLauncherOnHeadless() { app_.manage(quick_); }

  void start() { ASSERT_TRUE(app_.start()); }
  desktop::headless::Answer call(const std::string& command, desktop::Json args = desktop::Json::object()) {
    return app_.invoke(command, std::move(args)).get();
  }

  test::TempHome home_{"quick", {{"XDG_CONFIG_HOME", "config"}}};
  std::shared_ptr<QuickState> quick_ = std::make_shared<QuickState>();
  desktop::headless::HeadlessApp app_{make_config(), make_handlers()};
};

}  // namespace pellum
