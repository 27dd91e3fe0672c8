/*
 * Serves the application's URI scheme to WebKit. register_app_scheme gives WebKit a heap copy of
 * the resolver, along with a function that deletes it, and marks the scheme secure and
 * CORS-enabled. Each request reaches serve, which asks the resolver for the path and passes the
 * asset, or a plain 404, to finish. finish wraps the bytes in a stream and sets the status, the
 * content type and, when one is given, a Content-Security-Policy header.
 */
#include "desktop/gtk/scheme.h"

#include <libsoup/soup.h>

#include <memory>

#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string bytes,
            const std::string& mime_type, const std::string& policy) {
  // The string moves to the heap so the GBytes can point into it without copying. The free
  // function deletes it when the last reference to the bytes is dropped, which can be after this
  // function returns.
  auto* body = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); },
                                            body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& resolver = *static_cast<AssetResolver*>(data);
  guarded("asset request", [&] {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetResponse> asset;
    // An empty resolver answers nothing, so every path is a 404. A request without a path is
    // looked up as "/".
    if (resolver) asset = resolver(path ? path : "/");
    if (!asset) {
      finish(request, 404, "Not Found", "not found", "text/plain", "");
      return;
    }
    finish(request, 200, "OK", std::move(asset->bytes), asset->mime_type,
           asset->content_security_policy);
  });
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AssetResolver resolver) {
  webkit_web_context_register_uri_scheme(
      context, APP_SCHEME, serve, new AssetResolver(std::move(resolver)),
      [](gpointer p) { delete static_cast<AssetResolver*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the pages get secure-context features. CORS-enabled: fetch() of the app's own
  // assets works from its pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

}  // namespace pellum::desktop::gtk
