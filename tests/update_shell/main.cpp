// The shell of the installed-update test: the whole shell as `run` assembles it, except that it
// updates from the release server and key the test names (a test build's override; the shipped
// shell has only its built-in endpoint and key), and that it drives its own update commands once
// set up, as the front end's buttons would: check, download, install. After the restart that a
// successful install makes, the new version checks again, finds nothing newer, and exits.
//
// Environment: PELLUM_TEST_UPDATER_ENDPOINT (manifest URL), PELLUM_TEST_UPDATER_PUBKEY (Base64 of
// the minisign public-key file), PELLUM_TEST_UPDATE_LOG (a file that gets one line per step:
// "VERSION started EXECUTABLE", "VERSION check REPLY", "VERSION download REPLY",
// "VERSION install REPLY"). The version is a build setting of each such shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/gtk/gtk_app.h"
#include "shell/assembly.h"
#include "support/async.h"
#include "updates/update_commands.h"
#include "updates/updater_config.h"

namespace pellum {
namespace {

const std::string VERSION = PELLUM_TEST_SHELL_VERSION;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void log_step(const std::string& step, const std::string& detail) {
  std::ofstream(env("PELLUM_TEST_UPDATE_LOG"), std::ios::app) << VERSION << " " << step << " " << detail << "\n";
}

std::string reply_text(const CommandResult& reply) { return reply ? reply->dump() : "error " + reply.error(); }

std::shared_ptr<UpdaterConfig> test_updater_config() {
  auto config = std::make_shared<UpdaterConfig>(embedded_updater_config());
  config->endpoints = {env("PELLUM_TEST_UPDATER_ENDPOINT")};
  config->plugins = {{"updater", {{"endpoints", config->endpoints}, {"pubkey", env("PELLUM_TEST_UPDATER_PUBKEY")}}}};
  config->pubkey = env("PELLUM_TEST_UPDATER_PUBKEY");
  config->dangerous_insecure_transport = true;  // the test's release server is plain http on loopback
  config->current_version = VERSION;
  return config;
}

CommandCall page_call(desktop::App& app, const char* command) {
  return CommandCall{app, CommandArgs(command, Json::object()), desktop::Caller{"main", "main", "pellum://localhost", true}};
}

Task<void> update_once(desktop::App& app) {
  auto check = co_await check_for_update(page_call(app, "check_for_update"));
  log_step("check", reply_text(check));
  if (!check || check->is_null()) {
    app.exit(check ? 0 : 1);
    co_return;
  }
  auto download = co_await download_update(page_call(app, "download_update"));
  log_step("download", reply_text(download));
  if (!download) {
    app.exit(1);
    co_return;
  }
  // Answers only when the install failed; otherwise the shell restarts as the new version.
  auto install = co_await install_update(page_call(app, "install_update"));
  log_step("install", reply_text(install));
  app.exit(1);
}

}  // namespace
}  // namespace pellum

int main(int argc, char** argv) {
  using namespace pellum;
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Pellum %s\n", VERSION.c_str());
    return 0;
  }
  Assembly assembly = assemble(nullptr);
  auto register_states = assembly.register_states;
  assembly.register_states = [register_states](desktop::App& app) {
    register_states(app);
    app.manage(test_updater_config());
  };
  auto shell_setup = assembly.handlers.setup;
  assembly.handlers.setup = [shell_setup](desktop::App& app) -> desktop::Result {
    auto done = shell_setup(app);
    std::error_code ec;
    log_step("started", std::filesystem::read_symlink("/proc/self/exe", ec).string());
    if (done) runtime::spawn(update_once(app), "update-once");
    return done;
  };
  return desktop::gtk::run(std::move(assembly.config), std::move(assembly.handlers), assembly.register_states);
}
