// A desktop notification server (org.freedesktop.Notifications) on the test's own session bus,
// on a thread of its own. It keeps every notification it is asked to show, in the order the calls
// came; it answers each call at once or after a delay of its own, or, stalled, holds every Notify
// call (or only the first) unanswered until it goes.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pellum::test {

struct ShownNotification {
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the hint, "" when none was given
};

class NotificationServer {
 public:
  static constexpr const char* NAME = "org.freedesktop.Notifications";
  enum class Answers { AtOnce, Never, NeverTheFirst };
  struct Settings {
    Answers answers = Answers::AtOnce;
    bool reads_markup = false;  // offers the "body-markup" capability
    // The Notify call of each index is answered this long after it came (later ones at once).
    std::vector<std::chrono::milliseconds> delays;
  };

  NotificationServer() : NotificationServer(Settings{}) {}
  explicit NotificationServer(Settings settings)
      : settings_(settings), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    auto owned = owned_.get_future();
    thread_ = std::thread([this] { serve(); });
    owns_name_ = owned.wait_for(std::chrono::seconds(10)) == std::future_status::ready && owned.get();
  }
  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool owns_name() const { return owns_name_; }
  bool wait_for_notify(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  std::vector<ShownNotification> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* XML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
    guint registration = 0, owner = 0;
    if (bus && node) {
      static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus, NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           on_acquired, on_lost, this, nullptr);
    } else {
      settle(false);
    }
    g_main_loop_run(loop_);
    // The held callers are released before the server goes.
    for (auto* invocation : held_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    held_.clear();
    if (owner) g_bus_unown_name(owner);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  void settle(bool owned) {
    if (std::exchange(settled_, true)) return;  // touched on the server's thread only
    owned_.set_value(owned);
  }
  static void on_acquired(GDBusConnection*, const char*, gpointer self) { static_cast<NotificationServer*>(self)->settle(true); }
  static void on_lost(GDBusConnection*, const char*, gpointer self) { static_cast<NotificationServer*>(self)->settle(false); }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<NotificationServer*>(data);
    const std::string_view name = method;
    if (name == "Notify") {
      const char *summary = nullptr, *body = nullptr, *entry = "";
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr,
                    &hints, nullptr);
      g_variant_lookup(hints, "desktop-entry", "&s", &entry);
      guint id;
      {
        std::lock_guard lock(self.mutex_);
        self.shown_.push_back({summary, body, entry});
        id = static_cast<guint>(self.shown_.size());
      }
      g_variant_unref(hints);
      self.changed_.notify_all();
      self.answer_notify(invocation, id);
    } else if (name == "GetCapabilities") {
      const char* plain[] = {"body", nullptr};
      const char* markup[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", self.settings_.reads_markup ? markup : plain));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "pellum", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void answer_notify(GDBusMethodInvocation* invocation, guint id) {
    const std::size_t index = id - 1;
    if (settings_.answers == Answers::Never || (settings_.answers == Answers::NeverTheFirst && index == 0)) {
      held_.push_back(invocation);
      return;
    }
    if (index >= settings_.delays.size() || settings_.delays[index].count() == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      return;
    }
    // Held meanwhile, so that a server going before the delay still answers it.
    held_.push_back(invocation);
    struct Later {
      NotificationServer* self;
      GDBusMethodInvocation* invocation;
      guint id;
    };
    GSource* timer = g_timeout_source_new(static_cast<guint>(settings_.delays[index].count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          auto& held = later->self->held_;
          if (std::erase(held, later->invocation) > 0)
            g_dbus_method_invocation_return_value(later->invocation, g_variant_new("(u)", later->id));
          return G_SOURCE_REMOVE;
        },
        new Later{this, invocation, id}, [](gpointer data) { delete static_cast<Later*>(data); });
    g_source_attach(timer, context_);
    g_source_unref(timer);
  }

  Settings settings_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::promise<bool> owned_;
  bool settled_ = false;
  bool owns_name_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShownNotification> shown_;
  std::vector<GDBusMethodInvocation*> held_;  // the server's thread only
};

}  // namespace pellum::test
