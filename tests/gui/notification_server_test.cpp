// Notifications against a notification server on the test's own session bus that takes every
// call and never answers: showing returns at once, a second one reaches the server all the same,
// and the runtime's workers go on with a poller cycle meanwhile. Bodies are escaped for a server
// that reads markup, and the desktop entry is named.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

#include "desktop/gtk/notify.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/http_server.h"
#include "notify_poller/suggestions.h"
#include "support/runtime.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;

const bool direct_to_loopback = setenv("no_proxy", "127.0.0.1,localhost", 1) == 0;

constexpr const char* SERVER_XML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

struct Shown {
  std::string summary, body, desktop_entry;
};

// Answers GetCapabilities (with body-markup) and holds every Notify call unanswered.
class StalledNotificationServer {
 public:
  StalledNotificationServer() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    auto owned = owned_.get_future();
    thread_ = std::thread([this] { serve(); });
    owns_name_ = owned.wait_for(10s) == std::future_status::ready && owned.get();
  }
  ~StalledNotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owns_name() const { return owns_name_; }
  bool wait_for_notify(size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SERVER_XML, nullptr);
    guint registration = 0, owner = 0;
    if (bus && node) {
      static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_acquired, on_lost, this, nullptr);
    } else {
      settle(false);
    }
    g_main_loop_run(loop_);
    // Release the held callers before going.
    for (auto* invocation : held_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    if (owner) g_bus_unown_name(owner);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }
  void settle(bool owned) {
    if (settled_) return;
    settled_ = true;
    owned_.set_value(owned);
  }
  static void on_acquired(GDBusConnection*, const char*, gpointer self) { static_cast<StalledNotificationServer*>(self)->settle(true); }
  static void on_lost(GDBusConnection*, const char*, gpointer self) { static_cast<StalledNotificationServer*>(self)->settle(false); }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StalledNotificationServer*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const char* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stalled", "test", "1", "1.2"));
    } else {
      const char *summary = nullptr, *body = nullptr, *entry = "";
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr,
                    &hints, nullptr);
      g_variant_lookup(hints, "desktop-entry", "&s", &entry);
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back({summary, body, entry});
        self->held_.push_back(invocation);  // never answered while the test runs
      }
      g_variant_unref(hints);
      self->changed_.notify_all();
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::promise<bool> owned_;
  bool settled_ = false;
  bool owns_name_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(Notifications, AStalledServerHoldsNoWorkerAndNoLaterNotification) {
  StalledNotificationServer server;
  ASSERT_TRUE(server.owns_name());

  // Sent from runtime tasks, as the pollers send them: more than there are workers.
  for (int i = 0; i < 8; ++i) {
    auto sent = runtime::block_on([i]() -> Task<desktop::Result> {
      co_return desktop::gtk::show_notification("Pellum", "app.vardin.desktop",
                                                {"Task " + std::to_string(i), "a < b & c > d"});
    }());
    EXPECT_TRUE(sent) << sent.error();
  }
  // A second notification reaches the server while the first is still unanswered.
  ASSERT_TRUE(server.wait_for_notify(2, 20s));

  // A poller cycle runs to its end meanwhile.
  test::HttpServer agent;
  agent.route("GET", "/suggestions/today", test::HttpResponse::json(R"({"notices":[{"id":"n","title":"T"}]})"));
  agent.route("POST", "/suggestions/noticed", test::HttpResponse::json("{}"));
  desktop::headless::HeadlessApp app(desktop::AppConfig{"app.vardin.desktop"}, {});
  http::Client client;
  runtime::block_on(poll_suggestions_once(app, client, agent.base_url(), SuggestionPollerSettings{}));
  EXPECT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(agent.request_count(), 2u);

  auto shown = server.shown();
  ASSERT_GE(shown.size(), 2u);
  for (const auto& one : shown) {
    EXPECT_EQ(one.body, "a &lt; b &amp; c &gt; d");
    EXPECT_EQ(one.desktop_entry, "app.vardin.desktop");
  }
}

}  // namespace
}  // namespace pellum
