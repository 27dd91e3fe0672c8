// The path area: text functions of support/posix_path, and the user's and the application's
// directories by name.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/served_commands.h"
#include "support/posix_path.h"

namespace pellum {
namespace {

using Dir = std::expected<std::filesystem::path, std::string>;

// Every element must be a string; the first one that is not fails the whole call, naming the key
// and the element's type.
std::expected<std::vector<std::string>, std::string> strings(const CommandArgs& args, std::string_view key) {
  auto value = sequence_arg(args, key);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string())
      return std::unexpected(args.invalid(key, "invalid type: " + describe_json(element) + ", expected a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Turns a one-string path function into a command that reads "path" and answers its result as
// JSON.
template <class F>
ServedCommand on_path(F f) {
  return now([f](desktop::App&, const CommandArgs& args) -> CommandResult {
    auto path = args.string("path");
    if (!path) return std::unexpected(path.error());
    return Json(f(*path));
  });
}

Dir home() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives no home directory.
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  return std::filesystem::path(home);
}

Dir temp() {
  // TMPDIR is used only when it is absolute; otherwise /tmp.
  if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] == '/') return std::filesystem::path(dir);
  return std::filesystem::path("/tmp");
}

Dir runtime_dir() {
  // No fallback: without an absolute XDG_RUNTIME_DIR, the runtime directory is an error.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return std::filesystem::path(dir);
  return std::unexpected(std::string("no runtime directory: XDG_RUNTIME_DIR is not set"));
}

Dir app_cache(const desktop::App& app) {
  auto base = desktop::xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  // The user cache base joined with the app's identifier; an error from xdg_dir passes through.
  return *base / app.config().identifier;
}

struct NamedDir {
  std::string_view name;
  // The lambdas in DIRECTORIES capture nothing, so they convert to this plain function pointer.
  Dir (*find)(const desktop::App&);
};

// The names the page uses, in the order the page interface lists them.
constexpr NamedDir DIRECTORIES[] = {
    {"home", [](const desktop::App&) { return home(); }},
    {"desktop", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Desktop); }},
    {"documents", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Documents); }},
    {"downloads", [](const desktop::App& a) { return a.downloads_dir(); }},
    {"music", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Music); }},
    {"pictures", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Pictures); }},
    {"public", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Public); }},
    {"templates", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Templates); }},
    {"videos", [](const desktop::App& a) { return a.user_dir(desktop::UserDir::Videos); }},
    {"config", [](const desktop::App&) { return desktop::xdg_dir("XDG_CONFIG_HOME", ".config"); }},
    {"data", [](const desktop::App&) { return desktop::xdg_dir("XDG_DATA_HOME", ".local/share"); }},
    {"cache", [](const desktop::App&) { return desktop::xdg_dir("XDG_CACHE_HOME", ".cache"); }},
    {"state", [](const desktop::App&) { return desktop::xdg_dir("XDG_STATE_HOME", ".local/state"); }},
    {"runtime", [](const desktop::App&) { return runtime_dir(); }},
    {"temp", [](const desktop::App&) { return temp(); }},
    {"appConfig", [](const desktop::App& a) { return a.app_config_dir(); }},
    {"appData", [](const desktop::App& a) { return a.app_data_dir(); }},
    {"appLog", [](const desktop::App& a) { return a.app_log_dir(); }},
    {"appCache", [](const desktop::App& a) { return app_cache(a); }},
};

CommandResult resolve_directory(desktop::App& app, const CommandArgs& args) {
  auto name = args.string("directory");
  if (!name) return std::unexpected(name.error());
  auto path = args.optional_string("path");
  if (!path) return std::unexpected(path.error());
  const NamedDir* found = nullptr;
  std::string names;
  // Scans the whole table even after a match so that names lists every choice for the error
  // message.
  for (const auto& dir : DIRECTORIES) {
    if (dir.name == *name) found = &dir;
    names += (names.empty() ? "" : ", ") + std::string(dir.name);
  }
  if (!found)
    return std::unexpected(args.invalid("directory", "unknown directory `" + *name + "`, expected one of " + names));
  auto dir = found->find(app);
  if (!dir) return std::unexpected(dir.error());
  // A missing path joins an empty string onto the directory.
  return Json(posix_path::join({dir->string(), path->value_or("")}));
}

CommandResult join(desktop::App&, const CommandArgs& args) {
  auto parts = strings(args, "paths");
  if (!parts) return std::unexpected(parts.error());
  return Json(posix_path::join(*parts));
}

CommandResult resolve(desktop::App&, const CommandArgs& args) {
  auto parts = strings(args, "paths");
  if (!parts) return std::unexpected(parts.error());
  std::error_code ec;
  // Relative parts resolve against the process's current directory; failure to read it fails the
  // call.
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return std::unexpected("no current directory: " + ec.message());
  return Json(posix_path::resolve(*parts, cwd));
}

CommandResult basename(desktop::App&, const CommandArgs& args) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto ext = args.optional_string("ext");
  if (!ext) return std::unexpected(ext.error());
  // Without ext, an empty suffix is passed.
  return Json(posix_path::basename(*path, ext->value_or("")));
}

}  // namespace

void add_path_commands(ServedCommands& table) {
  table.emplace("plugin:path|basename", now(basename));
  table.emplace("plugin:path|dirname", on_path([](const std::string& p) { return posix_path::dirname(p); }));
  table.emplace("plugin:path|extname", on_path([](const std::string& p) { return posix_path::extname(p); }));
  table.emplace("plugin:path|is_absolute", on_path([](const std::string& p) { return posix_path::is_absolute(p); }));
  table.emplace("plugin:path|normalize", on_path([](const std::string& p) { return posix_path::normalize(p); }));
  table.emplace("plugin:path|join", now(join));
  table.emplace("plugin:path|resolve", now(resolve));
  table.emplace("plugin:path|resolve_directory", now(resolve_directory));
}

}  // namespace pellum
