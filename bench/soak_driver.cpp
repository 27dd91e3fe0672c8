// The whole product through a working day, compressed: the release shell signed in to the
// stand-in backend, with the stand-in agent it starts, driven as bench/soak describes (run that
// script; it gives this program its display, session bus and home). What it drives, side by side:
//   tool calls   through the backend at a steady rate, and a burst every so often
//   tasks        started on the backend and finished once the shell has seen them run (notified)
//   the backend  restarted every few minutes, on the same port, so the relay reconnects
//   the pane     opened, navigated and closed from the page, with the keyboard as a person would
//   quick window shown and hidden by its shortcut between pane cycles
// Every 10 s it samples the shell's process tree (the shell, its web processes, its agent):
// resident memory, open descriptors and threads. At the end it prints the growth after the
// warm-up per 1,000 tool calls and per 100 pane cycles (least squares over the samples), for the
// tree and for each kind of process in it. Nothing is asserted: it is a benchmark.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/listening_child.h"
#include "fixtures/loopback_fetch.h"
#include "fixtures/process.h"
#include "gui/notification_server.h"
#include "gui/shell_windows.h"
#include "core/account.h"

namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using pellum::test::Process;
using pellum::test::ProcessOptions;

constexpr const char* TOKEN = "soak-session-token";

struct Settings {
  std::chrono::seconds duration{600};
  std::chrono::seconds warm_up{120};
  double calls_per_second = 5;
  int burst_calls = 100;
  std::chrono::seconds burst_every{60};
  std::chrono::seconds backend_restart_every{180};
  std::chrono::seconds task_every{60};
  int pane_cycles_per_quick = 5;
  bool person = true;  // --no-pane: no pane or quick window, to tell their growth from the calls
  std::string shell = PELLUM_BINARY_DIR "/pellum";
};

void say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cerr << "soak: " << line << std::endl;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 100ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

// ---- the processes ---------------------------------------------------------------------------

// The backend on a port that stays the same across restarts: the shell was told its address once.
class Backend {
 public:
  Backend() {
    child_ = pellum::test::start_standin_backend(TOKEN);
    port_ = child_.port;
  }
  std::uint16_t port() const { return port_; }
  bool up() const { return child_.port != 0; }

  void restart() {
    child_.process->signal(SIGTERM);
    child_.process->wait_exit(10s);
    // The port was just let go; another start may find it not yet free.
    for (int attempt = 0; attempt < 50; ++attempt) {
      child_ = pellum::test::start_listening_child(ProcessOptions{
          .program = PELLUM_BINARY_DIR "/pellum-backend",
          .arguments = {"--port", std::to_string(port_), "--token", TOKEN},
      });
      if (child_.port == port_) return;
      std::this_thread::sleep_for(200ms);
    }
  }

  std::optional<pellum::test::FetchReply> control(const std::string& method, const std::string& target,
                                                  const std::string& body = "") const {
    try {
      return pellum::test::fetch(port_, pellum::test::FetchRequest{.method = method, .target = target, .body = body});
    } catch (const std::exception&) {
      return std::nullopt;  // restarting
    }
  }

 private:
  pellum::test::ListeningChild child_;
  std::uint16_t port_ = 0;
};

// The shell's console, read as it grows: the page logs every command's outcome there.
class Console {
 public:
  explicit Console(fsys::path path) : path_(std::move(path)) {}

  // How many lines so far contain `text`.
  int count(const std::string& text) {
    std::lock_guard guard(lock_);
    read_new();
    int n = 0;
    for (const auto& [line_text, times] : counts_)
      if (line_text.find(text) != std::string::npos) n += times;
    return n;
  }

 private:
  // Only the page's own lines are kept, and only their start: the command and how its answer begins.
  void read_new() {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(file)), {});
    pending_ += chunk;
    offset_ += chunk.size();
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending_.substr(start, end - start);
      auto at = line.find("pellum: ");
      if (at == std::string::npos) continue;
      ++counts_[line.substr(at, 80)];
    }
    pending_.erase(0, start);
  }

  std::mutex lock_;
  fsys::path path_;
  std::size_t offset_ = 0;
  std::string pending_;
  std::map<std::string, int> counts_;
};

