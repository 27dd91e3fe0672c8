// A file chooser modal to one window: GtkFileChooserNative, which goes through the desktop's
// file-chooser portal where one runs (and GTK_USE_PORTAL or a sandbox asks for it) and shows
// GTK's own dialog otherwise. It answers through its response signal, so the main loop runs on
// while the user chooses.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "desktop/desktop.h"

namespace pellum::desktop::gtk {

class FileDialog {
 public:
  // Shows the chooser for `parent`; `done` runs once, with the user's answer or none.
  FileDialog(GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done);
  // A dialog still showing is taken off the screen and answered as cancelled.
  ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  bool showing() const { return static_cast<bool>(done_); }
  // Takes the dialog off the screen and answers none; nothing once it was answered.
  void cancel();

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);

  GtkFileChooserNative* native_ = nullptr;
  FileDialogDone done_;
};

}  // namespace pellum::desktop::gtk
