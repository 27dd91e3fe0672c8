/*
 * Rotates a log once it passes its size limit; a file whose size cannot be read is left alone.
 */
#include "core/log_rotation.h"

#include <system_error>

#include "support/text.h"

namespace pellum {

void rotate_log(const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size <= max_bytes) return;

  const std::string name = text::lossy_utf8(path.filename().native());
  const std::filesystem::path directory = path.parent_path();
  auto generation = [&](int n) { return directory / (name + "." + std::to_string(n)); };

  // Steps run oldest first so each rename's target is free, and a missing generation does not stop
  // the rest of the shift.
  std::filesystem::remove(generation(3), ec);
  std::filesystem::rename(generation(2), generation(3), ec);
  std::filesystem::rename(generation(1), generation(2), ec);
  std::filesystem::rename(path, generation(1), ec);
}

}  // namespace pellum
