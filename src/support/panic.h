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

// Calls the current hook.
void dispatch(const PanicInfo& info);

// Builds the panic information of an exception that escaped `where` (a task or thread name)
// and dispatches it. The process goes on.
void report_exception(std::exception_ptr error, std::string_view where);

// The panic information of an escaped exception: the shell's own Panic carries its location;
// any other exception is located at `where`.
PanicInfo info_from_exception(std::exception_ptr error, std::string_view where);

}  // namespace pellum::panic
