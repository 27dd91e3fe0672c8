#include "desktop/gtk/channel.h"

#include <jsc/jsc.h>

#include <atomic>

#include "desktop/gtk/app.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/webview.h"

namespace pellum::desktop::gtk {
namespace {

constexpr const char* HANDLER_NAME = "pellum";

// Answers through the page's pending promise. The reply object may only be touched on the main
// thread, so answers from elsewhere are posted there; the first answer wins.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyResponder() override {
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
    std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto deliver = [reply = reply_, context = context_, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) deliver();
    else post_main(std::move(deliver));
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto* host = static_cast<WebviewHost*>(data);
  auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(value));
  guarded("command channel", [&] {
    Json message = Json::value_t::discarded;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = Json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      responder->reject("malformed command call");
      return;
    }
    Invocation call;
    call.command = message["cmd"].get<std::string>();
    if (message.contains("args") && !message["args"].is_null()) call.args = message["args"];
    call.caller.window_label = host->window_label;
    call.caller.webview_label = host->label;
    call.caller.origin = origin_of(host->uri());
    call.caller.local = host->app->is_local_origin(call.caller.origin);
    call.responder = responder;
    host->app->route(*host, std::move(call));
  });
  return TRUE;
}

}  // namespace

void attach_channel(WebviewHost& host, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME,
                                                                         nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), &host);
}

std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
  if (!uri) return "null";
  std::string origin = "null";
  const char* host = g_uri_get_host(uri);
  if (host && *host) {
    std::string h = host;
    for (auto& c : h) c = static_cast<char>(g_ascii_tolower(c));
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    origin = std::string(g_uri_get_scheme(uri)) + "://" + h;
    if (int port = g_uri_get_port(uri); port > 0) origin += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

}  // namespace pellum::desktop::gtk
