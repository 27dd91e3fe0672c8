/*
 * Serves the dialog plugin's open command. OptionsReader checks the page's `options` argument and
 * turns it into the chooser's settings. A file chooser is then shown on the caller's window, and
 * the call is answered later from the chooser's callback. Fields are read in a fixed order (title,
 * defaultPath, directory, multiple, filters) and reading stops at the first bad one, so an error
 * names only that field. Any failure before the chooser appears rejects the call at once.
 */
#include "shell/dialog_commands.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pellum {
namespace {

// What the page may ask the chooser to show. A window title goes to the X server as a property,
// which has a size limit of its own; the rest only keeps a page from making the main thread
// build a dialog without end.
constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::size_t kMaxPathBytes = 4096;       // PATH_MAX
constexpr std::size_t kMaxExtensionBytes = 255;   // NAME_MAX
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensionsPerFilter = 256;

using Decoded = std::expected<void, std::string>;

// Decodes the `options` argument field by field; each failure names the field it is about.
class OptionsReader {
 public:
  OptionsReader(const CommandArgs& args, const Json& options) : args_(args), options_(options) {}

  std::expected<desktop::FileDialogOptions, std::string> read() {
    // With an empty field, fail adds no prefix, so this message names only the `options` argument.
    if (!options_.is_object()) return fail("", type_error(options_, "a map"));
    desktop::FileDialogOptions o;
    // A field that is absent or null keeps the value it has in a default-constructed
    // FileDialogOptions.
    if (auto ok = text("title", o.title, kMaxTextBytes); !ok) return std::unexpected(ok.error());
    if (auto ok = default_path(o); !ok) return std::unexpected(ok.error());
    if (auto ok = flag("directory", o.directory); !ok) return std::unexpected(ok.error());
    if (auto ok = flag("multiple", o.multiple); !ok) return std::unexpected(ok.error());
    if (auto ok = filters(o); !ok) return std::unexpected(ok.error());
    return o;
  }

 private:
  static std::string type_error(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
  }
  static std::string too_long(std::size_t limit) {
    return "invalid length, expected at most " + std::to_string(limit) + " bytes";
  }

  // The field path goes in front of the message, giving for example "filters[2].name: invalid
  // type: ...". The result is wrapped by args_.invalid under the argument name options.
  std::unexpected<std::string> fail(const std::string& field, const std::string& message) const {
    return std::unexpected(args_.invalid("options", field.empty() ? message : field + ": " + message));
  }

  // Absent and null count as not given.
  const Json* given(const char* key) const {
    auto it = options_.find(key);
    return it == options_.end() || it->is_null() ? nullptr : &*it;
  }

  // `out` is written only after both checks pass, so on failure it keeps its old value. The limit
  // counts bytes, not characters.
  Decoded string_in(const Json& value, const std::string& field, std::string& out, std::size_t limit) const {
    if (!value.is_string()) return fail(field, type_error(value, "a string"));
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() > limit) return fail(field, too_long(limit));
    out = s;
    return {};
  }

  Decoded text(const char* key, std::string& out, std::size_t limit) const {
    const Json* value = given(key);
    return value ? string_in(*value, key, out, limit) : Decoded{};
  }

  Decoded flag(const char* key, bool& out) const {
    const Json* value = given(key);
    if (!value) return {};
    if (!value->is_boolean()) return fail(key, type_error(*value, "a boolean"));
    out = value->get<bool>();
    return {};
  }

  // The page has no working directory of its own: a relative path would be the shell's.
  Decoded default_path(desktop::FileDialogOptions& o) const {
    std::string path;
    // `ok` is success both for an absent key and for a valid string, so given() tells the two
    // apart. When the key is absent, default_path is left untouched.
    if (auto ok = text("defaultPath", path, kMaxPathBytes); !ok || !given("defaultPath")) return ok;
    // "notes.txt" fails this check, and so does an empty string or a path with a NUL byte inside;
    // "/home/me" passes.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
      return fail("defaultPath", "invalid value: " + describe_json(path) + ", expected an absolute path");
    o.default_path = path;
    return {};
  }

