#include "desktop/gtk/notify.h"

#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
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
// Followed notifications hold a library object each, and a server need not say when one goes
// (it may keep them all); beyond this many the oldest is no longer followed.
constexpr std::size_t MAX_FOLLOWED = 128;
// The action the server reports for a click on the notification itself.
constexpr const char* DEFAULT_ACTION = "default";

struct Job {
  std::string app_name;
  std::string desktop_entry;
  Notification notification;
  std::uint64_t generation = 0;         // a followed one's: which showing of its key this is
  NotifyNotification* close = nullptr;  // a close: the notification to take away (its reference)
};

// A followed notification: the latest showing of its key, and the library object of the one on
// screen (possibly an earlier showing's, until the latest has been taken).
struct Followed {
  std::uint64_t generation = 0;
  std::vector<NotificationButton> buttons;
  std::function<void(const std::optional<std::string>&)> on_action;
  std::function<void()> on_shown;
  std::function<void()> on_closed;
  NotifyNotification* note = nullptr;
  std::uint64_t note_generation = 0;
};

// Library objects are let go on the main loop, where their signals arrive, so that none goes while
// one of its signals is being handled there.
void release(NotifyNotification* note, gpointer notifier) {
  struct Release {
    NotifyNotification* note;
    gpointer notifier;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Release*>(data);
        g_signal_handlers_disconnect_by_data(r->note, r->notifier);
        notify_notification_clear_actions(r->note);
        g_object_unref(r->note);
        delete r;
        return G_SOURCE_REMOVE;
      },
      new Release{note, notifier});
}

class Notifier {
 public:
  static Notifier& instance() {
    static Notifier* notifier = new Notifier;  // serves until the process ends
    return *notifier;
  }

  Result enqueue(Job job) {
    std::function<void()> forgotten;
    {
      std::lock_guard lock(mutex_);
      // Closes are bounded by the followed notifications they take away.
      if (!job.close && waiting_.size() >= MAX_WAITING)
        return std::unexpected("too many notifications waiting to be shown");
      if (const auto& key = job.notification.key) {
        if (!followed_.contains(*key) && followed_.size() >= MAX_FOLLOWED) forgotten = forget_oldest();
        Followed& f = followed_[*key];
        f.generation = job.generation = ++generations_;
        f.buttons = job.notification.buttons;
        f.on_action = job.notification.on_action;
        f.on_shown = job.notification.on_shown;
        f.on_closed = job.notification.on_closed;
      }
      waiting_.push_back(std::move(job));
      if (threads_ < NOTIFY_THREADS) {
        ++threads_;
        std::thread([this] { serve(); }).detach();
      }
    }
    ready_.notify_one();
    if (forgotten) forgotten();
    return {};
  }

