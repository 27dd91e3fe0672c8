#include "support/panic.h"

#include <cstdio>
#include <mutex>

namespace pellum::panic {
namespace {

std::mutex hook_mutex;

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "panic at %s:%u:%u%s%s\n", info.file.c_str(), info.line, info.column,
               info.message ? ":\n" : "", info.message ? info.message->c_str() : "");
}

Hook& current() {
  static Hook hook = default_hook;
  return hook;
}

}  // namespace

Hook set_hook(Hook hook) {
  std::lock_guard lock(hook_mutex);
  Hook previous = std::move(current());
  current() = std::move(hook);
  return previous;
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
  } catch (...) {
  }
  return info;
}

void report_exception(std::exception_ptr error, std::string_view where) {
  dispatch(info_from_exception(error, where));
}

}  // namespace pellum::panic
