/*
 * Implements the release check, the package download and the install. check tries each endpoint in
 * order, with placeholders filled in, tight limits and the scheme rule applied to every hop. The
 * first usable answer ends the search: a 204, a manifest with nothing newer, or an update.
 * Otherwise the last failure is returned. download streams the package into a uniquely named file,
 * reopens it read-only and verifies its minisign signature against the configured key before
 * handing out the open file. UpdaterBuilder checks endpoints when it is built and keeps the first
 * refusal until build.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include "support/fs.h"
#include "support/http_async.h"
#include "support/loopback.h"
#include "support/uuid.h"
#include "updates/minisign.h"
#include "updates/package_install.h"
#include "updates/semver.h"
#include "support/json_record.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fsys = std::filesystem;

// The manifest is small: a slow or endless answer fails the check instead of holding it.
constexpr auto MANIFEST_CONNECT_TIMEOUT = 10s;
constexpr auto MANIFEST_TIMEOUT = 30s;
// This caps the manifest body at 1 MiB.
constexpr size_t MANIFEST_MAX_BYTES = 1024 * 1024;
// Release hosts and content networks redirect; a chain longer than this is not a release host.
constexpr long MAX_REDIRECTS = 5;

std::expected<void, std::string> allowed_transport(const url::Url& url, const UpdaterConfig& config) {
  // The insecure flag admits every scheme, not only http.
  if (url.scheme() == "https" || config.dangerous_insecure_transport) return {};
  return std::unexpected("the updater only uses https endpoints: " + url.href());
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value containing the placeholder is not
  // expanded again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The endpoint with its placeholders filled in, written plainly or as the URL parser escaped them.
std::string endpoint_for(const url::Url& endpoint, const UpdaterConfig& config) {
  // The target is split at its first '-': "linux-x86_64" gives target "linux" and arch "x86_64".
  // Without a dash, the whole string is the target and arch is empty.
  std::string target = config.target.substr(0, config.target.find('-'));
  std::string arch = config.target.find('-') == std::string::npos ? "" : config.target.substr(config.target.find('-') + 1);
  std::string href = endpoint.href();
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"current_version", config.current_version},
                             {"target", target}, {"arch", arch}}) {
    replace_all(href, "{{" + std::string(name) + "}}", value);
    // The URL parser may have percent-encoded the braces, so the encoded spelling of each
    // placeholder is replaced too.
    replace_all(href, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return href;
}

std::optional<std::string> string_at(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and a non-string value both yield none, so callers treat a wrongly typed field
  // as absent.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Every address the manifest request goes to, the first and each redirect, passes the endpoint rule.
std::function<std::optional<std::string>(const std::string&)> endpoint_hop_check(const UpdaterConfig& config) {
  // Only the flag is captured, by value, so the check holds no reference to the config.
  return [insecure = config.dangerous_insecure_transport](const std::string& hop) -> std::optional<std::string> {
    auto parsed = url::parse(hop);
    // A hop that does not parse is refused with the parser's message.
    if (!parsed) return parsed.error();
    if (parsed->scheme() == "https" || insecure) return std::nullopt;
    return "the updater only uses https endpoints, not " + parsed->scheme() + ": " + parsed->href();
  };
}

std::string status_text(const http::Response& response) {
  return std::to_string(response.status) + (response.reason.empty() ? "" : " " + response.reason);
}

}  // namespace

std::optional<std::string> package_address_error(const url::Url& address) {
  if (address.scheme() == "https") return std::nullopt;
  // Plain http reaches only this machine (the tests' release servers), where nobody can listen in.
  if (address.scheme() == "http" && is_loopback_address(address)) return std::nullopt;
  return "packages are fetched over https only, not " + address.scheme() + ": " + address.href();
}

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view target,
                                                                std::string_view current_version) {
  auto invalid = [](std::string why) { return std::unexpected("invalid release manifest: " + std::move(why)); };
  auto parsed = json_record::parse(body);
  if (!parsed || !parsed->is_object()) return invalid("not a JSON object");
  const json& manifest = *parsed;
  auto version_text = string_at(manifest, "version");
  if (!version_text) return invalid("no version");
  auto version = semver::parse(*version_text);
  if (!version) return invalid(version.error());
  auto current = semver::parse(current_version);
  // A bad current version is reported without the manifest prefix, because the fault lies with the
  // running shell's configuration, not the manifest.
  if (!current) return std::unexpected(current.error());
  // An equal or older release yields none. For example, manifest "1.2.0" against current
  // "1.2.0-beta.1" ranks greater, so it is offered.
  if (semver::compare(*version, *current) <= 0) return std::optional<Update>{};

  Update update;
  // The version is kept as written, build metadata included, rather than re-rendered.
  update.version = *version_text;
  update.notes = string_at(manifest, "notes");
  update.pub_date = string_at(manifest, "pub_date");
  const json* entry = &manifest;
  // Without "platforms", the top-level url and signature serve every target. With it, the target's
  // own object is required.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    auto it = platforms->is_object() ? platforms->find(target) : platforms->end();
    // A "platforms" value that is not an object, or that lacks this target, fails instead of
    // falling back to the top-level fields.
    if (!platforms->is_object() || it == platforms->end() || !it->is_object())
      return invalid("no entry for platform " + std::string(target));
    entry = &*it;
  }
  auto url = string_at(*entry, "url");
  auto signature = string_at(*entry, "signature");
  if (!url || !signature) return invalid("no package url and signature for platform " + std::string(target));
  update.url = *url;
  update.signature = *signature;
  return update;
}

// This stops at the first bad endpoint, leaving the earlier ones in endpoints_ and the refusal in
// error_.
UpdaterBuilder::UpdaterBuilder(std::shared_ptr<const UpdaterConfig> config) : config_(std::move(config)) {
  for (const auto& text : config_->endpoints) {
    auto parsed = url::parse(text);
    if (!parsed) {
      error_ = parsed.error();
      return;
    }
    if (auto ok = allowed_transport(*parsed, *config_); !ok) {
      error_ = ok.error();
      return;
    }
    endpoints_.push_back(std::move(*parsed));
  }
}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<url::Url> urls) {
  for (const auto& url : urls)
    if (auto ok = allowed_transport(url, *config_); !ok) return ok;
  endpoints_ = std::move(urls);
  // A valid replacement list clears a refusal from the configured endpoints. A refused list leaves
  // both the old list and any error unchanged.
  error_.reset();
  return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (error_) return std::unexpected(*error_);
  // For example, a config with no endpoints and no replacement list fails here.
  if (endpoints_.empty()) return std::unexpected(std::string("the updater has no endpoint configured"));
  return Updater(config_, endpoints_);
}

Task<std::expected<std::optional<Update>, std::string>> Updater::check() const {
  http::Client client;
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    // The placeholders are filled on each call from the config's current version and target.
    http::Request request{.url = endpoint_for(endpoint, *config_), .headers = {{"Accept", "application/json"}}};
    request.timeout = MANIFEST_TIMEOUT;
    request.connect_timeout = MANIFEST_CONNECT_TIMEOUT;
    request.max_body = MANIFEST_MAX_BYTES;
    request.max_redirects = MAX_REDIRECTS;
    request.redirect_check = endpoint_hop_check(*config_);
    request.ca_file = config_->extra_ca_file;
    auto response = co_await http::fetch(client, std::move(request));
    if (!response) {
      last_error = "update check failed: " + response.error();
      continue;
    }
    // A 204 ends the search with no update; the remaining endpoints are not asked.
    if (response->status == 204) co_return std::optional<Update>{};
    if (response->status < 200 || response->status > 299) {
      last_error = "update check failed: the release endpoint answered " + status_text(*response);
      continue;
    }
    auto update = read_manifest(response->body, config_->target, config_->current_version);
    if (update) co_return update;
    // An invalid manifest is recorded, and the next endpoint is tried.
    last_error = update.error();
  }
  // Only the last endpoint's failure is reported; earlier ones are overwritten.
  co_return std::unexpected(last_error);
}

Task<std::expected<PackageFile, std::string>> Updater::download(const Update& update, const fsys::path& dir) const {
  auto failed = [](std::string why) { return std::unexpected("download failed: " + std::move(why)); };
  auto address = url::parse(update.url);
  if (!address) co_return failed(address.error());
  if (auto refused = package_address_error(*address)) co_return failed(*refused);
  // An existing directory is reused and its mode is left as it is.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    co_return failed("cannot create " + dir.string() + ": " + fs::os_error_text(errno));

  // The package goes straight to a file of its own, so memory stays flat whatever its size.
  const fsys::path path = dir / ("package-" + uuid::v4().simple() + ".tar.gz");
  const PackageLimits& limits = config_->package_limits;
  http::Request request{.url = address->href(), .headers = {{"Accept", "application/octet-stream"}}};
  request.connect_timeout = limits.connect_timeout;
  request.low_speed = http::Request::LowSpeed{limits.low_speed_bytes_per_second, limits.low_speed_period};
  request.max_body = limits.max_bytes;
  request.max_redirects = MAX_REDIRECTS;
  request.redirect_check = [](const std::string& hop) -> std::optional<std::string> {
    auto parsed = url::parse(hop);
    if (!parsed) return parsed.error();
    return package_address_error(*parsed);
  };
  request.body_file = path;
  request.ca_file = config_->extra_ca_file;
  http::Client client;
  auto response = co_await http::fetch(client, std::move(request));
  if (!response) co_return failed(response.error());
  if (response->status < 200 || response->status > 299) {
    ::unlink(path.c_str());
    co_return failed("the server answered " + status_text(*response));
  }
  // O_NOFOLLOW makes the open fail if the path's last component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    ::unlink(path.c_str());
    co_return failed("cannot open the package: " + fs::os_error_text(error));
  }
  // From here on, every early return drops the package, which removes its file.
  PackageFile package(path, fd);  // removed unless it is handed on below

  auto refused = [](std::string why) { return std::unexpected("signature verification failed: " + std::move(why)); };
  // The public key and the signature are both Base64 of minisign files; each is decoded, and the
  // key parsed, on every download.
  auto key_file = minisign::base64_decode(config_->pubkey);
  if (!key_file) co_return refused("the configured public key is not Base64");
  auto key = minisign::parse_public_key(*key_file);
  if (!key) co_return refused(key.error());
  auto signature_file = minisign::base64_decode(update.signature);
  if (!signature_file) co_return refused("the release signature is not Base64");
  // Verification reads through the open descriptor, so the bytes checked are those of the same
  // file that install later reads through package.fd().
  if (auto ok = minisign::verify_file(package.fd(), *signature_file, *key); !ok) co_return refused(ok.error());
  co_return package;
}

std::expected<Installed, std::string> Updater::install(const PackageFile& package) const {
  // install_location is an optional callable in the config, and its absence fails the install.
  if (!config_->install_location) return std::unexpected(std::string("install failed: no install location"));
  auto location = config_->install_location();
  if (!location) return std::unexpected("install failed: " + location.error());
  // install_package reads the package from its start, so the file position left by verification
  // does not matter.
  return install_package(package.fd(), *location);
}

}  // namespace pellum
