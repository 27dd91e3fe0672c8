#include "desktop/gtk/channel.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/gtk/app.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/web_process/page_channel_protocol.h"
#include "desktop/gtk/webview.h"
#include "support/json_record.h"
#include "support/url.h"

namespace pellum::desktop::gtk {
namespace {

namespace protocol = page_channel;

// Answers through the user message's reply. Replies may only be sent on the main thread, so
// answers from elsewhere are posted there; the first answer wins.
class MessageResponder final : public Responder {
 public:
  explicit MessageResponder(WebKitUserMessage* message)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}

  ~MessageResponder() override {
    // A body that dropped its call without answering must not leave the page waiting forever.
    if (!answered_.exchange(true)) send(Json{{"err", "the command gave no answer"}});
  }

  void resolve(Json value) override {
    if (!answered_.exchange(true)) send(Json{{"ok", std::move(value)}});
  }
  void reject(std::string error) override {
    if (!answered_.exchange(true)) send(Json{{"err", std::move(error)}});
  }

 private:
  void send(const Json& answer) {
    // Replaced, not refused: the reply must be UTF-8 whatever bytes the page sent.
    std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    WebKitUserMessage* message = std::exchange(message_, nullptr);
    auto deliver = [message, text = std::move(text)] {
      webkit_user_message_send_reply(
          message, webkit_user_message_new(protocol::REPLY_MESSAGE, g_variant_new_string(text.c_str())));
      g_object_unref(message);
    };
    if (on_main_thread()) deliver();
    else post_main(std::move(deliver));
  }

  WebKitUserMessage* message_;
  std::atomic<bool> answered_{false};
};

std::string bytes_at(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(child, &size, 1);
  std::string bytes(static_cast<const char*>(data), size);
  g_variant_unref(child);
  return bytes;
}

// The argument (top-level key) under which the first repeated key of `text` sits, the repeated
// key itself when it is one of the arguments; none when no key repeats.
std::optional<std::string> argument_holding_repeat(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::string argument;
  std::optional<std::string> found;
  auto scan = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open_objects.emplace_back();
    if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == E::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (open_objects.size() == 1) argument = key;
      if (!open_objects.back().insert(key).second && !found) found = argument;
    }
    return true;
  };
  [[maybe_unused]] auto scanned = nlohmann::json::parse(text.begin(), text.end(), scan, false, false);
  return found;
}

// The call's arguments as the strict reader takes them: a repeated key anywhere refuses the
// whole call with the invalid-arguments text of the argument that holds it.
std::expected<Json, std::string> call_arguments(const std::string& command, const std::string& text) {
  auto parsed = json_record::parse_strict(text);
  if (!parsed) {
    if (!nlohmann::json::accept(text)) return std::unexpected(std::string("malformed command call"));
    if (auto argument = argument_holding_repeat(text)) return std::unexpected(invalid_args(command, *argument, parsed.error()));
    return std::unexpected(parsed.error());
  }
  if (parsed->is_null()) return Json::object();
  return Json(*parsed);
}

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::CALL_MESSAGE) != 0) return FALSE;
  auto* host = static_cast<WebviewHost*>(data);
  auto responder = std::make_shared<MessageResponder>(message);
  guarded("command channel", [&] {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::CALL_PARAMETERS))) {
      responder->reject("malformed command call");
      return;
    }
    Invocation call;
    call.command = bytes_at(parameters, 0);
    call.caller.window_label = host->window_label;
    call.caller.webview_label = host->label;
    call.caller.origin = url::document_origin(bytes_at(parameters, 2));
    // The module defines the channel on main frames only and closes it to a document that has set
    // document.domain, so whoever called is that document or a frame of its origin sharing its
    // heap, which counts as the page (web_process/page_channel.cpp).
    call.caller.main_frame = true;
    call.caller.local = host->app->is_local_origin(call.caller.origin);
    auto args = call_arguments(call.command, bytes_at(parameters, 1));
    if (!args) {
      responder->reject(std::move(args.error()));
      return;
    }
    call.args = std::move(*args);
    call.responder = responder;
    host->app->route(*host, std::move(call));
  });
  return TRUE;
}

}  // namespace

void attach_channel(WebviewHost& host) {
  g_signal_connect(host.view, "user-message-received", G_CALLBACK(on_message), &host);
}

std::string page_channel_directory() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Executables of the build tree (the tests among them) use the module the build made.
  const std::filesystem::path build = PELLUM_BUILD_DIR;
  auto [mismatch, _] = std::mismatch(build.begin(), build.end(), executable.begin(), executable.end());
  if (!error && mismatch == build.end()) return (build / protocol::MODULE_FOLDER).string();
  return (executable.parent_path() / protocol::MODULE_FOLDER).string();
}

}  // namespace pellum::desktop::gtk
