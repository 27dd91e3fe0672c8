// Everything the daemon learns from its environment: where to listen, what its mode endpoint
// reports, and the misbehaviour tests ask for. Read once at start and never changed afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace agentd {

struct Settings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8767;
  bool secret_given = false;  // the secret itself is never kept in here
  std::string backend_base_url;
  std::string log_dir;

  std::string mode = "managed";
  std::string flavor = "managed";
  std::string build_repo_root;
  unsigned mode_status = 200;
  std::optional<std::string> mode_body;  // replaces the JSON reply verbatim

  std::optional<std::chrono::milliseconds> crash_after;
  bool exit_at_once = false;
  std::chrono::milliseconds health_delay{0};
  bool health_no_marker = false;
  std::optional<std::filesystem::path> suggestions_file;
};

// The error text names the variable that could not be read.
std::expected<Settings, std::string> settings_from_environment();

}  // namespace agentd
