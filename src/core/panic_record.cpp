#include "core/panic_record.h"

#ifndef _GNU_SOURCE
#define BOOST_STACKTRACE_GNU_SOURCE_NOT_REQUIRED
#endif
#include <boost/stacktrace.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/elf_symbols.h"
#include "support/fatal_signal.h"

namespace pellum {
namespace {

// Each frame: its function and its module with the offset in it, which
// `addr2line -e MODULE OFFSET` turns into a source line where no source location is known.
std::string frame_line(std::size_t index, const boost::stacktrace::frame& frame,
                       elf_symbols::Resolver& symbols) {
  // A return address points after the call; the byte before it lies inside the caller.
  std::string name = symbols.function_at(static_cast<const char*>(frame.address()) - 1);
  if (name.empty()) name = frame.name();
  char number[32];
  std::snprintf(number, sizeof number, "%4zu: ", index);
  std::string line = number + (name.empty() ? std::string("??") : name);
  Dl_info module{};
  char address[48];
  if (::dladdr(frame.address(), &module) && module.dli_fname) {
    const auto offset = reinterpret_cast<std::uintptr_t>(frame.address()) -
                        reinterpret_cast<std::uintptr_t>(module.dli_fbase);
    std::snprintf(address, sizeof address, "+%#zx)", static_cast<size_t>(offset));
    line += std::string(" (") + module.dli_fname + address;
  } else {
    std::snprintf(address, sizeof address, " (%p)", frame.address());
    line += address;
  }
  line += '\n';
  if (std::string file = frame.source_file(); !file.empty())
    line += "             at " + file + ":" + std::to_string(frame.source_line()) + "\n";
  return line;
}

void append_record(const std::filesystem::path& log_file, const std::string& record) {
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One unbuffered write per record, so simultaneous panics interleave at worst by record.
  std::string_view rest = record;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::string format_panic_info(const panic::PanicInfo& info) {
  std::string text = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" +
                     std::to_string(info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

std::string panic_record(const panic::PanicInfo& info, std::string_view backtrace) {
  return "PANIC " + format_panic_info(info) + "\n" + std::string(backtrace) + "\n";
}

std::string capture_backtrace() {
  boost::stacktrace::stacktrace frames;
  elf_symbols::Resolver symbols;
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i) text += frame_line(i, frames[i], symbols);
  // The record's frame adds the final line break.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

panic::Hook panic_hook(std::filesystem::path log_dir, panic::Hook previous) {
  return [log_file = std::move(log_dir) / "shell.log",
          previous = std::move(previous)](const panic::PanicInfo& info) {
    try {
      append_record(log_file, panic_record(info, capture_backtrace()));
    } catch (...) {
      // No memory for the record: it is lost, the previous handling still runs.
    }
    if (previous) previous(info);
  };
}

void install_panic_hook(const std::filesystem::path& log_dir) {
  panic::chain_hook([&](panic::Hook previous) { return panic_hook(log_dir, std::move(previous)); });
  panic::install_terminate_handler();
  fatal_signal::install(log_dir / "shell.log");
}

}  // namespace pellum
