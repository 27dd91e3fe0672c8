#include "support/port_owner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace pellum {
namespace {

// Compared exactly, as text, with the state field at index 3 of a row.
constexpr std::string_view LISTEN_STATE = "0A";

// Addresses as the kernel prints them: the 32-bit words in host (little-endian) order.
constexpr std::array<std::string_view, 4> LOOPBACK_REACHABLE = {
    "0100007F",                          // 127.0.0.1
    "00000000",                          // 0.0.0.0
    "00000000000000000000000000000000",  // ::
    "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
};

// Splits on runs of spaces and tabs and drops empty pieces, so column padding and the leading
// indent give no empty fields: "  0: 0100007F:1F90" yields "0:" and "0100007F:1F90". The views
// point into `line`, so `line` must outlive them.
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

// Case-insensitive comparison of equal-length hex text, so a table printed in either case matches
// the upper-case forms built here.
bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// An address as the kernel prints it: each 32-bit word of the address bytes in host order.
std::string table_address(const unsigned char* bytes, size_t length) {
  // Each group of four bytes is read as a native uint32_t and printed as eight upper-case hex
  // digits: on a little-endian host the bytes 127,0,0,1 give "0100007F". `length` is 4 or 16 here.
  std::string out;
  for (size_t at = 0; at < length; at += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + at, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    out += hex;
  }
  return out;
}

// "ADDRESS:PORT" of an IPv4 end in the IPv4 table's form and in the IPv6 table's mapped form.
std::array<std::string, 2> table_ends(const sockaddr_in& end) {
  char port[6];
  // The port is printed in host order as four hex digits, as the tables print it: 8080 gives
  // "1F90".
  std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(ntohs(end.sin_port)));
  const auto* v4 = reinterpret_cast<const unsigned char*>(&end.sin_addr.s_addr);
  // The ::ffff:a.b.c.d form: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes copied after
  // them.
  unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::memcpy(mapped + 12, v4, 4);
  return {table_address(v4, 4) + ":" + port, table_address(mapped, 16) + ":" + port};
}

bool reaches_loopback(std::string_view local, std::uint16_t port) {
  // The field is "ADDRESS:PORT". The hex port must use up all of the text after the colon and
  // equal `port`: "0100007F:1F90" matches 8080.
  size_t colon = local.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned parsed = 0;
  std::string_view hex_port = local.substr(colon + 1);
  auto [end, ec] = std::from_chars(hex_port.data(), hex_port.data() + hex_port.size(), parsed, 16);
  if (ec != std::errc{} || end != hex_port.data() + hex_port.size() || parsed != port) return false;
  // Only the listed addresses count; a listener bound to any other address is skipped.
  std::string_view address = local.substr(0, colon);
  for (auto candidate : LOOPBACK_REACHABLE)
    if (same_hex(address, candidate)) return true;
  return false;
}

std::string read_table(const char* path) {
  // A missing or unreadable file gives an empty string and so no rows.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of every row after the header line:
// sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
std::vector<std::vector<std::string_view>> table_rows(std::string_view table) {
  std::vector<std::vector<std::string_view>> rows;
  // Starts after the first newline, so the header line is skipped. A table without a newline gives
  // no rows, and a trailing newline adds no empty row because the loop needs pos + 1 < size.
  size_t pos = table.find('\n');
  while (pos != std::string_view::npos && pos + 1 < table.size()) {
    size_t start = pos + 1;
    pos = table.find('\n', start);
    rows.push_back(fields(table.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start)));
  }
  return rows;
}

std::optional<uid_t> uid_field(std::string_view field) {
  uid_t uid = 0;
  // The uid column is decimal; trailing or non-digit text gives none, and callers then drop the
  // row.
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), uid);
  if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return uid;
}

}  // namespace

std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port) {
  std::vector<uid_t> uids;
  for (const auto& f : table_rows(table)) {
    // Fewer than eight fields cannot reach the uid column. Duplicate uids are kept, one for each
    // matching row.
    if (f.size() < 8 || f[3] != LISTEN_STATE || !reaches_loopback(f[1], port)) continue;
    if (auto uid = uid_field(f[7])) uids.push_back(*uid);
  }
  return uids;
}

std::vector<uid_t> loopback_listener_uids(std::uint16_t port) {
  std::vector<uid_t> uids = loopback_listener_uids(read_table("/proc/net/tcp"), port);
  std::vector<uid_t> v6 = loopback_listener_uids(read_table("/proc/net/tcp6"), port);
  // Listeners from both tables are joined, so a socket on either stack counts.
  uids.insert(uids.end(), v6.begin(), v6.end());
  return uids;
}

bool listening_socket_owned_by_me(std::uint16_t port) {
  const std::vector<uid_t> uids = loopback_listener_uids(port);
  // No listener at all gives false, so a port nobody answers on is not taken as ours; one foreign
  // uid among ours also gives false.
  if (uids.empty()) return false;
  const uid_t me = ::geteuid();
  for (uid_t uid : uids)
    if (uid != me) return false;
  return true;
}

std::optional<uid_t> connection_peer_uid(std::string_view table, const sockaddr_in& own, const sockaddr_in& peer) {
  const auto peer_forms = table_ends(peer);
  const auto own_forms = table_ends(own);
  for (const auto& f : table_rows(table)) {
    // Ten fields are needed to reach the inode column at index 9.
    if (f.size() < 10 || f[9] == "0") continue;
    for (size_t form = 0; form < 2; ++form)
      if (same_hex(f[1], peer_forms[form]) && same_hex(f[2], own_forms[form])) return uid_field(f[7]);
  }
  return std::nullopt;
}

std::optional<uid_t> connection_peer_uid(int connected_socket) {
  // A failure of getsockname or getpeername, or a non-IPv4 end, gives none before any table is
  // read.
  sockaddr_in own{}, peer{};
  socklen_t own_length = sizeof own, peer_length = sizeof peer;
  if (::getsockname(connected_socket, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
      ::getpeername(connected_socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      own.sin_family != AF_INET || peer.sin_family != AF_INET)
    return std::nullopt;
  // tcp6 is searched only when tcp has no matching row.
  if (auto uid = connection_peer_uid(read_table("/proc/net/tcp"), own, peer)) return uid;
  return connection_peer_uid(read_table("/proc/net/tcp6"), own, peer);
}

}  // namespace pellum
