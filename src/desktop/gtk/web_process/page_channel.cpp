// The web-process half of the page channel, a module that WebKit loads into every web process of
// the shell's own web context. The main frame of each page gets one native function on the window
// of each document it shows; a call through it reaches the web view as a user message that names
// the calling frame: that it is a main frame, and the address of the document whose window holds
// the function. That address is taken when the document's window is set up: while the frame is
// already loading its next page, the frame's own address names the page on its way, not the one
// still running and calling.
// Frames inside a page get nothing. A frame of another origin cannot reach the main frame's
// globals, so it has no way into the shell at all; a frame of the same origin shares the main
// frame's script heap by the web's own rules and counts as that page.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "desktop/gtk/web_process/page_channel_protocol.h"

namespace {

namespace protocol = pellum::desktop::gtk::page_channel;

constexpr const char* CHANNEL_CLOSED = R"({"err":"the command channel is closed"})";
constexpr const char* USAGE = "__PELLUM_CHANNEL__ takes a command name, its arguments as JSON text and a callback";

WebKitWebExtension* the_extension = nullptr;

// The page and frame a defined function belongs to (looked up afresh at each call), and the
// address of the document whose window holds it.
struct Binding {
  guint64 page_id;
  guint64 frame_id;
  std::string document;
};

void forget_binding(gpointer data) { delete static_cast<Binding*>(data); }

GVariant* bytes_of(JSCValue* text) {
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return value;
}

GVariant* bytes_of(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

void call_back(JSCValue* done, const char* reply) {
  JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, reply, G_TYPE_NONE);
  if (result) g_object_unref(result);
  // What the page's own callback throws is the page's affair, not ours to report.
  jsc_context_clear_exception(jsc_value_get_context(done));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    call_back(done, g_variant_get_string(parameters, nullptr));
  else
    call_back(done, CHANNEL_CLOSED);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

void post(GPtrArray* arguments, gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  auto argument = [arguments](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(arguments, i)); };
  if (arguments->len != 3 || !jsc_value_is_string(argument(0)) || !jsc_value_is_string(argument(1)) ||
      !jsc_value_is_function(argument(2))) {
    jsc_context_throw(context, USAGE);
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, binding->page_id);
  // The 4.1 API marks the page's main frame deprecated and offers nothing in its place (what
  // follows it is WebKitGTK 6.0's web process API); the call still does its work.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame || webkit_frame_get_id(frame) != binding->frame_id) {
    jsc_context_throw(context, "the command channel is closed");
    return;
  }
  GVariant* items[] = {bytes_of(argument(0)), bytes_of(argument(1)), bytes_of(binding->document),
                       g_variant_new_boolean(webkit_frame_is_main_frame(frame))};
  WebKitUserMessage* message =
      webkit_user_message_new(protocol::CALL_MESSAGE, g_variant_new_tuple(items, G_N_ELEMENTS(items)));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(argument(2)));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(context);
  const char* document = webkit_frame_get_uri(frame);
  auto* binding = new Binding{webkit_web_page_get_id(page), webkit_frame_get_id(frame), document ? document : ""};
  JSCValue* function = jsc_value_new_function_variadic(context, protocol::GLOBAL_NAME, G_CALLBACK(post), binding,
                                                       forget_binding, G_TYPE_NONE);
  // Neither replaceable nor removable by the page, and not listed among its globals.
  jsc_value_object_define_property_data(window, protocol::GLOBAL_NAME, JSCValuePropertyFlags(0), function);
  g_object_unref(function);
  g_object_unref(window);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
