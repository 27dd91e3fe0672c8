// The web-process half of the page channel, a module that WebKit loads into every web process of
// the shell's own web context. The main frame of each page gets one native function on the window
// of each document it shows; a call through it reaches the web view as a user message that carries
// the address of the document whose window holds the function. That address is taken when the
// document's window is set up: while the frame is already loading its next page, the frame's own
// address names the page on its way, not the one still running and calling.
// WebKit does not tell which frame's script made a call, only whose function it is. Frames inside
// a page get no function of their own; a frame of another origin cannot reach the main frame's
// globals, and a frame of the same origin shares the main frame's script heap by the web's own
// rules and counts as that page. So every caller is of the holder's origin, and the message carries
// no word on the calling frame (whether it is a main frame): WebKit gives nothing true to say
// there, and the holder's address is what the caller's origin is. The one way around that rule is
// document.domain: once the main frame's document has set it (even to its own host, which is all
// that "localhost" or an address allows), any frame of the same host on another port that sets it
// too shares the heap. The function refuses every call while its page's main document has set it.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "desktop/gtk/web_process/page_channel_protocol.h"

namespace {

namespace protocol = pellum::desktop::gtk::page_channel;

constexpr const char* CHANNEL_CLOSED = R"({"err":"the command channel is closed"})";
constexpr const char* DOMAIN_SET =
    R"({"err":"the command channel is closed to a page that has set document.domain"})";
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

// The documents that have set document.domain, weakly held in a script context of the module's
// own that no page can reach: a document keeps the mark through its whole life, back-forward
// cache included, and takes it along when it goes. `note` and `has` are that context's functions.
struct DomainSetters {
  JSCContext* context = nullptr;
  JSCValue* note = nullptr;
  JSCValue* has = nullptr;
};
DomainSetters* domain_setters = nullptr;

DomainSetters& setters_for(JSCContext* page_context) {
  if (domain_setters) return *domain_setters;
  domain_setters = new DomainSetters;
  domain_setters->context = jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(page_context));
  JSCValue* record = jsc_context_evaluate(domain_setters->context, R"JS((function () {
    'use strict';
    var documents = new WeakSet(), apply = Reflect.apply, add = WeakSet.prototype.add, has = WeakSet.prototype.has;
    return [function (document) { apply(add, documents, [document]); },
            function (document) { return apply(has, documents, [document]); }];
  })())JS", -1);
  domain_setters->note = jsc_value_object_get_property_at_index(record, 0);
  domain_setters->has = jsc_value_object_get_property_at_index(record, 1);
  g_object_unref(record);
  return *domain_setters;
}

void note_domain_set(JSCValue* document, gpointer) {
  if (!domain_setters || !jsc_value_is_object(document)) return;
  JSCValue* done = jsc_value_function_call(domain_setters->note, JSC_TYPE_VALUE, document, G_TYPE_NONE);
  if (done) g_object_unref(done);
  jsc_context_clear_exception(domain_setters->context);
}

// Marks each document whose domain is set through this frame's setter: the setter is wrapped in
// the frame's own realm before any of its scripts run, and the wrapper cannot be replaced. A frame
// can set another frame's document through its setter, so every frame of a page is watched, and
// the mark goes to the document that was set.
void watch_domain_setter(JSCContext* context) {
  JSCValue* watch = jsc_context_evaluate(context, R"JS((function (note) {
    'use strict';
    var domain = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
    if (!domain || !domain.configurable || typeof domain.set !== 'function') return;
    var set = domain.set, apply = Reflect.apply;
    Object.defineProperty(Document.prototype, 'domain', {
      configurable: false, enumerable: domain.enumerable, get: domain.get,
      set: function (value) { apply(set, this, [value]); note(this); },
    });
  }))JS", -1);
  JSCValue* note = jsc_value_new_function(context, nullptr, G_CALLBACK(note_domain_set), nullptr, nullptr,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  if (watch && jsc_value_is_function(watch)) {
    JSCValue* done = jsc_value_function_call(watch, JSC_TYPE_VALUE, note, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  // A window set up again for the document it had is watched already: the wrapper stays.
  jsc_context_clear_exception(context);
  g_object_unref(note);
  if (watch) g_object_unref(watch);
}

bool domain_was_set(WebKitFrame* main_frame) {
  if (!domain_setters) return false;
  JSCContext* context = webkit_frame_get_js_context(main_frame);
  JSCValue* window = jsc_context_get_global_object(context);
  // `document` is an own property of the window that no page can redefine.
  JSCValue* document = jsc_value_object_get_property(window, "document");
  JSCValue* marked = jsc_value_function_call(domain_setters->has, JSC_TYPE_VALUE, document, G_TYPE_NONE);
  const bool set = marked && jsc_value_to_boolean(marked);
  if (marked) g_object_unref(marked);
  g_object_unref(document);
  g_object_unref(window);
  g_object_unref(context);
  return set;
}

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
  if (domain_was_set(frame)) {
    call_back(argument(2), DOMAIN_SET);
    return;
  }
  GVariant* items[] = {bytes_of(argument(0)), bytes_of(argument(1)), bytes_of(binding->document)};
  WebKitUserMessage* message =
      webkit_user_message_new(protocol::CALL_MESSAGE, g_variant_new_tuple(items, G_N_ELEMENTS(items)));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(argument(2)));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  setters_for(context);
  watch_domain_setter(context);
  if (!webkit_frame_is_main_frame(frame)) {
    g_object_unref(context);
    return;
  }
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
