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
  std::string backtraces;  // --backtraces PATH: the shell's thread stacks at the end, from gdb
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

// Empty when the file is gone: a process or thread of the tree may end while it is read, and
// the stream then fails the read (with an exception, from inside the buffer) instead of ending.
std::string read_file(const fsys::path& path) {
  try {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  } catch (const std::exception&) {
    return {};
  }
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

// ---- what the shell holds ---------------------------------------------------------------------

// A process's descriptors by what they lead to, and its threads by name: when a count grows,
// the difference between two of these says what grew.
struct Holdings {
  std::map<std::string, int> descriptors;
  std::map<std::string, int> threads;
};

// Socket inodes of `pid`'s network namespace, each with what the socket is: for TCP the state and
// the remote port, or the local port when it listens (ephemeral ports of our own side say nothing).
std::map<std::string, std::string> sockets_of(pid_t pid) {
  static const std::map<std::string, std::string> STATES{{"01", "established"}, {"06", "time-wait"},
                                                         {"07", "closed"},      {"08", "close-wait"},
                                                         {"0A", "listening"}};
  std::map<std::string, std::string> found;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/net/" + table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      auto port = [](const std::string& address) {
        return std::to_string(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
      };
      auto named = STATES.find(state);
      const std::string what = named == STATES.end() ? "state " + state : named->second;
      found[inode] = state == "0A" ? "tcp listening on :" + port(local) : "tcp " + what + " to :" + port(remote);
    }
  }
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/net/unix"));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
    found[inode] = "unix " + (path.empty() ? std::string("(unnamed)") : path);
  }
  return found;
}

Holdings holdings_of(pid_t pid) {
  Holdings held;
  const fsys::path proc = "/proc/" + std::to_string(pid);
  const auto sockets = sockets_of(pid);
  std::error_code error;
  for (auto it = fsys::directory_iterator(proc / "fd", error); !error && it != fsys::directory_iterator();
       it.increment(error)) {
    std::error_code unreadable;
    std::string target = fsys::read_symlink(it->path(), unreadable).string();
    if (target.starts_with("socket:[")) {
      auto known = sockets.find(target.substr(8, target.size() - 9));
      target = known == sockets.end() ? "socket (not TCP or unix)" : known->second;
    } else if (target.starts_with("pipe:[")) {
      target = "pipe";
    }
    ++held.descriptors[target];
  }
  for (auto it = fsys::directory_iterator(proc / "task", error); !error && it != fsys::directory_iterator();
       it.increment(error)) {
    std::string name = read_file(it->path() / "comm");
    ++held.threads[name.substr(0, name.find('\n'))];
  }
  return held;
}

// The lines whose counts differ between `before` and `after`.
void print_difference(const std::string& title, const std::map<std::string, int>& before,
                      const std::map<std::string, int>& after) {
  std::cout << title << "\n";
  std::map<std::string, std::pair<int, int>> both;
  for (const auto& [what, n] : before) both[what].first = n;
  for (const auto& [what, n] : after) both[what].second = n;
  bool any = false;
  for (const auto& [what, counts] : both) {
    if (counts.first == counts.second) continue;
    std::printf("  %5d -> %5d  %s\n", counts.first, counts.second, what.c_str());
    any = true;
  }
  if (!any) std::cout << "  no change\n";
}

void print_holdings(const std::string& when, const Holdings& held) {
  std::cout << "the shell's descriptors " << when << ":\n";
  for (const auto& [what, n] : held.descriptors) std::printf("  %5d  %s\n", n, what.c_str());
  std::cout << "the shell's threads " << when << ":\n";
  for (const auto& [what, n] : held.threads) std::printf("  %5d  %s\n", n, what.c_str());
}

// Every thread's stack, from gdb attached for a moment, into `path`.
void write_backtraces(pid_t pid, const std::string& path) {
  Process gdb({.program = "/usr/bin/gdb",
               .arguments = {"-p", std::to_string(pid), "-batch", "-nx", "-ex", "set pagination off", "-ex",
                             "thread apply all bt"},
               .output_path = path});
  if (gdb.wait_exit(120s) != 0) say("gdb could not read the shell's stacks (see " + path + ")");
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
    else if (flag == "--backtraces") s.backtraces = value();
    else {
      std::cerr << "soak: unknown flag " << flag << "\n";
      std::exit(2);
    }
  }
  return s;
}