// ---- the process tree ------------------------------------------------------------------------

struct Usage {
  long rss_kib = 0;
  // What the resident memory is made of, as the kernel counts it: the allocators' heaps (WebKit's
  // own among them), mapped files (libraries above all), and shared memory (SysV segments and
  // memfds, such as the segment that carries drawn images to the X server, resident in both).
  long anon_kib = 0;
  long file_kib = 0;
  long shmem_kib = 0;
  long fds = 0;
  long threads = 0;
  int processes = 0;
};

struct Sample {
  double seconds;
  long calls;
  long pane_cycles;
  std::map<std::string, Usage> by_kind;  // by command name; "tree" for them all
};

std::string read_file(const fsys::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// `root` and its living descendants, by their command names.
std::map<pid_t, std::string> tree_of(pid_t root) {
  auto tree = pellum::test::descendants(root);
  std::string name = read_file("/proc/" + std::to_string(root) + "/comm");
  if (!name.empty()) tree[root] = name.substr(0, name.find('\n'));
  return tree;
}

long status_field(const std::string& status, const std::string& field) {
  auto at = status.find("\n" + field + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + field.size() + 2);
}

std::map<std::string, Usage> usage_of(pid_t root) {
  std::map<std::string, Usage> usage;
  for (const auto& [pid, name] : tree_of(root)) {
    const fsys::path proc = "/proc/" + std::to_string(pid);
    const std::string status = "\n" + read_file(proc / "status");
    long fds = 0;
    std::error_code error;
    for (auto it = fsys::directory_iterator(proc / "fd", error); !error && it != fsys::directory_iterator();
         it.increment(error))
      ++fds;
    for (const std::string& kind : {name, std::string("tree")}) {
      Usage& u = usage[kind];
      u.rss_kib += status_field(status, "VmRSS");
      u.anon_kib += status_field(status, "RssAnon");
      u.file_kib += status_field(status, "RssFile");
      u.shmem_kib += status_field(status, "RssShmem");
      u.threads += status_field(status, "Threads");
      u.fds += fds;
      ++u.processes;
    }
  }
  return usage;
}

// ---- the person at the keyboard --------------------------------------------------------------

bool xdotool(std::vector<std::string> arguments) {
  Process run({.program = "/usr/bin/xdotool", .arguments = std::move(arguments)});
  return run.wait_exit(20s) == 0;
}

// The stand-in front end's controls in the order Tab reaches them from the page's top: the
// session's three buttons, the update card's select and four buttons, the shortcut card's
// checkbox, field and button, the two links, the download button, then the pane card's back,
// forward and reload buttons before its address field; after the field come Go, Hide and Close.
constexpr int TABS_TO_PANE_ADDRESS = 18;
constexpr int TABS_FROM_ADDRESS_TO_CLOSE = 3;

class Person {
 public:
  Person(unsigned long main_window, Console& console) : main_(std::to_string(main_window)), console_(console) {}

  // Into the main window, to the top of its page, then Tab `tabs` times.
  bool focus_control(int tabs) {
    if (!xdotool({"windowactivate", "--sync", main_}) || !xdotool({"mousemove", "--window", main_, "40", "30"}) ||
        !xdotool({"click", "1"}))
      return false;
    // WebKit queues a view's mouse and key events apart: keys pressed right after the click may
    // reach the page before it. A person's pause keeps them in order.
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> keys{"key", "--delay", "5"};
    for (int i = 0; i < tabs; ++i) keys.push_back("Tab");
    return xdotool(keys);
  }

  // Types an address into the pane's field and sends it; true once the page has the answer to
  // `command`.
  bool enter_address(const std::string& url, const std::string& command) {
    // Answered with the address it went to, not with an error text.
    const std::string answered = "pellum: " + command + " -> http";
    const int before = console_.count(answered);
    if (!focus_control(TABS_TO_PANE_ADDRESS) || !xdotool({"key", "ctrl+a"}) ||
        !xdotool({"type", "--delay", "2", url}) || !xdotool({"key", "Return"}))
      return false;
    return eventually([&] { return console_.count(answered) > before; }, 20s);
  }

  bool close_pane() {
    const int before = console_.count("pellum: browser_pane_close -> ");
    if (!focus_control(TABS_TO_PANE_ADDRESS + TABS_FROM_ADDRESS_TO_CLOSE) || !xdotool({"key", "Return"})) return false;
    return eventually([&] { return console_.count("pellum: browser_pane_close -> ") > before; }, 20s);
  }

  // One press shows the quick window; after a person's pause a second one hides it.
  bool quick_show_hide(pid_t shell) {
    if (!xdotool({"key", "ctrl+alt+space"})) return false;
    if (!eventually([&] { return pellum::test::visible_windows(shell).size() == 2; }, 20s, 200ms)) return false;
    std::this_thread::sleep_for(1s);
    if (!xdotool({"key", "ctrl+alt+space"})) return false;
    return eventually([&] { return pellum::test::visible_windows(shell).size() == 1; }, 20s, 200ms);
  }

 private:
  std::string main_;
  Console& console_;
};

// ---- the summary -----------------------------------------------------------------------------

// Least-squares slope of y over x; none when x does not change.
std::optional<double> slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  if (n < 2) return std::nullopt;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  if (d <= 0) return std::nullopt;
  return (n * sxy - sx * sy) / d;
}

