// Child processes started by the shell: started with posix_spawn (never through a shell), with
// every descriptor above 2 closed and signal dispositions and mask reset in the child. A handle
// is the one owner of its pid: only it waits for that pid, and a handle released without a stop
// hands its process to a background waiter, so no child is left as a zombie.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellum {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Releases the handle without signalling the process; its exit is still collected.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Without waiting: the wait status once the process has ended, none while it runs; the error
  // is the operating system's text.
  std::expected<std::optional<int>, std::string> try_wait();
  // Until the process has ended: its wait status.
  std::expected<int, std::string> wait();
  // SIGKILL, unless the exit has been collected already (the pid may belong to another process
  // by then).
  std::expected<void, std::string> kill();
  bool exit_collected() const { return status_.has_value(); }

 private:
  void release();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct SpawnOptions {
  std::filesystem::path program;
  // Searches PATH for a program named without a slash.
  bool search_path = false;
  std::vector<std::string> arguments;  // after argv[0], which is the program as given
  // Set in the child's environment on top of the shell's own, replacing a variable of the same
  // name, in order (of a name given twice the last value counts).
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;  // none: the shell's
  // Descriptors that become the child's 0, 1 and 2; none: the null device; kInherit: the shell's.
  static constexpr int kInherit = -2;
  std::optional<int> stdin_fd;
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
};

// Starts the process; the error is the operating system's text.
std::expected<ChildProcess, std::string> spawn_child(const SpawnOptions& options);

// The shell's environment with `additions` applied as SpawnOptions::environment describes.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& additions);

}  // namespace pellum
