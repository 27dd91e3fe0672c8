/*
 * Loads and saves the quick-launcher shortcut as a two-field JSON record. Loading falls back to
 * the default StoredShortcut when there is no configuration directory or no file. It also falls
 * back when the file cannot be read or parsed, after writing one line to stderr. Saving replaces
 * the whole file with mode 0644.
 */
#include "quick_launcher/shortcut_store.h"

#include <array>
#include <iostream>
#include <system_error>

#include "support/fs.h"
#include "support/json_record.h"
#include "support/text.h"

namespace pellum {
namespace {

constexpr mode_t SHORTCUT_FILE_MODE = 0644;

std::expected<StoredShortcut, std::string> parse_record(std::string_view text) {
  // The reader returns the values in this field order, so index 0 is enabled and index 1 is
  // accelerator.
  static const std::array<json_record::Field, 2> fields{{{"enabled"}, {"accelerator"}}};
  auto values = json_record::read(text, fields);
  if (!values) return std::unexpected(values.error());
  const auto& enabled = (*values)[0];
  const auto& accelerator = (*values)[1];
  // A wrong type makes the whole file unusable, instead of defaulting only that field.
  if (!enabled.is_boolean()) return std::unexpected(std::string("invalid type for field `enabled`"));
  if (!accelerator.is_string()) return std::unexpected(std::string("invalid type for field `accelerator`"));
  return StoredShortcut{enabled.get<bool>(), accelerator.get<std::string>()};
}

// A file that exists but cannot be used is worth one line: the user may have edited it by hand.
StoredShortcut unusable(const std::filesystem::path& path, const std::string& why) {
  std::cerr << "[vardin-shell] " << path.string() << " is unusable (" << why << "), using the default shortcut\n";
  return {};
}

}  // namespace

std::optional<std::filesystem::path> quick_shortcut_path(const desktop::App& app) {
  auto dir = app.app_config_dir();
  if (!dir) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  return *dir / QUICK_SHORTCUT_FILE;
}

StoredShortcut load_quick_shortcut(const desktop::App& app) {
  auto path = quick_shortcut_path(app);
  if (!path) return {};
  std::error_code ec;
  // A missing file is the normal first-run case and is not logged; an error from exists also
  // returns the default here.
  if (!std::filesystem::exists(*path, ec)) return {};
  auto text = fs::read_file(*path);
  if (!text) return unusable(*path, text.error());
  auto stored = parse_record(*text);
  if (!stored) return unusable(*path, stored.error());
  return *stored;
}

std::string shortcut_record_text(const StoredShortcut& shortcut) {
  desktop::Json record{{"enabled", shortcut.enabled}, {"accelerator", shortcut.accelerator}};
  return text::to_json(record);
}

std::expected<void, std::string> save_quick_shortcut(const desktop::App& app, const StoredShortcut& shortcut) {
  auto path = quick_shortcut_path(app);
  if (!path) return std::unexpected(std::string(NO_CONFIG_DIR));
  return fs::write_file_replacing(*path, shortcut_record_text(shortcut), SHORTCUT_FILE_MODE);
}

}  // namespace pellum
