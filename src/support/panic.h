// Panics: failures that nothing handles (an exception escaping a task, a thread or a main-loop
// callback, std::terminate, a fatal signal). Each one is handed to the installed hook, which
// writes its record, and then to the previous handling.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellum::panic {

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;  // none when the payload is not text
};

// An exception raised by the shell itself where a failure must not be survived by the caller.
class Panic : public std::runtime_error {
 public:
  explicit Panic(std::string message, std::source_location where = std::source_location::current())
      : std::runtime_error(std::move(message)), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void raise(std::string message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(std::move(message), where);
}

using Hook = std::function<void(const PanicInfo&)>;

// Replaces the hook and returns the one installed before (the default prints to standard error).
Hook set_hook(Hook hook);

// Installs the hook that `make` builds around the current one, in one step, so that no panic
// meets a half-installed chain.
void chain_hook(const std::function<Hook(Hook previous)>& make);

// Calls the current hook.
void dispatch(const PanicInfo& info);

// Builds the panic information of an exception that escaped `where` (a task or thread name)
// and dispatches it. The process goes on.
void report_exception(std::exception_ptr error, std::string_view where);

// The panic information of an escaped exception. The shell's own Panic carries the location
// where it was raised; a foreign exception has no recorded location, so it is located at
// `where` (the name of the task or thread it escaped from) with line and column 0. Text payloads
// (std::exception, std::string, C strings) give the message; anything else gives none.
PanicInfo info_from_exception(std::exception_ptr error, std::string_view where);

// Makes std::terminate record a panic (from the exception in flight, if any) before the handler
// that was installed before runs. Idempotent.
void install_terminate_handler();

// True once a terminate has been recorded: the abort that follows must not be recorded again.
bool terminating();

}  // namespace pellum::panic
