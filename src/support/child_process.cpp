/*
 * Starts child processes with posix_spawn and owns their pids through ChildProcess handles.
 * spawn_child builds a SpawnDescription with describe (signals reset, standard streams mapped,
 * working directory set, descriptors from 3 up closed), turns the program, arguments and
 * environment into null-ended pointer arrays, and wraps the new pid. A handle keeps the wait
 * status once it has been collected, so try_wait and wait answer from it afterwards and kill sends
 * nothing. A handle whose exit was never collected hands its pid to a detached thread that waits
 * for it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace pellum {
namespace {

// Turns an error number into text, whether it came from errno or from the return value of a
// posix_spawn call.
std::string os_text(int error) { return std::generic_category().message(error); }

// Collects the exit of a process nobody holds any more. It waits for that pid only, so the
// children of other parts of the program are never reaped behind their owners' backs.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      // Retries only on EINTR; any other failure, such as ECHILD for a pid that is no longer a
      // child, ends the thread.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the process stays a zombie until we exit; nothing else can be done.
  }
}

// RAII for the two spawn descriptions, so every early return destroys them.
struct SpawnDescription {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnDescription() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnDescription() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// None opens the null device, read-only for 0 and write-only for 1 and 2; kInherit adds no action,
// so the child keeps the shell's descriptor; any other value is duplicated onto the target. The
// result is a posix_spawn error number, 0 on success.
int add_standard_stream(posix_spawn_file_actions_t& actions, int target, const std::optional<int>& fd) {
  if (!fd) return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                   target == 0 ? O_RDONLY : O_WRONLY, 0);
  if (*fd == SpawnOptions::kInherit) return 0;
  return posix_spawn_file_actions_adddup2(&actions, *fd, target);
}

// The child starts with default dispositions for every signal and nothing blocked, whatever
// the shell's threads have installed or masked (the runtime blocks and handles some).
int reset_signals(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&attributes, &all)) return rc;
  if (int rc = posix_spawnattr_setsigmask(&attributes, &none)) return rc;
  return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Stops at the first step that fails and returns its error number. File actions run in order, so
// closing from 3 comes last: a source descriptor above 2 has then already been duplicated onto 0,
// 1 or 2.
int describe(SpawnDescription& d, const SpawnOptions& options) {
  if (int rc = reset_signals(d.attributes)) return rc;
  if (int rc = add_standard_stream(d.actions, 0, options.stdin_fd)) return rc;
  if (int rc = add_standard_stream(d.actions, 1, options.stdout_fd)) return rc;
  if (int rc = add_standard_stream(d.actions, 2, options.stderr_fd)) return rc;
  if (options.working_directory) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&d.actions, options.working_directory->c_str()))
      return rc;
  }
  // Descriptors opened without O_CLOEXEC by a library still never reach the child.
  return posix_spawn_file_actions_addclosefrom_np(&d.actions, 3);
}

// Ends with the null that argv and envp need. The pointers stay valid only while `texts` is alive
// and unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // This handle's own process is released first, so a pid it still owned goes to the background
    // waiter instead of being lost.
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // A collected status means the pid is already reaped, so only an uncollected pid needs the
  // waiter.
  if (pid_ > 0 && !status_) reap_in_background(pid_);
  pid_ = -1;
  status_.reset();
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  // Once collected, the status is kept and the pid is never waited for again, since it may have
  // been reused.
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(os_text(ECHILD));
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(os_text(errno));
  // With WNOHANG, waitpid returns 0 while the child is still running.
  if (rc == 0) return std::optional<int>{};
  status_ = status;
  return status_;
}

std::expected<int, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(os_text(ECHILD));
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(os_text(errno));
  status_ = status;
  return status;
}

std::expected<void, std::string> ChildProcess::kill() {
  // After collection the pid may name another process, so no signal is sent; an empty handle is
  // not an error either.
  if (status_ || pid_ <= 0) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_text(errno));
  return {};
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  for (const auto& [name, value] : additions) {
    const std::string prefix = name + "=";
    // Every entry with the name is removed before appending. For example, additions A=1 then A=2
    // leave only A=2, at the end.
    std::erase_if(out, [&](const std::string& e) { return e.starts_with(prefix); });
    out.push_back(prefix + value);
  }
  return out;
}

std::expected<ChildProcess, std::string> spawn_child(const SpawnOptions& options) {
  SpawnDescription description;
  if (int rc = describe(description, options)) return std::unexpected(os_text(rc));

  // argv[0] is the program exactly as given.
  std::vector<std::string> argv_texts{options.program.string()};
  argv_texts.insert(argv_texts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env_texts = environment_with(options.environment);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  // posix_spawnp searches PATH for a name without a slash; posix_spawn takes the path as it
  // stands.
  auto start = options.search_path ? posix_spawnp : posix_spawn;
  int rc = start(&pid, options.program.c_str(), &description.actions, &description.attributes,
                 argv.data(), envp.data());
  // On failure the SpawnDescription destructor still frees both descriptions.
  if (rc != 0) return std::unexpected(os_text(rc));
  return ChildProcess(pid);
}

}  // namespace pellum
