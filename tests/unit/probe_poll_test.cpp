// The GUI tests' polling wait (what the screen shows has no event to wait for): the loop's work
// below the default priority, GTK's layout and drawing among it, goes on while a check waits for
// its result, however long each check takes.
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <chrono>
#include <thread>

#include "desktop/gtk/probe.h"

namespace pellum::desktop::gtk {
namespace {

using namespace std::chrono_literals;

TEST(ProbePoll, DrawingRunsWhileACheckSlowerThanThePollsTickWaitsForIt) {
  for (auto check_takes : {0ms, 50ms}) {
    bool drawn = false;
    g_idle_add_full(
        GDK_PRIORITY_REDRAW,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &drawn, nullptr);
    // A check as slow as reading a large window's pixels in a sanitizer build.
    auto check = [&] {
      std::this_thread::sleep_for(check_takes);
      return drawn;
    };
    EXPECT_TRUE(probe::poll_until(check, 5s)) << "a check of " << check_takes.count() << " ms";
  }
}

}  // namespace
}  // namespace pellum::desktop::gtk
