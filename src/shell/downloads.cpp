#include "shell/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/fs.h"
#include "support/text.h"

namespace pellum {
namespace {

std::string_view last_path_piece(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The name split at its last dot, unless that dot starts the name: {stem, extension}.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fs::os_error_text(errno));
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

// Writes the whole content, flushes it to the disk and closes the file; the error is the
// operating system's text of the first step that failed.
std::expected<void, std::string> write_and_close(int fd, const std::vector<std::uint8_t>& data) {
  auto written = write_all(fd, data);
  if (written && ::fsync(fd) != 0) written = std::unexpected(fs::os_error_text(errno));
  // Linux closes the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && written) written = std::unexpected(fs::os_error_text(errno));
  return written;
}

// Creates the file under the first free numbered name. Creation is exclusive, so a file (or a
// link) that appeared since the folder was last looked at is never replaced or followed: the
// next number is taken instead. A file that could not be written whole is removed again, so a
// truncated copy never sits under the name where it would pass for the download.
std::expected<std::filesystem::path, std::string> create_new_file(const std::filesystem::path& folder,
                                                                  const std::string& name,
                                                                  const std::vector<std::uint8_t>& data) {
  for (unsigned number = 0;; ++number) {
    const std::filesystem::path target = folder / numbered_file_name(name, number);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(fs::os_error_text(errno));
    }
    if (auto written = write_and_close(fd, data); !written) {
      ::unlink(target.c_str());
      return std::unexpected(written.error());
    }
    return target;
  }
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == ':' || byte == 0x7F) continue;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

std::string download_file_name(std::string_view suggested) {
  const std::string clean = sanitize_file_name(last_path_piece(suggested));
  std::string_view name = text::trim(clean);
  name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
  return name.empty() ? "download" : std::string(name);
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  auto [stem, extension] = split_extension(name);
  // "{} ({}){}": stem, blank, number in parentheses, extension.
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

CommandResult save_download(CommandCall& call) {
  auto filename = call.args.string("filename");
  if (!filename) return std::unexpected(filename.error());
  auto data = call.args.bytes("data");
  if (!data) return std::unexpected(data.error());

  auto folder = call.app.downloads_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::string name = download_file_name(*filename);

  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(error.message());

  auto saved = create_new_file(*folder, name, *data);
  if (!saved) return std::unexpected(saved.error());
  return Json(text::lossy_utf8(saved->string()));
}

}  // namespace pellum