struct Counters {
  std::atomic<long> calls{0};       // answered with a tool_result
  // Calls not answered, by what the driver saw. Around a restart: the backend not listening
  // (down), gone while it held the call (cut), up but without the shell's device yet (no device).
  // A call the backend handed to the device and never saw answered (lost) is a fault.
  std::atomic<long> down{0};
  std::atomic<long> cut{0};
  std::atomic<long> no_device{0};
  std::atomic<long> lost{0};
  std::atomic<long> other{0};
  long missed() const { return down + cut + no_device + lost + other; }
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
  std::optional<pellum::test::LoopbackConnection> connection;
  try {
    connection.emplace(backend.port());
  } catch (const std::exception&) {
    ++counters.down;
    return;
  }
  pellum::test::FetchReply reply;
  try {
    reply = connection->send({.method = "POST", .target = "/control/tool_execute?timeout_ms=10000", .body = call.dump()});
  } catch (const std::exception&) {
    ++counters.cut;
    return;
  }
  ++(reply.status == 200   ? counters.calls
     : reply.status == 404 ? counters.no_device
     : reply.status == 504 ? counters.lost
                           : counters.other);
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
  std::vector<std::pair<double, double>> reconnections;  // seconds down, then until the device was back
  // What the shell held at the first sample after the warm-up; the first time it holds clearly
  // more, what grew is printed at once, while the soak goes on.
  std::optional<Holdings> held_at_start;
  bool growth_shown = false;
  auto total = [](const std::map<std::string, int>& counts) {
    int n = 0;
    for (const auto& [what, count] : counts) n += count;
    return n;
  };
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
      const auto stopped = Clock::now();
      backend.restart();
      const auto listening = Clock::now();
      ++counters.restarts;
      tasks.clear();  // the new backend knows none of them
      // How long the shell takes to come back: the relay waits a fixed pause after each end.
      if (eventually([&] {
            auto devices = backend.control("GET", "/control/devices");
            return devices && devices->status == 200 && devices->json().size() == 1;
          }, 60s, 100ms))
        reconnections.push_back({std::chrono::duration<double>(listening - stopped).count(),
                                 std::chrono::duration<double>(Clock::now() - listening).count()});
      else
        say("the shell's device was not back 60 s after a restart of the backend");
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
                  counters.missed(), sample.pane_cycles, counters.quick_cycles.load(),
                  notifications.shown().size(), counters.restarts.load(), counters.tasks_finished.load(),
                  static_cast<double>(tree.rss_kib) / 1024, tree.fds, tree.threads, tree.processes);
      std::fflush(stdout);
      samples.push_back(std::move(sample));
      if (samples.back().seconds >= static_cast<double>(settings.warm_up.count())) {
        Holdings held = holdings_of(shell.pid());
        if (!held_at_start) {
          held_at_start = held;
        } else if (!growth_shown && (total(held.descriptors) >= total(held_at_start->descriptors) + 10 ||
                                     total(held.threads) >= total(held_at_start->threads) + 10)) {
          growth_shown = true;
          print_difference("the shell's descriptors grew since the warm-up:", held_at_start->descriptors,
                           held.descriptors);
          print_difference("the shell's threads since the warm-up:", held_at_start->threads, held.threads);
          std::fflush(stdout);
        }
      }
    }
    std::this_thread::sleep_for(1s);
  }
  stop = true;
  person.join();
  bursts.join();
  steady.join();
  if (!shell.running()) say("the shell ended during the soak; it wrote:\n" + shell.output());

  std::cout << "\n" << counters.calls << " tool calls answered, " << counters.missed() << " not: " << counters.down
            << " backend down, " << counters.cut << " cut by its restart, " << counters.no_device
            << " before the device was back, " << counters.lost << " lost (handed to the device, never answered), "
            << counters.other << " otherwise; "
            << counters.pane_cycles << " pane cycles (" << counters.pane_failures << " failed), "
            << counters.quick_cycles << " quick window cycles (" << counters.quick_failures << " failed), "
            << counters.tasks_finished << " tasks finished, " << notifications.shown().size() << " notified, "
            << counters.restarts << " backend restarts\n";
  for (const auto& [down, back] : reconnections)
    std::printf("backend restart: down %.1f s, the shell's device back %.1f s after it listened again\n", down, back);
  {
    const std::string log = shell.output();
    auto lines_with = [&](const std::string& text) {
      long n = 0;
      for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
      return n;
    };
    std::cout << "relay: " << lines_with("[device_relay] connected ") << " sessions, "
              << lines_with("[device_relay] connect failed") << " failed connection attempts\n";
  }
  summarise(samples, settings);
  if (shell.running() && held_at_start) {
    const Holdings held = holdings_of(shell.pid());
    print_holdings("at the end", held);
    print_difference("descriptors, after the warm-up -> at the end:", held_at_start->descriptors, held.descriptors);
    print_difference("threads, after the warm-up -> at the end:", held_at_start->threads, held.threads);
  }
  if (shell.running() && !settings.backtraces.empty()) write_backtraces(shell.pid(), settings.backtraces);
  shell.signal(SIGTERM);
  shell.wait_exit(30s);
  return 0;
}
