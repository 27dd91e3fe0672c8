// The network thread: one curl multi handle that runs every request of every client. Other
// threads hand it work through a queue and wake it with curl_multi_wakeup; it never blocks on
// anything but curl_multi_poll.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/http_curl.h"
#include "support/http_transfer.h"
#include "support/panic.h"

namespace pellum::http {
namespace {

class Engine {
 public:
  // Never destroyed: like the runtime's workers, the thread serves until the process ends.
  static Engine& instance() {
    static Engine* engine = new Engine;
    return *engine;
  }

  // Runs `work` on the network thread.
  void post(std::move_only_function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    curl().multi_wakeup(multi_);
  }

  void start(std::unique_ptr<detail::Transfer> transfer) {
    if (!transfer->pool() || transfer->pool()->closed) return transfer->fail(closed_text(*transfer));
    if (auto error = transfer->prepare()) return transfer->fail(std::move(*error));
    if (CURLMcode rc = curl().multi_add_handle(multi_, transfer->easy()); rc != CURLM_OK)
      return transfer->fail(detail::sending_error(transfer->url(), curl().multi_strerror(rc)));
    CURL* easy = transfer->easy();
    live_.emplace(easy, std::move(transfer));
  }

  // Ends the request `id` with an error; nothing when it has completed already.
  void cancel(std::uint64_t id) {
    auto it = std::ranges::find_if(live_, [id](const auto& entry) { return entry.second->id() == id; });
    if (it == live_.end()) return;
    curl().multi_remove_handle(multi_, it->first);
    auto transfer = std::move(it->second);
    live_.erase(it);
    transfer->fail(detail::sending_error(transfer->url(), "the request was cancelled"));
  }

  // Ends every request of `pool` with an error, then the pool's cached connections.
  void close(const std::shared_ptr<Client::Pool>& pool) {
    pool->closed = true;
    std::vector<std::unique_ptr<detail::Transfer>> ended;
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->pool() == pool.get()) {
        curl().multi_remove_handle(multi_, it->first);
        ended.push_back(std::move(it->second));
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& transfer : ended) transfer->fail(closed_text(*transfer));
    ended.clear();  // easy handles go before the share they use
    curl().share_cleanup(pool->share);
    pool->share = nullptr;
  }

 private:
  Engine() {
    curl().global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl().multi_init();
    if (!multi_) panic::raise("curl_multi_init failed");
    std::thread([this] { run(); }).detach();
  }

  static std::string closed_text(const detail::Transfer& transfer) {
    return detail::sending_error(transfer.url(), "the client was closed");
  }

  void run() {
    for (;;) {
      std::vector<std::move_only_function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(queue_);
      }
      for (auto& item : work) item();

      int running = 0;
      curl().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        curl().multi_remove_handle(multi_, easy);
        auto node = live_.extract(easy);
        if (node.empty() || !node.mapped()->finish(result)) continue;
        // A redirect to follow: the same handle goes on to the next hop.
        if (CURLMcode rc = curl().multi_add_handle(multi_, easy); rc != CURLM_OK) {
          node.mapped()->fail(detail::sending_error(node.mapped()->url(), curl().multi_strerror(rc)));
          continue;
        }
        live_.insert(std::move(node));
      }
      // curl shortens the wait to its own next time-out; the wakeup cuts it short for new work.
      curl().multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> queue_;
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<detail::Transfer>> live_;  // network thread only
};

}  // namespace

Client::Client() : pool_(std::make_shared<Pool>()) {
  Engine::instance();  // curl_global_init comes before the first share handle
  pool_->share = curl().share_init();
  if (!pool_->share) panic::raise("curl_share_init failed");
  // Connections, name lookups and TLS sessions are reused within this client only.
  curl().share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl().share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl().share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Client::~Client() {
  if (pool_) Engine::instance().post([pool = std::move(pool_)] { Engine::instance().close(pool); });
}

Client::Client(Client&&) noexcept = default;

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    Client dropped(std::move(*this));
    pool_ = std::move(other.pool_);
  }
  return *this;
}

void Client::send(Request request, std::function<void(Result)> done) {
  send_cancellable(std::move(request), std::move(done));
}

std::function<void()> Client::send_cancellable(Request request, std::function<void(Result)> done) {
  static std::atomic<std::uint64_t> last_id{0};
  const std::uint64_t id = ++last_id;
  auto transfer = std::make_unique<detail::Transfer>(id, std::move(request), std::move(done), pool_);
  Engine::instance().post([transfer = std::move(transfer)]() mutable { Engine::instance().start(std::move(transfer)); });
  // Posted after the start, so the network thread always sees the request before its cancel.
  return [id] { Engine::instance().post([id] { Engine::instance().cancel(id); }); };
}

}  // namespace pellum::http
