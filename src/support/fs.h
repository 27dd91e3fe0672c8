// Whole-file reads and writes. A write replaces the file by renaming a fully written and
// flushed sibling over it, so a crash or a full disk never leaves a half-written file behind
// and a concurrent reader sees either the old content or the new one.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellum::fs {

// The whole file; the error is the operating system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes`. The new file is created with `mode` (reduced by the
// process's file-creation mask) from the start, so it never passes through wider permissions and
// does not inherit the old file's. When `path` is a symbolic link, the file it points to is
// replaced and the link stays. The parent directory must exist.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes, mode_t mode);

// The operating system's text for an `errno` value.
std::string os_error_text(int error);

}  // namespace pellum::fs
