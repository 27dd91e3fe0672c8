// The device's stable identifier, kept in device_id.txt in the data directory: whatever
// non-blank text the file holds, or a new random UUID written there when it holds none.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/desktop.h"

namespace pellum::device_relay {

// The identifier, or the error text of the directory, the file or its content. A file that
// exists but cannot be read is never replaced.
std::expected<std::string, std::string> load_device_id(const desktop::App& app);
std::expected<std::string, std::string> load_device_id_in(const std::filesystem::path& data_dir);

}  // namespace pellum::device_relay
