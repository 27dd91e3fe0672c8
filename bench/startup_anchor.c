/* The anchor of the start-up benchmark: the least a WebKitGTK program can be that shows the same
 * front end. One window of the main window's size, one web view, the front-end files read from a
 * directory and served from the same custom scheme, console messages written out as the shell's
 * are with PELLUM_WEB_CONSOLE=1. Nothing else: no command channel, no tray, no agent.
 *   startup_anchor WEB_DIR
 * bench/startup builds it on its own (it is not part of the CMake build). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

static const char* web_root;

static const char* mime_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !strcmp(path, "/")) path = "/index.html";
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  gchar* file = g_build_filename(web_root, path, NULL);
  if (strstr(path, "..") || !g_file_get_contents(file, &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s WEB_DIR\n", argv[0]);
    return 2;
  }
  web_root = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "pellum", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "pellum");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pellum");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pellum");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "pellum://localhost/index.html");
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
