// A desktop notification server (org.freedesktop.Notifications) on the test's own session bus,
// on a thread of its own. It keeps every notification it is asked to show, in the order the calls
// came; it answers each call at once or after a delay of its own, or, stalled, holds every Notify
// call (or only the first) unanswered until it goes. It closes what it is asked to close and, as
// a user would, clicks a notification's action or dismisses it (the signals a real server sends).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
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
  std::uint32_t id = 0;       // the server's, answered
  std::uint32_t replaces = 0;
  std::vector<std::string> actions;  // key, label, key, label, ...
  int urgency = -1;                  // the hint, -1 when none was given
  std::string sound;                 // the "sound-name" hint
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
  // The ids CloseNotification was called with, in order.
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool wait_for_close(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_.size() >= count; });
  }
  // What a user does: invokes the action `key` of notification `id` ("default": the notification
  // itself), which the server then closes as dismissed; or dismisses it.
  void click(std::uint32_t id, const std::string& key) {
    emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
    dismiss(id);
  }
  void dismiss(std::uint32_t id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }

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
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", NAME, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = bus;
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
      const char *summary = nullptr, *body = nullptr, *entry = "", *sound = "";
      const char** actions = nullptr;
      guint replaces = 0;
      guchar urgency = 0;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, &replaces, nullptr, &summary, &body, &actions,
                    &hints, nullptr);
      g_variant_lookup(hints, "desktop-entry", "&s", &entry);
      g_variant_lookup(hints, "sound-name", "&s", &sound);
      ShownNotification shown{summary, body, entry};
      shown.replaces = replaces;
      if (g_variant_lookup(hints, "urgency", "y", &urgency)) shown.urgency = urgency;
      shown.sound = sound;
      for (auto** a = actions; a && *a; ++a) shown.actions.emplace_back(*a);
      g_free(actions);
      guint index;
      {
        std::lock_guard lock(self.mutex_);
        index = static_cast<guint>(self.shown_.size());
        shown.id = replaces ? replaces : index + 1;
        self.shown_.push_back(shown);
      }
      g_variant_unref(hints);
      self.changed_.notify_all();
      self.answer_notify(invocation, index, shown.id);
    } else if (name == "CloseNotification") {
      guint id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(self.mutex_);
        self.closed_.push_back(id);
      }
      self.changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self.emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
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

  void answer_notify(GDBusMethodInvocation* invocation, std::size_t index, guint id) {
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
  std::vector<std::uint32_t> closed_;
  std::vector<GDBusMethodInvocation*> held_;  // the server's thread only
  GDBusConnection* bus_ = nullptr;  // set before the name is owned
};

}  // namespace pellum::test