  Decoded filters(desktop::FileDialogOptions& o) const {
    const Json* list = given("filters");
    if (!list) return {};
    if (!list->is_array()) return fail("filters", type_error(*list, "a sequence"));
    // The count is checked before any element is read, so an oversized list is refused without
    // decoding it.
    if (list->size() > kMaxFilters)
      return fail("filters", "invalid length " + std::to_string(list->size()) + ", expected at most " +
                                 std::to_string(kMaxFilters) + " filters");
    for (std::size_t i = 0; i < list->size(); ++i) {
      // Each element's field path carries its index, so errors read like
      // "filters[3].extensions[0]: ...".
      auto filter = this->filter((*list)[i], "filters[" + std::to_string(i) + "]");
      if (!filter) return std::unexpected(filter.error());
      o.filters.push_back(std::move(*filter));
    }
    return {};
  }

  std::expected<desktop::FileFilter, std::string> filter(const Json& value, const std::string& field) const {
    if (!value.is_object()) return fail(field, type_error(value, "a map"));
    desktop::FileFilter f;
    auto name = value.find("name");
    // Inside a filter, name and extensions are required. A null name counts as given and then
    // fails the string check.
    if (name == value.end()) return fail(field, "missing field `name`");
    if (auto ok = string_in(*name, field + ".name", f.name, kMaxTextBytes); !ok) return std::unexpected(ok.error());
    auto extensions = value.find("extensions");
    if (extensions == value.end()) return fail(field, "missing field `extensions`");
    const std::string list_field = field + ".extensions";
    if (!extensions->is_array()) return fail(list_field, type_error(*extensions, "a sequence"));
    // A filter must list at least one extension.
    if (extensions->empty()) return fail(list_field, "invalid length 0, expected at least one extension");
    if (extensions->size() > kMaxExtensionsPerFilter)
      return fail(list_field, "invalid length " + std::to_string(extensions->size()) + ", expected at most " +
                                  std::to_string(kMaxExtensionsPerFilter) + " extensions");
    for (std::size_t i = 0; i < extensions->size(); ++i) {
      const std::string item = list_field + "[" + std::to_string(i) + "]";
      std::string extension;
      if (auto ok = string_in((*extensions)[i], item, extension, kMaxExtensionBytes); !ok)
        return std::unexpected(ok.error());
      if (!plain_extension(extension))
        return fail(item, "invalid value: " + describe_json(extension) +
                              R"(, expected an extension without its dot, or "*" for every file)");
      f.extensions.push_back(std::move(extension));
    }
    return f;
  }

  // "png", "tar.gz" or "*": a name's last part, matched as written (case aside), never a pattern.
  static bool plain_extension(const std::string& extension) {
    // Only a bare "*" stands for every file. Any other "*" fails the character check below.
    if (extension == "*") return true;
    // A leading dot is refused because extensions are written without their dot. An inner dot, as
    // in "tar.gz", passes.
    if (extension.empty() || extension.starts_with('.')) return false;
    // The explicit length 7 keeps the trailing NUL in the set. A plain literal would end before
    // it. The set holds the glob characters and both path separators.
    return extension.find_first_of(std::string_view("*?[]/\\\0", 7)) == std::string::npos;
  }

  // The reader holds only references, so it must not outlive the args and options it was built
  // from. It is created and used within a single expression in open.
  const CommandArgs& args_;
  const Json& options_;
};

void open(ServedCall& call) {
  auto options_arg = call.args.value("options");
  // An error from reading the options argument itself rejects the call before any decoding.
  if (!options_arg) return call.responder->reject(options_arg.error());
  auto options = OptionsReader(call.args, *options_arg).read();
  if (!options) return call.responder->reject(options.error());
  // The chooser is modal to the window that made the call, found by that window's label.
  auto window = call.app.window(call.caller.window_label);
  if (!window) return call.responder->reject("window with label `" + call.caller.window_label + "` not found");
  // multiple is copied out before options is moved into the dialog call, because the callback
  // still needs it afterwards.
  const bool multiple = options->multiple;
  auto shown = window->open_file_dialog(std::move(*options), [responder = call.responder, multiple](auto picked) {
    // No value means nothing was picked, and the answer is null. With multiple the whole list is
    // sent; otherwise only the first path.
    if (!picked) responder->resolve(nullptr);
    else if (multiple) responder->resolve(Json(*picked));
    else responder->resolve(Json(picked->front()));
  });
  // Failing to show the chooser rejects the call here. Otherwise the answer comes later from the
  // callback.
  if (!shown) call.responder->reject(shown.error());
}

}  // namespace

// Registered as "plugin:dialog|open"; open is the only command this file adds.
void add_dialog_commands(ServedCommands& table) { table.emplace("plugin:dialog|open", open); }

}  // namespace pellum
