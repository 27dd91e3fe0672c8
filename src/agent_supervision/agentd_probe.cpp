#include "agent_supervision/agentd_probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "agent_supervision/supervision_timing.h"
#include "core/shell_state.h"
#include "support/http_async.h"
#include "support/port_owner.h"
#include "support/text.h"
#include "support/json_record.h"

namespace pellum {
namespace {

using nlohmann::json;

http::Request agent_get(std::string url, std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.max_body = AGENTD_REPLY_MAX_BODY;
  return request;
}

Task<http::Result> send(http::Request request) {
  http::Client client;
  co_return co_await http::fetch(client, std::move(request));
}

// Another user's server on the agent's port would be handed the secret and trusted on the mode,
// so its body is not even read.
bool agent_port_is_ours() { return listening_socket_owned_by_me(agentd_port()); }

std::optional<json> parse_json(std::string_view body) {
  auto value = json_record::parse(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string string_or(const json& object, const char* key, std::string fallback) {
  if (auto it = object.find(key); it != object.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

Task<std::optional<std::string>> mode_reply_body() {
  if (!agent_port_is_ours()) co_return std::nullopt;
  auto reply = co_await send(agent_get(agentd_base_url() + "/v1/agentd/mode", supervision_timing().mode_timeout));
  if (!reply) co_return std::nullopt;
  co_return std::move(reply->body);
}

}  // namespace

std::uint16_t agentd_port() {
  static const std::uint16_t port = [] {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(AGENTD_PORT.data(), AGENTD_PORT.data() + AGENTD_PORT.size(), value);
    if (ec != std::errc{} || end != AGENTD_PORT.data() + AGENTD_PORT.size())
      throw std::logic_error("AGENTD_PORT must be a port number");
    return value;
  }();
  return port;
}

bool is_healthy_reply(int status, std::string_view body) {
  return status >= 200 && status <= 299 && text::lossy_utf8(body).contains("vardin-agentd");
}

bool managed_from_mode_reply(std::string_view body) {
  auto value = parse_json(body);
  if (!value || !value->is_object()) return true;
  auto mode = value->find("mode");
  return !(mode != value->end() && mode->is_string() && *mode == "byok");
}

AgentdFlavor flavor_from_mode_reply(std::string_view body) {
  AgentdFlavor flavor;
  auto value = parse_json(body);
  if (!value || !value->is_object()) return flavor;
  flavor.flavor = string_or(*value, "flavor", flavor.flavor);
  flavor.build_repo_root = string_or(*value, "build_repo_root", "");
  return flavor;
}

Task<bool> probe_port(std::uint16_t port) {
  auto request = agent_get("http://127.0.0.1:" + std::to_string(port) + "/health", PROBE_TIMEOUT);
  // Only the status counts: the first byte of a body ends the exchange, and the status stays.
  request.max_body = 0;
  request.keep_status_on_body_error = true;
  auto reply = co_await send(std::move(request));
  co_return reply && reply->status >= 200 && reply->status <= 299;
}

Task<bool> wait_agentd_healthy(int seconds) {
  const std::uint64_t generation = supervision_generation();
  const SupervisionTiming timing = supervision_timing();
  const std::string url = agentd_base_url() + "/health";
  // The wait ends at whichever comes first: its attempts or its seconds. Attempts that each hang
  // until their own time-out would otherwise stretch 45 s into a quarter of an hour.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (long attempt = 0; attempt < static_cast<long>(seconds) * 10; ++attempt) {
    if (retired(generation)) co_return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Asked only of our own listener, and the owner looked at again after the answer: the port
    // may have changed hands while it came.
    if (agent_port_is_ours()) {
      auto reply = co_await send(agent_get(url, std::min(timing.health_attempt_timeout, left)));
      if (reply && is_healthy_reply(reply->status, reply->body) && agent_port_is_ours()) co_return true;
    }
    co_await runtime::sleep(timing.attempt_spacing);
  }
  co_return false;
}

Task<bool> query_agentd_mode() {
  auto body = co_await mode_reply_body();
  co_return !body || managed_from_mode_reply(*body);
}

Task<AgentdFlavor> query_agentd_flavor() {
  auto body = co_await mode_reply_body();
  if (!body) co_return AgentdFlavor{};
  co_return flavor_from_mode_reply(*body);
}

}  // namespace pellum
