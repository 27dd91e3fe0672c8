// The desktop side of the shell's tray icon for GUI tests: a status-notifier watcher of the
// test's own on its session bus (so the shell publishes an indicator item rather than an XEmbed
// icon), and the D-Bus calls with which an indicator host reads the item's menu and clicks it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellum::test {

// The owned bus name; emit() also sends every watcher signal with it as the interface name.
inline const char* const WATCHER_NAME = "org.kde.StatusNotifierWatcher";
inline const char* const WATCHER_PATH = "/StatusNotifierWatcher";
// Only interfaces[0] of this node gets registered, so the watcher interface must stay the first
// and only one. Both methods take a single string, which on_method reads the same way for each.
inline const char* const WATCHER_XML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// An item as it registered: the bus name that sent the registration, and where its object lives.
struct Item {
  // The caller's unique bus name, as D-Bus reported it for RegisterStatusNotifierItem.
  std::string sender;
  std::string service;
  std::string path;
  // Service and path joined with no separator. Service ":1.42" with path "/StatusNotifierItem"
  // gives ":1.42/StatusNotifierItem". This string goes into the signals and into
  // RegisteredStatusNotifierItems, and it is what duplicates and vanishings are matched by.
  std::string key() const { return service + path; }
};

// A minimal status-notifier watcher, serving on a main context of its own thread. It also
// stands for the host: the test is the one that shows (and clicks) the items.
class IndicatorWatcher {
 public:
  // context_ and loop_ are set up before the thread starts because serve() uses them at once. The
  // constructor then blocks until serve() settles ownership. If ten seconds pass with no answer,
  // owns_name_ stays false.
  IndicatorWatcher() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    auto acquired = owned_.get_future();
    thread_ = std::thread([this] { serve(); });
    owns_name_ = acquired.wait_for(std::chrono::seconds(10)) == std::future_status::ready && acquired.get();
  }

  // Quitting the loop lets serve() release the name, the watches and the object on its own thread.
  // The loop and context are unreferenced only after the join, since that thread keeps iterating
  // the context until it returns.
  ~IndicatorWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // False if the bus or the introspection data could not be had, the name was lost, or no answer
  // came within ten seconds.
  bool owns_name() const { return owns_name_; }

  // Returns a copy taken under the lock, so the test thread can read while the watcher thread adds
  // or removes items.
  std::vector<Item> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

  // unregistered_ is never pruned, so this stays true even if the same key registers again later.
  bool ever_unregistered(const std::string& key) {
    std::lock_guard lock(mutex_);
    return std::find(unregistered_.begin(), unregistered_.end(), key) != unregistered_.end();
  }

 private:
  // User data for one name watch. register_item allocates it, and the watch's destroy notify
  // deletes it, so it lives exactly as long as the watch.
  struct Watch {
    IndicatorWatcher* watcher;
    std::string key;
  };

  // Making context_ the thread default before getting the bus and owning the name makes their
  // callbacks dispatch on this thread's loop.
  void serve() {
    g_main_context_push_thread_default(context_);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    guint registration = 0;
    guint owner = 0;
    // If either the bus or the node is missing, nothing is registered and the constructor is told
    // false at once. The loop still runs, so the destructor's quit and join work unchanged.
    if (bus_ && node) {
      // Static so the vtable outlives this call while the object stays registered. With no
      // set_property handler, every property is read-only.
      static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
      registration = g_dbus_connection_register_object(bus_, WATCHER_PATH, node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
      // With DO_NOT_QUEUE, a name already held by another watcher brings on_name_lost right away
      // instead of a wait in the queue, so the constructor learns false quickly.
      owner = g_bus_own_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           on_name_acquired, on_name_lost, this, nullptr);
    } else {
      settle_ownership(false);
    }
    g_main_loop_run(loop_);

    if (owner) g_bus_unown_name(owner);
    for (guint watch : name_watches_) g_bus_unwatch_name(watch);
    if (registration) g_dbus_connection_unregister_object(bus_, registration);
    // Drains the context without blocking, so whatever the release calls above queued on it runs
    // before the node and bus are dropped.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus_) g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  }

  // Only the first answer counts: a name lost later no longer concerns the constructor.
  void settle_ownership(bool owned) {
    // A promise's value can be set only once. Later answers, such as losing the name after
    // acquiring it, are ignored here.
    if (settled_) return;
    settled_ = true;
    owned_.set_value(owned);
  }

  static void on_name_acquired(GDBusConnection*, const char*, gpointer self) {
    static_cast<IndicatorWatcher*>(self)->settle_ownership(true);
  }
  static void on_name_lost(GDBusConnection*, const char*, gpointer self) {
    static_cast<IndicatorWatcher*>(self)->settle_ownership(false);
  }

  // A null destination broadcasts the signal. The floating arguments variant is consumed by the
  // call.
  void emit(const char* signal, GVariant* arguments) {
    g_dbus_connection_emit_signal(bus_, nullptr, WATCHER_PATH, WATCHER_NAME, signal, arguments, nullptr);
  }

  // An item names either its object path (its bus name is then the sender) or its bus name
  // (the object then lives at the protocol's default path).
  void register_item(const std::string& sender, const std::string& given) {
    // With sender ":1.7", a given "/Some/Path" yields service ":1.7" at "/Some/Path". A given
    // "org.example.Item" yields service "org.example.Item" at "/StatusNotifierItem".
    Item item{sender, given.starts_with('/') ? sender : given,
              given.starts_with('/') ? given : "/StatusNotifierItem"};
    {
      std::lock_guard lock(mutex_);
      // A repeat registration of the same service and path is still answered, but it is not
      // stored, watched or announced a second time.
      for (const auto& known : items_)
        if (known.key() == item.key()) return;
      items_.push_back(item);
    }
    // The watch follows item.service, which may be a well-known name rather than the sender. It is
    // added only after the item is in items_.
    auto* watch = new Watch{this, item.key()};
    name_watches_.push_back(g_bus_watch_name_on_connection(
        bus_, item.service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_item_vanished, watch,
        [](gpointer data) { delete static_cast<Watch*>(data); }));
    emit("StatusNotifierItemRegistered", g_variant_new("(s)", item.key().c_str()));
  }

  // GDBus also calls this once when a watch starts on a name that has no owner. An item that names
  // an unowned service is therefore dropped again at once.
  static void on_item_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    IndicatorWatcher& self = *watch->watcher;
    {
      std::lock_guard lock(self.mutex_);
      auto gone = std::find_if(self.items_.begin(), self.items_.end(),
                               [&](const Item& item) { return item.key() == watch->key; });
      // A key that vanished and then registered again carries two watches. Only the first one to
      // fire finds the item, removes it and records the key.
      if (gone == self.items_.end()) return;
      self.items_.erase(gone);
      self.unregistered_.push_back(watch->key);
    }
    // Emitted outside the lock; emit() does not touch mutex_.
    self.emit("StatusNotifierItemUnregistered", g_variant_new("(s)", watch->key.c_str()));
  }

  // Serves both methods. "&s" borrows the string from parameters, so it stays valid only during
  // this call. A host registration stores nothing and only sends its signal. A null return value
  // means an empty reply.
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto& self = *static_cast<IndicatorWatcher*>(data);
    const char* given = nullptr;
    g_variant_get(parameters, "(&s)", &given);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // If given is an object path, sender becomes the item's service.
      self.register_item(sender, given);
    } else {
      self.emit("StatusNotifierHostRegistered", nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError** error, gpointer data) {
    auto& self = *static_cast<IndicatorWatcher*>(data);
    const std::string_view property = name;
    // Always TRUE, since the test itself plays the host.
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    if (property == "RegisteredStatusNotifierItems") {
      GVariantBuilder keys;
      g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
      // items() takes mutex_ and returns a copy. This callback holds no lock of its own, so it
      // does not lock itself out.
      for (const auto& item : self.items()) g_variant_builder_add(&keys, "s", item.key().c_str());
      return g_variant_builder_end(&keys);
    }
    // Any other name was not declared in WATCHER_XML, so it gets UnknownProperty.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  // Fulfilled exactly once, through settle_ownership.
  std::promise<bool> owned_;
  bool settled_ = false;  // touched on the watcher's thread only
  bool owns_name_ = false;
  std::vector<guint> name_watches_;  // touched on the watcher's thread only
  // Guards items_ and unregistered_, which both the watcher thread and the test thread use.
  std::mutex mutex_;
  std::vector<Item> items_;
  std::vector<std::string> unregistered_;
};

// ---- talking to the item ------------------------------------------------------------------

struct Reply {
  // Holds one reference, which the destructor drops. Copying is deleted so the reference cannot be
  // dropped twice.
  GVariant* value = nullptr;
  // Empty when the call succeeded.
  std::string error;
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (value) g_variant_unref(value);
  }
};

