/*
 * Implements the self-update commands over the application's PendingUpdate slot. Each command
 * builds an updater for the channel in force and checks afresh. download_update stores a verified
 * package in the slot. install_update takes it out, or downloads again when its version is not the
 * newest, then installs and restarts. The slot's lock is held only around reading or writing it,
 * never across a download.
 */
#include "updates/update_commands.h"

#include <cstdio>

#include "updates/channel_updater.h"
#include "updates/pending_update.h"

namespace pellum {
namespace {

const std::string NO_UPDATE = "no update available";

std::unexpected<std::string> poisoned() { return std::unexpected(std::string(POISONED_LOCK)); }

// The newer release on the channel in force, or the reply that ends the command.
Task<std::expected<std::pair<Updater, Update>, std::string>> find_update(const desktop::App& app) {
  auto updater = channel_updater(app);
  if (!updater) co_return std::unexpected(updater.error());
  auto found = co_await updater->check();
  if (!found) co_return std::unexpected(found.error());
  // "No update" becomes an error here, so download and install fail with a message, while
  // check_for_update answers null for the same case.
  if (!*found) co_return std::unexpected(NO_UPDATE);
  co_return std::pair{std::move(*updater), std::move(**found)};
}

Task<std::expected<PackageFile, std::string>> download_package(const desktop::App& app, const Updater& updater,
                                                              const Update& update) {
  auto dir = pending_update_dir(app);
  if (!dir) co_return std::unexpected("download failed: " + dir.error());
  co_return co_await updater.download(update, *dir);
}

// The restarting task stays suspended until the process is replaced.
Task<void> wait_forever() {
  // A timer set to the largest time point does not expire; the loop waits again if a wait ends
  // anyway, and its error is ignored.
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  while (true) co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

Task<CommandResult> check_for_update(CommandCall call) {
  auto updater = channel_updater(call.app);
  if (!updater) co_return std::unexpected(updater.error());
  auto found = co_await updater->check();
  if (!found) co_return std::unexpected(found.error());
  // A null answer tells the front end that no newer release exists.
  if (!*found) co_return Json(nullptr);
  Json info = Json::object();
  info["version"] = (*found)->version;
  info["notes"] = (*found)->notes.value_or("");
  co_return info;
}

Task<CommandResult> download_update(CommandCall call) {
  auto pending = call.app.state<PendingUpdate>();
  auto found = co_await find_update(call.app);
  if (!found) co_return std::unexpected(found.error());
  auto& [updater, update] = *found;
  {
    auto downloaded = pending->downloaded.lock();
    if (!downloaded) co_return poisoned();
    // The same version is already kept, so nothing is downloaded. A different kept version stays
    // in the slot until the new download succeeds.
    if (**downloaded && (**downloaded)->version == update.version) co_return Json(nullptr);
  }
  auto package = co_await download_package(call.app, updater, update);
  if (!package) co_return std::unexpected(package.error());
  auto downloaded = pending->downloaded.lock();
  if (!downloaded) co_return poisoned();
  **downloaded = DownloadedUpdate{update.version, std::move(*package)};
  co_return Json(nullptr);
}

Task<CommandResult> install_update(CommandCall call) {
  auto pending = call.app.state<PendingUpdate>();
  auto found = co_await find_update(call.app);
  if (!found) co_return std::unexpected(found.error());
  auto& [updater, update] = *found;
  std::optional<DownloadedUpdate> kept;
  {
    auto downloaded = pending->downloaded.lock();
    if (!downloaded) co_return poisoned();
    // The slot is emptied before anything else, so the kept package is consumed even if the
    // install fails, and a later install downloads again.
    kept = std::exchange(**downloaded, std::nullopt);
  }
  std::optional<PackageFile> package;
  if (kept && kept->version == update.version) {
    package = std::move(kept->package);
  } else {
    // A stale package is dropped, removing its file, before the new download starts.
    kept.reset();
    auto fetched = co_await download_package(call.app, updater, update);
    if (!fetched) co_return std::unexpected(fetched.error());
    package = std::move(*fetched);
  }
  // The package is released right after, on success or failure, so its file is removed before the
  // error reply or the restart.
  auto installed = updater.install(*package);
  package.reset();
  if (!installed) co_return std::unexpected(installed.error());
  if (installed->leftover)
    std::fprintf(stderr, "[vardin-shell] the old install tree could not be removed; %s goes at the next start\n",
                 installed->leftover->c_str());
  call.app.restart();
  // Waiting forever means a successful install never replies; the co_return after it is reached
  // only if the process is not replaced.
  co_await wait_forever();
  co_return Json(nullptr);
}

CommandResult clear_pending_update(CommandCall& call) {
  auto downloaded = call.app.state<PendingUpdate>()->downloaded.lock();
  if (!downloaded) return poisoned();
  (*downloaded)->reset();
  return Json(nullptr);
}

}  // namespace pellum