std::string fixed(std::optional<double> value, int digits = 2) {
  if (!value) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, *value);
  return text;
}

void summarise(const std::vector<Sample>& all, const Settings& settings) {
  std::vector<const Sample*> kept;
  for (const auto& s : all)
    if (s.seconds >= static_cast<double>(settings.warm_up.count())) kept.push_back(&s);
  if (kept.size() < 2) {
    std::cout << "too few samples after the warm-up to say anything\n";
    return;
  }
  const Sample& first = *kept.front();
  const Sample& last = *kept.back();
  std::cout << "after the first " << settings.warm_up.count() << " s: " << kept.size() << " samples over "
            << fixed(last.seconds - first.seconds, 0) << " s, " << last.calls - first.calls << " tool calls, "
            << last.pane_cycles - first.pane_cycles << " pane cycles\n";
  std::vector<double> calls, cycles;
  for (const Sample* s : kept) {
    calls.push_back(static_cast<double>(s->calls));
    cycles.push_back(static_cast<double>(s->pane_cycles));
  }
  std::vector<std::string> kinds{"tree"};
  for (const auto& [kind, usage] : last.by_kind)
    if (kind != "tree") kinds.push_back(kind);
  std::printf("%-16s %11s %11s %14s %15s %9s %9s %9s %9s %7s\n", "process", "RSS MiB", "RSS MiB", "MB/1000 calls",
              "MB/100 cycles", "fds", "fds", "threads", "threads", "procs");
  std::printf("%-16s %11s %11s %14s %15s %9s %9s %9s %9s %7s\n", "", "first", "last", "", "", "first", "last", "first",
              "last", "last");
  auto at = [](const Sample& s, const std::string& kind) {
    auto it = s.by_kind.find(kind);
    return it == s.by_kind.end() ? Usage{} : it->second;
  };
  // The growth of one part of a kind's memory after the warm-up, per 1,000 calls and per 100
  // pane cycles, as printed.
  auto growth = [&](const std::string& kind, long Usage::*part) {
    std::vector<double> mb;
    for (const Sample* s : kept) mb.push_back(static_cast<double>(at(*s, kind).*part) * 1024.0 / 1e6);
    auto per_call = slope(calls, mb);
    auto per_cycle = slope(cycles, mb);
    return std::pair{fixed(per_call ? std::optional(*per_call * 1000) : std::nullopt),
                     fixed(per_cycle ? std::optional(*per_cycle * 100) : std::nullopt)};
  };
  for (const auto& kind : kinds) {
    const auto [per_call, per_cycle] = growth(kind, &Usage::rss_kib);
    std::printf("%-16s %11.1f %11.1f %14s %15s %9ld %9ld %9ld %9ld %7d\n", kind.c_str(),
                static_cast<double>(at(first, kind).rss_kib) / 1024, static_cast<double>(at(last, kind).rss_kib) / 1024,
                per_call.c_str(), per_cycle.c_str(), at(first, kind).fds, at(last, kind).fds, at(first, kind).threads,
                at(last, kind).threads, at(last, kind).processes);
  }
  std::cout << "\nthe same memory by what it is made of: MiB at the last sample, MB per 1000 calls, MB per 100 cycles\n";
  std::printf("%-16s%28s%28s%28s\n", "process", "anonymous", "files", "shared memory");
  for (const auto& kind : kinds) {
    std::printf("%-16s", kind.c_str());
    for (long Usage::*part : {&Usage::anon_kib, &Usage::file_kib, &Usage::shmem_kib}) {
      const auto [per_call, per_cycle] = growth(kind, part);
      std::printf(" %9.1f %8s %8s", static_cast<double>(at(last, kind).*part) / 1024, per_call.c_str(),
                  per_cycle.c_str());
    }
    std::printf("\n");
  }
  long fd_low = LONG_MAX, fd_high = 0, th_low = LONG_MAX, th_high = 0;
  for (const Sample* s : kept) {
    const Usage u = s->by_kind.at("tree");
    fd_low = std::min(fd_low, u.fds), fd_high = std::max(fd_high, u.fds);
    th_low = std::min(th_low, u.threads), th_high = std::max(th_high, u.threads);
  }
  std::cout << "tree after the warm-up: descriptors " << fd_low << ".." << fd_high << ", threads " << th_low << ".."
            << th_high << "\n";
  std::cout << "goal: descriptors and threads flat; memory under 2 MB per 1000 calls and per 100 pane cycles "
               "(both slopes are of the same memory, each against its own count)\n";
}