// A synchronous call on the session bus with a 5000 ms timeout. A reply that does not match
// reply_type fails with an error, leaving value null and error set. If the bus is missing,
// ASSERT_NE returns from this function with reply untouched. The floating arguments variant is
// consumed by the call.
inline void call(Reply& reply, const Item& item, const std::string& path, const char* interface,
          const char* method, GVariant* arguments, const char* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GError* error = nullptr;
  reply.value = g_dbus_connection_call_sync(bus, item.service.c_str(), path.c_str(), interface, method,
                                            arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &error);
  if (error) {
    reply.error = error->message;
    g_error_free(error);
  }
  g_object_unref(bus);
}

// A property of the item's own interface, unboxed; null with `error` set when it cannot be read.
inline void item_property(Reply& reply, const Item& item, const char* name) {
  // boxed holds the "(v)" tuple and frees it at scope end. The g_variant_get below gives reply its
  // own reference to the inner value.
  Reply boxed;
  call(boxed, item, item.path, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  // Copied even on success, where it is empty.
  reply.error = boxed.error;
  if (boxed.value) g_variant_get(boxed.value, "(v)", &reply.value);
}

inline std::string string_property(const Item& item, const char* name) {
  Reply reply;
  item_property(reply, item, name);
  // A missing or non-string value returns the error in angle brackets. A value of another type
  // reads "<>", so a failed comparison still shows why.
  if (!reply.value || !g_variant_is_of_type(reply.value, G_VARIANT_TYPE_STRING)) return "<" + reply.error + ">";
  return g_variant_get_string(reply.value, nullptr);
}

// The defaults match dbusmenu's own: enabled and visible true, and an empty type means a standard
// item.
struct MenuEntry {
  int id = 0;
  std::string type;
  std::string label;
  bool enabled = true;
  bool visible = true;
};

// The top level of the menu, with the protocol's defaults for properties the server leaves out.
inline std::vector<MenuEntry> top_level(GVariant* layout_reply) {
  guint revision = 0;
  GVariant* root = nullptr;
  // The "@" keeps root as a new reference, released at the end. revision is read and ignored.
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &root);
  std::vector<MenuEntry> entries;
  // Child 2 of the root is its "av" list. Each element wraps one entry's (ia{sv}av); deeper
  // submenus are not read.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    properties = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    // A lookup writes flag only when the key is present, and entry is assigned only then, so
    // absent keys keep the member defaults.
    gboolean flag = TRUE;
    // "&s" borrows from properties, so the text is copied into the std::string before properties
    // is unreferenced.
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    entries.push_back(entry);
    // get_child_value and get_variant each return a new reference, released here.
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

}  // namespace pellum::test
