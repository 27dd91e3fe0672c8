#include "desktop/gtk/notify.h"

#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "desktop/notification_markup.h"

namespace pellum::desktop::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// libnotify only makes blocking D-Bus calls, and a stalled notification server holds each for
// its whole time-out. They run on threads of their own, so no runtime worker and not the main
// loop ever waits on one, and a few may wait at once.
constexpr int NOTIFY_THREADS = 4;
// Notifications reach the server in the order they were handed over: each call waits until the
// one before it has been answered, and only a call that has had no answer for this long stops
// holding back the next, so a stalled server delays the later ones by that much and no more.
constexpr auto HOLD_BACK = std::chrono::seconds(1);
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
      for (;;) {
        if (waiting_.empty()) {
          ready_.wait(lock);
          continue;
        }
        const auto released = last_started_ + HOLD_BACK;
        if (last_answered_ || Clock::now() >= released) break;
        ready_.wait_until(lock, released);
      }
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      const std::uint64_t mine = ++started_;
      last_started_ = Clock::now();
      last_answered_ = false;
      lock.unlock();
      show(job);
      lock.lock();
      // An answer to a call that was already passed over releases nothing.
      if (mine == started_) last_answered_ = true;
      lock.unlock();
      ready_.notify_all();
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
  std::uint64_t started_ = 0;  // calls begun so far; the last of them is the one that holds back
  Clock::time_point last_started_;
  bool last_answered_ = true;
  std::once_flag init_once_;
  bool ready_to_show_ = false;  // written inside the once-only set-up, read after it
  bool body_markup_ = false;
};

}  // namespace

Result show_notification(const std::string& app_name, const std::string& desktop_entry, const Notification& n) {
  return Notifier::instance().enqueue({app_name, desktop_entry, n});
}

}  // namespace pellum::desktop::gtk