// ---- the day ---------------------------------------------------------------------------------

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "soak: " << flag << " takes a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (flag == "--minutes") s.duration = std::chrono::seconds(static_cast<long>(std::stod(value()) * 60));
    else if (flag == "--warm-up") s.warm_up = std::chrono::seconds(std::stol(value()));
    else if (flag == "--rate") s.calls_per_second = std::stod(value());
    else if (flag == "--burst") s.burst_calls = std::stoi(value());
    else if (flag == "--burst-every") s.burst_every = std::chrono::seconds(std::stol(value()));
    else if (flag == "--restart-every") s.backend_restart_every = std::chrono::seconds(std::stol(value()));
    else if (flag == "--shell") s.shell = value();
    else if (flag == "--no-pane") s.person = false;
    else {
      std::cerr << "soak: unknown flag " << flag << "\n";
      std::exit(2);
    }
  }
  return s;
}

struct Counters {
  std::atomic<long> calls{0};       // answered with a tool_result
  std::atomic<long> refused{0};     // no device, or no answer (the backend restarting)
  std::atomic<long> pane_cycles{0};
  std::atomic<long> pane_failures{0};
  std::atomic<long> quick_cycles{0};
  std::atomic<long> quick_failures{0};
  std::atomic<long> restarts{0};
  std::atomic<long> tasks_finished{0};
};

