#include "support/port_owner.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <utility>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace pellum {
namespace {

constexpr std::string_view LISTEN_STATE = "0A";

// Addresses as the kernel prints them: the 32-bit words in host (little-endian) order.
constexpr std::array<std::string_view, 4> LOOPBACK_REACHABLE = {
    "0100007F",                          // 127.0.0.1
    "00000000",                          // 0.0.0.0
    "00000000000000000000000000000000",  // ::
    "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
};

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool reaches_loopback(std::string_view local, std::uint16_t port) {
  size_t colon = local.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned parsed = 0;
  std::string_view hex_port = local.substr(colon + 1);
  auto [end, ec] = std::from_chars(hex_port.data(), hex_port.data() + hex_port.size(), parsed, 16);
  if (ec != std::errc{} || end != hex_port.data() + hex_port.size() || parsed != port) return false;
  std::string_view address = local.substr(0, colon);
  for (auto candidate : LOOPBACK_REACHABLE) {
    if (address.size() != candidate.size()) continue;
    bool same = true;
    for (size_t k = 0; k < address.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(address[k])) == candidate[k];
    if (same) return true;
  }
  return false;
}

std::string read_table(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port) {
  std::vector<uid_t> uids;
  size_t pos = 0;
  bool header = true;
  while (pos < table.size()) {
    size_t eol = table.find('\n', pos);
    if (eol == std::string_view::npos) eol = table.size();
    std::string_view line = table.substr(pos, eol - pos);
    pos = eol + 1;
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    auto f = fields(line);
    if (f.size() < 8 || f[3] != LISTEN_STATE || !reaches_loopback(f[1], port)) continue;
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (ec == std::errc{} && end == f[7].data() + f[7].size()) uids.push_back(uid);
  }
  return uids;
}

std::vector<uid_t> loopback_listener_uids(std::uint16_t port) {
  std::vector<uid_t> uids = loopback_listener_uids(read_table("/proc/net/tcp"), port);
  std::vector<uid_t> v6 = loopback_listener_uids(read_table("/proc/net/tcp6"), port);
  uids.insert(uids.end(), v6.begin(), v6.end());
  return uids;
}

bool listening_socket_owned_by_me(std::uint16_t port) {
  const std::vector<uid_t> uids = loopback_listener_uids(port);
  if (uids.empty()) return false;
  const uid_t me = ::geteuid();
  for (uid_t uid : uids)
    if (uid != me) return false;
  return true;
}

}  // namespace pellum
