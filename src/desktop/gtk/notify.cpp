#include "desktop/gtk/notify.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "desktop/notification_markup.h"

namespace pellum::desktop::gtk {
namespace {

// libnotify only makes blocking D-Bus calls, and a stalled notification server holds each for
// its whole time-out. They run on threads of their own, a few at once, so no runtime worker and
// not the main loop ever waits on one, and one stalled call does not hold up the next.
constexpr int NOTIFY_THREADS = 4;
// Beyond this many waiting, a notification is refused rather than queued without end.
constexpr std::size_t MAX_WAITING = 256;

struct Job {
  std::string app_name;
  std::string desktop_entry;
  Notification notification;
};

class Notifier {
 public:
  static Notifier& instance() {
    static Notifier* notifier = new Notifier;  // serves until the process ends
    return *notifier;
  }

  Result enqueue(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= MAX_WAITING) return std::unexpected("too many notifications waiting to be shown");
      waiting_.push_back(std::move(job));
      if (threads_ < NOTIFY_THREADS) {
        ++threads_;
        std::thread([this] { serve(); }).detach();
      }
    }
    ready_.notify_one();
    return {};
  }

 private:
  void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !waiting_.empty(); });
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      show(job);
    }
  }

  // The library is set up once; its first server call, made here too, also creates the D-Bus
  // proxy that every later call shares.
  bool initialised(const std::string& app_name) {
    std::call_once(init_once_, [&] {
      if (!notify_init(app_name.c_str())) return;
      ready_to_show_ = true;
      body_markup_ = server_has("body-markup");
    });
    return ready_to_show_;
  }

  static bool server_has(const char* capability) {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* it = caps; it; it = it->next)
      if (g_strcmp0(static_cast<const char*>(it->data), capability) == 0) found = true;
    g_list_free_full(caps, g_free);
    return found;
  }

  void show(const Job& job) {
    if (!initialised(job.app_name)) return;
    const auto& n = job.notification;
    std::string body = body_markup_ ? escape_body_markup(n.body) : n.body;
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_hint_string(note, "desktop-entry", job.desktop_entry.c_str());
    GError* error = nullptr;
    // Whether it was shown is not learnt by the sender: it handed the notification over.
    notify_notification_show(note, &error);
    g_clear_error(&error);
    g_object_unref(note);
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> waiting_;
  int threads_ = 0;
  std::once_flag init_once_;
  bool ready_to_show_ = false;  // written inside the once-only set-up, read after it
  bool body_markup_ = false;
};

}  // namespace

Result show_notification(const std::string& app_name, const std::string& desktop_entry, const Notification& n) {
  return Notifier::instance().enqueue({app_name, desktop_entry, n});
}

}  // namespace pellum::desktop::gtk
