// The shell's command handling and plugins on the headless layer, without setup: a page's call
// goes through the same routing, capability check and bodies as in the application.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app_context/capability.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/headless_config.h"
#include "shell/dispatcher.h"
#include "shell/plugins.h"

namespace pellum {

// The caller that call() uses unless a test passes another one.
inline const desktop::Caller kMainPage{"main", "main", "pellum://localhost", true};

class ShellOnHeadless : public testing::Test {
 protected:
  // Builds the handler set the fixture runs with: the shell's invoke handler and capability check,
  // then the shell plugins, with the framework areas appended after them.
  static desktop::Handlers handlers() {
    desktop::Handlers h;
    h.invoke = invoke_handler;
    h.capability = capability_allows;
    h.plugins = shell_plugins();
    for (auto& area : framework_areas()) h.plugins.push_back(std::move(area));
    return h;
  }
  void SetUp() override {
    // Each test gets a fresh app from the shared test configuration; ASSERT stops the test if
    // start fails.
    app_ = std::make_unique<desktop::headless::HeadlessApp>(test::app_config(), handlers());
    ASSERT_TRUE(app_->start());
  }
  desktop::headless::Answer call(const std::string& name, desktop::Json args = desktop::Json::object(),
                                 desktop::Caller caller = kMainPage) {
    auto future = app_->invoke(name, std::move(args), std::move(caller));
    // A timeout only records a failure; get() on the next line still waits for the answer.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }
  std::shared_ptr<desktop::headless::HeadlessWindow> window(const std::string& label) {
    std::shared_ptr<desktop::Window> w;
    // The lookup runs through run_on_main; the result is then cast without a check to the headless
    // window type.
    app_->run_on_main([&] { w = app_->window(label); });
    return std::static_pointer_cast<desktop::headless::HeadlessWindow>(w);
  }

  std::unique_ptr<desktop::headless::HeadlessApp> app_;
};

}  // namespace pellum
