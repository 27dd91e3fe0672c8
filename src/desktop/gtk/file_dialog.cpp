/*
 * Wraps a GtkFileChooserNative for one open or folder pick. The constructor configures and shows
 * it, and the answer reaches the stored callback either from the response signal or from cancel,
 * which the destructor also calls. Both paths take the callback with std::exchange before running
 * it, so it runs at most once and showing() turns false before the caller's code runs. Filters are
 * built from extensions by pattern_for, whose bracketed character classes match either case.
 */
#include "desktop/gtk/file_dialog.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop/gtk/main_thread.h"

namespace pellum::desktop::gtk {
namespace {

// GTK 3 matches patterns case by case; "*.png" is to take "photo.PNG" too.
std::string pattern_for(const std::string& extension) {
  // "*" stays a match-all pattern rather than becoming "*.*", which would need a dot in the name.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // Characters without case, such as digits, are copied as they are: "jpg" gives
    // "*.[jJ][pP][gG]" and "mp4" gives "*.[mM][pP]4".
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) pattern += c;
    else pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

std::string default_title(const FileDialogOptions& options) {
  if (options.directory) return options.multiple ? "Select Folders" : "Select Folder";
  return options.multiple ? "Open Files" : "Open File";
}

}  // namespace

FileDialog::FileDialog(GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done)
    : done_(std::move(done)) {
  // An empty title means none was given, so a default is picked from the directory and multiple
  // flags.
  const std::string title = options.title.empty() ? default_title(options) : options.title;
  native_ = gtk_file_chooser_native_new(
      title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native_);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, pattern_for(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (options.default_path) {
    // A folder opens as it is; anything else opens its folder with its name selected.
    if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
  }
  // This object is the signal data; the destructor disconnects by that same pointer before the
  // dialog is destroyed.
  g_signal_connect(native_, "response", G_CALLBACK(on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_));
}

FileDialog::~FileDialog() {
  // Cancelling first answers a caller still waiting with none, while the dialog still exists to be
  // hidden.
  cancel();
  g_signal_handlers_disconnect_by_data(native_, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_));
  g_object_unref(native_);
}

void FileDialog::cancel() {
  if (!done_) return;
  // Hidden this way the dialog sends no response; the answer is ours to give.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_));
  auto done = std::exchange(done_, nullptr);
  guarded("file dialog", [&] { done(std::nullopt); });
}

void FileDialog::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* d = static_cast<FileDialog*>(self);
  // After cancel the callback is already taken, so a late response does nothing.
  if (!d->done_) return;
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      // Local files only were offered; a path is there for each.
      if (char* path = g_file_get_path(G_FILE(item->data))) {
        picked->emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    // An accepted choice that yielded no path is reported as none, the same as a dismissal.
    if (picked->empty()) picked.reset();
  }
  // Taken out before the call, so a cancel from inside the callback finds nothing left to answer.
  auto done = std::exchange(d->done_, nullptr);
  guarded("file dialog", [&] { done(std::move(picked)); });
}

}  // namespace pellum::desktop::gtk
