/*
 * Reads whole files and replaces files atomically. read_file appends 64 KiB reads until end of
 * file. write_file_replacing follows any symbolic-link chain to the real file and creates a hidden
 * sibling with a random name in that directory. It writes, flushes and closes the sibling, renames
 * it over the target, then flushes the directory. Fd closes its descriptor on every early return.
 */
#include "support/fs.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pellum::fs {
namespace {

// Owns one descriptor. The destructor closes it and ignores errors; call close() to see the error,
// since it sets the field to -1 so the destructor skips it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may surface only here.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads errno when called, so call it right after the failing system call.
std::unexpected<std::string> os_failure() { return std::unexpected(os_error_text(errno)); }

// Follows a chain of symbolic links to the path that names the file itself.
std::filesystem::path link_target(std::filesystem::path path) {
  // At most 40 hops, which stops link cycles. A status or readlink error returns the current path.
  // A relative target resolves against the link's directory: "d/l" pointing to "x" gives "d/x".
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::string random_suffix() {
  unsigned char bytes[8];
  if (sodium_init() < 0) return std::to_string(::getpid());
  // 8 random bytes become 16 lower-case hex characters.
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Short writes are normal; the loop resumes after the bytes already written.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string os_error_text(int error) { return std::generic_category().message(error); }

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure();
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes, mode_t mode) {
  const std::filesystem::path target = link_target(path);
  const std::filesystem::path directory = target.parent_path();

  std::filesystem::path temporary;
  int raw = -1;
  // Only a name clash (EEXIST) tries a new name, up to 8 names; any other open error stops at
  // once.
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temporary = directory / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return os_failure();
  Fd fd(raw);

  // Removes the temporary file so a failure leaves no stray sibling. errno is passed in before
  // unlink runs, so unlink cannot change it.
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  };
  if (!write_all(fd.get(), bytes)) return fail(errno);
  // The data must be on disk before the rename makes it visible under the target name.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

  // The rename itself reaches the disk only with the directory's entry; a failure here leaves
  // the new content in place, so it is not reported.
  if (int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace pellum::fs
