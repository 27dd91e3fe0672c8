/*
 * Records which thread runs the GTK main loop and queues work onto that loop; posted and guarded
 * callbacks end the process when an exception escapes them.
 */
#include "desktop/gtk/main_thread.h"

#include <glib.h>

#include <cstdlib>
#include <thread>

#include "support/panic.h"

namespace pellum::desktop::gtk {
namespace {

// Default-constructed, so on_main_thread is false on every thread until adopt_main_thread runs.
std::thread::id main_id;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  guarded("main loop", *fn);
  return G_SOURCE_REMOVE;
}

// Destroy notify: frees the heap copy once the source is removed after its single run.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void adopt_main_thread() { main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void post_main(std::function<void()> fn) {
  // Default priority rather than idle priority: posted work must not starve behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  delete_posted);
}

void guarded(std::string_view where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    panic::report_exception(std::current_exception(), where);
    std::_Exit(101);
  }
}

}  // namespace pellum::desktop::gtk
