/*
 * Gets the application's data directory and reads or creates device_id.txt in it. load_device_id
 * only finds the directory and hands it to load_device_id_in, which does the work.
 */
#include "device_relay/device_id.h"

#include <system_error>

#include "support/fs.h"
#include "support/text.h"
#include "support/uuid.h"

namespace pellum::device_relay {

std::expected<std::string, std::string> load_device_id(const desktop::App& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  return load_device_id_in(*data_dir);
}

std::expected<std::string, std::string> load_device_id_in(const std::filesystem::path& data_dir) {
  std::error_code error;
  // Created first so the new file can be written on a first run; a directory that already exists
  // is not an error.
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(error.message());

  const auto file = data_dir / "device_id.txt";
  auto status = std::filesystem::status(file, error);
  if (!error && std::filesystem::exists(status)) {
    auto content = fs::read_file(file);
    if (!content) return std::unexpected(content.error());
    if (!text::is_valid_utf8(*content)) return std::unexpected("stream did not contain valid UTF-8");
    std::string_view id = text::trim(*content);
    // Only a non-blank trimmed id is kept; a file holding only "  \n" trims to empty and gets a
    // new UUID below.
    if (!id.empty()) return std::string(id);
  }

  std::string id = uuid::v4().hyphenated();
  if (auto written = fs::write_file_replacing(file, id, 0644); !written) return std::unexpected(written.error());
  return id;
}

}  // namespace pellum::device_relay
