// The application's own pages in two windows (the main window and the quick window, made hidden
// at start) are served by one WebKit web process, and each page's calls still name its own window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/gtk/gtk_app.h"
#include "desktop/gtk/probe.h"
#include "probe_pages.h"

namespace pellum::desktop {
namespace {

using namespace std::chrono_literals;
namespace probe = gtk::probe;

// The processes below `pid` whose command name starts with `name`, at any depth.
int descendants_named(pid_t pid, const std::string& name) {
  int count = 0;
  std::ifstream children_of("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children_of >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string command;
    std::getline(comm, command);
    count += command.starts_with(name) ? 1 : 0;
    count += descendants_named(child, name);
  }
  return count;
}

TEST(AppPagesShareProcess, HiddenQuickWindowAddsNoWebProcessAndCallsNameTheirWindow) {
  auto quick = test::app_window("quick");
  quick.visible = false;
  std::vector<std::string> callers;
  int web_processes = -1;
  bool both_loaded = false;
  Handlers handlers;
  handlers.invoke = [&callers](App&, Invocation& call) {
    if (call.command != "ping") return false;
    callers.push_back(call.caller.window_label + "/" + call.caller.webview_label);
    call.responder->resolve(nullptr);
    return true;
  };
  handlers.run_event = [&](App& app, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    const std::string ready = "return document.readyState === 'complete' && typeof window.__PELLUM__ === 'object';";
    both_loaded = test::page_reaches(*app.window("main"), ready, true) &&
                  test::page_reaches(*app.window("quick"), ready, true);
    web_processes = descendants_named(getpid(), "WebKitWebProces");
    (void)test::invoke_from(*app.window("main"), "ping");
    (void)test::invoke_from(*app.window("quick"), "ping");
    app.exit(0);
  };
  int status = gtk::run(test::page_config({test::app_window("main"), quick},
                                          "<!doctype html><title>page</title><p>page</p>"),
                        std::move(handlers));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(both_loaded);
  EXPECT_EQ(web_processes, 1);
  EXPECT_EQ(callers, (std::vector<std::string>{"main/main", "quick/quick"}));
}

}  // namespace
}  // namespace pellum::desktop
