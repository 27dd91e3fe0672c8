/*
 * Keeps one process-wide panic hook behind a mutex, starting as a line on standard error, and
 * routes escaped exceptions and std::terminate to it. dispatch copies the hook under the lock and
 * calls it outside, so a hook may itself call set_hook or chain_hook without deadlocking.
 * info_from_exception rethrows the stored exception to sort its payload by type.
 * install_terminate_handler puts on_terminate in front of the earlier handler once; on_terminate
 * records at most one panic, then chains and aborts.
 */
#include "support/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pellum::panic {
namespace {

std::mutex hook_mutex;
std::atomic<bool> terminate_recorded{false};
std::terminate_handler previous_terminate = nullptr;
std::once_flag terminate_installed;

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "panicked at %s:%u:%u%s%s\n", info.file.c_str(), info.line, info.column,
               info.message ? ":\n" : "", info.message ? info.message->c_str() : "");
}

Hook& current() {
  // A function-local static, so the default is in place before any other static's constructor
  // could dispatch.
  static Hook hook = default_hook;
  return hook;
}

[[noreturn]] void on_terminate() {
  // A second terminate while recording the first (the hook itself failed) goes straight on.
  if (!terminate_recorded.exchange(true)) {
    PanicInfo info;
    if (auto error = std::current_exception()) {
      info = info_from_exception(error, "std::terminate");
    } else {
      info.file = "std::terminate";
      info.message = "terminate called without an active exception";
    }
    try {
      dispatch(info);
    } catch (...) {
    }
  }
  // The handler replaced at installation still runs; the abort covers one that returns.
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

Hook set_hook(Hook hook) {
  std::lock_guard lock(hook_mutex);
  Hook previous = std::move(current());
  current() = std::move(hook);
  return previous;
}

void chain_hook(const std::function<Hook(Hook previous)>& make) {
  std::lock_guard lock(hook_mutex);
  current() = make(std::move(current()));
}

void dispatch(const PanicInfo& info) {
  Hook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = current();
  }
  if (hook) hook(info);
}

PanicInfo info_from_exception(std::exception_ptr error, std::string_view where) {
  PanicInfo info;
  info.file = std::string(where);
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.column = p.where().column();
    info.message = p.what();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    // A null C string leaves the message unset, as for a payload that is not text.
    if (s) info.message = s;
  } catch (...) {
  }
  return info;
}

void report_exception(std::exception_ptr error, std::string_view where) {
  try {
    dispatch(info_from_exception(error, where));
  } catch (...) {
    // A hook that fails must not turn a recorded task failure into a second one.
  }
}

void install_terminate_handler() {
  std::call_once(terminate_installed, [] { previous_terminate = std::set_terminate(on_terminate); });
}

bool terminating() { return terminate_recorded.load(); }

}  // namespace pellum::panic
