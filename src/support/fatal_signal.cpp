#include "support/fatal_signal.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/panic.h"

namespace pellum::fatal_signal {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written before the handlers are installed and only read inside them.
char log_path[PATH_MAX];
std::atomic<bool> installed{false};
// The thread that is writing a record; others wait for it so one record is whole.
std::atomic<long> writer{0};

// Text built in a static buffer: no allocation inside the handler.
struct Buffer {
  char data[1024];
  size_t size = 0;
  void add(const char* s) {
    while (*s && size < sizeof data) data[size++] = *s++;
  }
  void add_hex(std::uintptr_t value) {
    char digits[2 + 16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value && n < 16);
    add("0x");
    while (n > 0 && size < sizeof data) data[size++] = digits[--n];
  }
};
Buffer header;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_record(int sig, const siginfo_t* info) {
  header.size = 0;
  // A signal carries no source location; the faulting address is the best there is, and the
  // backtrace below shows where it happened.
  header.add("PANIC panicked at <fatal signal>:0:0:\nfatal signal ");
  header.add(signal_name(sig));
  if (info && sig != SIGABRT) {
    header.add(" at address ");
    header.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  header.add("\n");

  int fd = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, header.data, header.size);
  static void* frames[128];
  int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, fd);
  write_all(fd, "\n", 1);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const long self = ::syscall(SYS_gettid);
  long expected = 0;
  if (panic::terminating()) {
    // std::terminate already wrote the record of this failure; this is its abort.
  } else if (writer.compare_exchange_strong(expected, self)) {
    write_record(sig, info);
  } else if (expected != self) {
    // Another thread is writing its record; its re-raise ends the process. Wait a little for
    // it, so that this thread's default action does not cut that record short.
    for (int i = 0; i < 200; ++i) {
      timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // Default action from now on; the signal stays pending until this handler returns (it is
  // blocked while the handler runs) and then ends the process as without the handler.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(sig, &plain, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

struct SignalStack {
  void* memory = nullptr;
  ~SignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local SignalStack thread_stack;

}  // namespace

void prepare_thread() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const size_t size = 64 * 1024 + static_cast<size_t>(std::max(0L, ::sysconf(_SC_SIGSTKSZ)));
  void* memory = std::malloc(size);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  thread_stack.memory = memory;
}

void install(const std::filesystem::path& log_file) {
  const std::string path = log_file.string();
  if (path.size() >= sizeof log_path) return;
  std::memcpy(log_path, path.c_str(), path.size() + 1);

  // The first backtrace loads the unwinder library; do it now, where loading is allowed.
  void* probe[4];
  ::backtrace(probe, 4);

  prepare_thread();
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace pellum::fatal_signal