// One tool call through the backend; a few of them are slow or fail on the agent.
void tool_call(Backend& backend, Counters& counters, long n) {
  json call{{"name", "echo"}, {"call_id", "soak-" + std::to_string(n)}, {"arguments", {{"text", "call " + std::to_string(n)}}}};
  if (n % 20 == 7) call = {{"name", "sleep"}, {"call_id", "soak-" + std::to_string(n)}, {"arguments", {{"ms", 300}}}};
  if (n % 20 == 13) call = {{"name", "fail"}, {"call_id", "soak-" + std::to_string(n)}, {"arguments", json::object()}};
  auto reply = backend.control("POST", "/control/tool_execute?timeout_ms=10000", call.dump());
  if (reply && reply->status == 200) ++counters.calls;
  else ++counters.refused;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  if (!std::getenv("PELLUM_TEST_TMP")) {
    std::cerr << "soak: run bench/soak, which gives this program a display and a home of its own\n";
    return 2;
  }
  pellum::test::NotificationServer notifications;
  if (!notifications.owns_name()) say("no notification server of our own: task notices are not counted");
  Backend backend;
  if (!backend.up()) {
    say("the backend did not start");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(backend.port());

  // Signed in from the start, with the backend's own token, so the relay connects at once.
  const fsys::path data = fsys::path(std::getenv("XDG_DATA_HOME")) / "app.vardin.desktop";
  fsys::create_directories(data);
  std::ofstream(data / "account.json") << pellum::account_file_text("soak@example.com", TOKEN);

  const fsys::path output = fsys::path(std::getenv("PELLUM_TEST_TMP")) / "shell.log";
  Process shell(ProcessOptions{
      .program = settings.shell,
      .environment = {{"VARDIN_BACKEND_BASE_URL", base}, {"no_proxy", "127.0.0.1,localhost"}, {"PELLUM_WEB_CONSOLE", "1"}},
      .unset = {"VARDIN_AGENTD_BIN", "VARDIN_LANDING_BASE_URL", "VARDIN_SCHEDULER_URL", "VARDIN_STANDIN_FLAVOR"},
      .output_path = output,
  });
  Console console(output);
  std::vector<unsigned long> windows;
  if (!eventually([&] {
        windows = pellum::test::visible_windows(shell.pid());
        return (windows.size() == 1 && console.count("pellum: wait_shell_ready -> ") > 0) || !shell.running();
      }, 60s, 250ms) ||
      !shell.running()) {
    say("the shell never became ready; it wrote:\n" + shell.output());
    return 1;
  }
  if (!eventually([&] {
        auto devices = backend.control("GET", "/control/devices");
        return devices && devices->status == 200 && devices->json().size() == 1;
      }, 60s, 250ms)) {
    say("the shell's device never joined the backend");
    return 1;
  }
  say("shell " + std::to_string(shell.pid()) + " ready and connected; driving for " +
      std::to_string(settings.duration.count()) + " s");

  Counters counters;
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  // Tool calls: a steady pace, one at a time, and now and then a burst from several connections.
  std::thread steady([&] {
    long n = 0;
    const auto period = std::chrono::duration<double>(1.0 / settings.calls_per_second);
    auto next = Clock::now();
    while (!stop && settings.calls_per_second > 0) {
      tool_call(backend, counters, n++);
      next += std::chrono::duration_cast<Clock::duration>(period);
      std::this_thread::sleep_until(next);
      if (Clock::now() > next + 5s) next = Clock::now();  // after a restart, no catching up
    }
  });
  std::thread bursts([&] {
    long n = 1'000'000;
    while (!stop && settings.burst_calls > 0) {
      for (auto end = Clock::now() + settings.burst_every; !stop && Clock::now() < end;) std::this_thread::sleep_for(200ms);
      if (stop) break;
      std::vector<std::thread> senders;
      std::atomic<int> left{settings.burst_calls};
      for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
          while (left-- > 0) tool_call(backend, counters, n++);
        });
      for (auto& t : senders) t.join();
    }
  });

  // The person: pane cycles, and the quick window every few of them. Samples wait for a cycle to
  // end, so that no sample catches a pane half made.
  std::mutex between_cycles;
  std::atomic<bool> sample_due{false};  // the person waits for the sample before the next cycle
  const std::string pages[] = {base + "/landing/signin.html", base + "/control/tasks"};
  std::thread person([&] {
    Person person(windows.front(), console);
    while (!stop && settings.person) {
      while (sample_due && !stop) std::this_thread::sleep_for(20ms);
      {
        std::lock_guard cycle(between_cycles);
        bool ok = person.enter_address(pages[0], "browser_pane_open") &&
                  person.enter_address(pages[1], "browser_pane_navigate") && person.close_pane();
        ++(ok ? counters.pane_cycles : counters.pane_failures);
        if (!ok) {
          say("a pane cycle did not go through (the page's answers are in " + output.string() + ")");
          person.close_pane();  // the page and the pane start over from closed
        }
      }
      if ((counters.pane_cycles + counters.pane_failures) % settings.pane_cycles_per_quick == 0) {
        while (sample_due && !stop) std::this_thread::sleep_for(20ms);
        std::lock_guard cycle(between_cycles);
        ++(person.quick_show_hide(shell.pid()) ? counters.quick_cycles : counters.quick_failures);
      }
    }
  });

  // Tasks, the backend's restarts and the samples, on this thread.
  std::vector<Sample> samples;
  std::map<std::string, bool> tasks;  // name -> finished
  int next_task = 0;
  auto last_task = Clock::now() - settings.task_every;
  auto last_restart = Clock::now();
  auto last_sample = Clock::now() - 10s;
  int fewest_processes = INT_MAX;
  std::printf("%7s %7s %7s %6s %6s %6s %5s %8s %9s %6s %7s %5s\n", "s", "calls", "missed", "panes", "quick", "notes",
              "rest", "tasks", "RSS MiB", "fds", "threads", "procs");
  while (elapsed() < static_cast<double>(settings.duration.count()) && shell.running()) {
    const auto now = Clock::now();
    if (now - last_task >= settings.task_every) {
      last_task = now;
      const std::string name = "Soak task " + std::to_string(next_task++);
      if (auto r = backend.control("POST", "/control/tasks", json{{"name", name}, {"status", "running"}}.dump()); r && r->status == 200)
        tasks[name] = false;
    }
    if (auto listed = backend.control("GET", "/control/tasks"); listed && listed->status == 200) {
      const json board = json::parse(listed->body, nullptr, false);
      for (const auto& task : board.is_object() ? board.value("tasks", json::array()) : json::array()) {
        const std::string name = task.value("name", "");
        if (tasks.contains(name) && !tasks[name] && task.value("status_reads", 0) >= 1) {
          std::string target = "/control/tasks/";
          for (char c : name) target += c == ' ' ? std::string("%20") : std::string(1, c);
          target += "/finish";
          const std::string body = next_task % 2 ? "" : R"({"status":"error","error":"disk full"})";
          if (auto r = backend.control("POST", target, body); r && r->status == 200) {
            tasks[name] = true;
            ++counters.tasks_finished;
          }
        }
      }
    }
    if (now - last_restart >= settings.backend_restart_every) {
      last_restart = now;
      backend.restart();
      ++counters.restarts;
      tasks.clear();  // the new backend knows none of them
    }
    if (now - last_sample >= 10s) {
      last_sample = now;
      sample_due = true;
      std::unique_lock cycle(between_cycles);
      // A pane just closed leaves its web process to end on its own: a few seconds for it to go,
      // so that the sample is of the tree at rest. One that stays is the sample's to show.
      auto usage = usage_of(shell.pid());
      for (int wait = 0; wait < 10 && usage["tree"].processes > fewest_processes; ++wait) {
        std::this_thread::sleep_for(500ms);
        usage = usage_of(shell.pid());
      }
      fewest_processes = std::min(fewest_processes, usage["tree"].processes);
      Sample sample{elapsed(), counters.calls, counters.pane_cycles, std::move(usage)};
      cycle.unlock();
      sample_due = false;
      const Usage& tree = sample.by_kind["tree"];
      std::printf("%7.0f %7ld %7ld %6ld %6ld %6zu %5ld %8ld %9.1f %6ld %7ld %5d\n", sample.seconds, sample.calls,
                  counters.refused.load(), sample.pane_cycles, counters.quick_cycles.load(),
                  notifications.shown().size(), counters.restarts.load(), counters.tasks_finished.load(),
                  static_cast<double>(tree.rss_kib) / 1024, tree.fds, tree.threads, tree.processes);
      std::fflush(stdout);
      samples.push_back(std::move(sample));
    }
    std::this_thread::sleep_for(1s);
  }
  stop = true;
  person.join();
  bursts.join();
  steady.join();
  if (!shell.running()) say("the shell ended during the soak; it wrote:\n" + shell.output());

  std::cout << "\n" << counters.calls << " tool calls answered, " << counters.refused << " not (backend restarting), "
            << counters.pane_cycles << " pane cycles (" << counters.pane_failures << " failed), "
            << counters.quick_cycles << " quick window cycles (" << counters.quick_failures << " failed), "
            << counters.tasks_finished << " tasks finished, " << notifications.shown().size() << " notified, "
            << counters.restarts << " backend restarts\n";
  summarise(samples, settings);
  shell.signal(SIGTERM);
  shell.wait_exit(30s);
  return 0;
}