  void close(std::int64_t key) {
    NotifyNotification* note = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = followed_.find(key);
      if (it == followed_.end()) return;
      note = it->second.note;
      followed_.erase(it);
    }
    // One still on its way to the server is closed by its own showing when that ends.
    if (note) (void)enqueue(Job{.close = note});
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
    if (job.close) {
      GError* error = nullptr;
      notify_notification_close(job.close, &error);
      g_clear_error(&error);
      release(job.close, this);
      return;
    }
    const auto& n = job.notification;
    if (!initialised(job.app_name)) {
      if (n.key) finish(*n.key, job.generation, nullptr);
      return;
    }
    gint replaces = 0;
    if (n.key) {
      std::lock_guard lock(mutex_);
      auto it = followed_.find(*n.key);
      // Closed, or shown again, before its turn came: there is nothing of it to show.
      if (it == followed_.end() || it->second.generation != job.generation) return;
      if (it->second.note) g_object_get(it->second.note, "id", &replaces, nullptr);
    }
    std::string body = body_markup_ ? escape_body_markup(n.body) : n.body;
    auto* note = static_cast<NotifyNotification*>(g_object_new(
        NOTIFY_TYPE_NOTIFICATION, "id", replaces, "summary", n.title.c_str(), "body", body.c_str(), nullptr));
    notify_notification_set_hint_string(note, "desktop-entry", job.desktop_entry.c_str());
    if (n.key) decorate(note, n);
    GError* error = nullptr;
    const bool shown = notify_notification_show(note, &error);
    g_clear_error(&error);
    if (!n.key) {
      // Whether it was shown is not learnt by the sender: it handed the notification over.
      g_object_unref(note);
      return;
    }
    if (!shown) {
      finish(*n.key, job.generation, nullptr);
      g_object_unref(note);
      return;
    }
    finish(*n.key, job.generation, note);
  }

  void decorate(NotifyNotification* note, const Notification& n) {
    static constexpr NotifyUrgency urgencies[] = {NOTIFY_URGENCY_LOW, NOTIFY_URGENCY_NORMAL, NOTIFY_URGENCY_CRITICAL};
    notify_notification_set_urgency(note, urgencies[static_cast<int>(n.urgency)]);
    if (n.sound) notify_notification_set_hint_string(note, "sound-name", n.sound->c_str());
    if (n.silent) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
    // Buttons go by their place, so that no id of the page's can pass for the notification's own.
    notify_notification_add_action(note, DEFAULT_ACTION, "Open", on_action, this, nullptr);
    for (std::size_t i = 0; i < n.buttons.size(); ++i)
      notify_notification_add_action(note, std::to_string(i).c_str(), n.buttons[i].title.c_str(), on_action, this,
                                     nullptr);
    g_signal_connect(note, "closed", G_CALLBACK(on_closed), this);
  }

  // The end of a followed showing: taken by the server (`note`, whose reference this keeps), or
  // not (null). A showing closed or shown again meanwhile takes its notification away again.
  void finish(std::int64_t key, std::uint64_t generation, NotifyNotification* note) {
    std::function<void()> told;
    NotifyNotification* dropped = nullptr;  // let go, left on screen as it is
    NotifyNotification* taken_away = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = followed_.find(key);
      if (it == followed_.end() || it->second.generation != generation) {
        taken_away = note;
      } else if (!note) {
        dropped = it->second.note;
        told = std::move(it->second.on_closed);
        followed_.erase(it);
      } else {
        dropped = std::exchange(it->second.note, note);
        it->second.note_generation = generation;
        told = std::move(it->second.on_shown);
      }
    }
    if (taken_away) {
      GError* error = nullptr;
      notify_notification_close(taken_away, &error);
      g_clear_error(&error);
      release(taken_away, this);
    }
    if (dropped) release(dropped, this);
    if (told) told();
  }

  // Called with the lock held; what to tell once it is let go.
  std::function<void()> forget_oldest() {
    auto oldest = followed_.begin();
    for (auto it = followed_.begin(); it != followed_.end(); ++it)
      if (it->second.generation < oldest->second.generation) oldest = it;
    if (oldest->second.note) release(oldest->second.note, this);
    auto told = std::move(oldest->second.on_closed);
    followed_.erase(oldest);
    return told;
  }

  // The followed notification whose library object is `note`; end() for none.
  std::map<std::int64_t, Followed>::iterator holder(NotifyNotification* note) {
    for (auto it = followed_.begin(); it != followed_.end(); ++it)
      if (it->second.note == note) return it;
    return followed_.end();
  }

  // The signal handlers run on the main loop, where the library delivers the server's signals.
  static void on_closed(NotifyNotification* note, gpointer data) {
    auto& self = *static_cast<Notifier*>(data);
    std::function<void()> told;
    {
      std::lock_guard lock(self.mutex_);
      auto it = self.holder(note);
      if (it == self.followed_.end()) return;
      if (it->second.note_generation == it->second.generation) {
        told = std::move(it->second.on_closed);
        self.followed_.erase(it);
      } else {
        it->second.note = nullptr;  // an earlier showing; the latest is still on its way
      }
    }
    release(note, data);
    if (told) told();
  }

  static void on_action(NotifyNotification* note, char* action, gpointer data) {
    auto& self = *static_cast<Notifier*>(data);
    std::function<void(const std::optional<std::string>&)> told;
    std::optional<std::string> button;
    {
      std::lock_guard lock(self.mutex_);
      auto it = self.holder(note);
      if (it == self.followed_.end() || it->second.note_generation != it->second.generation) return;
      if (g_strcmp0(action, DEFAULT_ACTION) != 0) {
        const auto& buttons = it->second.buttons;
        char* end = nullptr;
        const unsigned long index = std::strtoul(action, &end, 10);
        if (end == action || *end != '\0' || index >= buttons.size()) return;
        button = buttons[index].id;
      }
      told = it->second.on_action;
    }
    if (told) told(button);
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
  std::map<std::int64_t, Followed> followed_;
  std::uint64_t generations_ = 0;
};

}  // namespace

Result show_notification(const std::string& app_name, const std::string& desktop_entry, const Notification& n) {
  return Notifier::instance().enqueue({app_name, desktop_entry, n});
}

void close_notification(std::int64_t key) { Notifier::instance().close(key); }

}  // namespace pellum::desktop::gtk
