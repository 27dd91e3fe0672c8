// Where the relay connects and what gateway the agent hears of.
#include <gtest/gtest.h>

#include "device_relay/relay_url.h"

namespace pellum::device_relay {
namespace {

// ORIGIN is passed in as the web origin of every row, and it is also the expected gateway in the
// rows where no backend base ends up being used.
constexpr const char* ORIGIN = "https://app.example.test";

// One table row: env is the raw relay environment value or absent, dev is the development flag,
// backend is the configured backend base, and the last two fields are the exact strings expected
// back.
struct BaseCase {
  const char* name;
  std::optional<std::string> env;
  bool dev;
  std::optional<std::string> backend;
  std::string relay_url;  // for the device identifier "dev-1"
  std::string gateway;
};

// Makes GoogleTest print only the row's name when a row fails, instead of the struct's raw bytes.
void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class RelayUrlTable : public ::testing::TestWithParam<BaseCase> {};

TEST_P(RelayUrlTable, ResolvesRelayAndGatewayUrls) {
  const BaseCase& c = GetParam();
  RelayInputs inputs{c.env, c.dev, c.backend, ORIGIN};
  EXPECT_EQ(relay_ws_url(relay_base_url(inputs), "dev-1"), c.relay_url);
  EXPECT_EQ(gateway_url(inputs), c.gateway);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUrlTable,
    ::testing::Values(
        BaseCase{"default_origin", std::nullopt, false, std::nullopt,
                 "wss://app.example.test/scheduler/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"backend_base", std::nullopt, false, "http://10.0.0.1:9000",
                 "ws://10.0.0.1:9000/scheduler/v1/devices/relay?device_id=dev-1", "http://10.0.0.1:9000"},
        BaseCase{"env_wins", "https://relay.test", true, "http://b.test",
                 "wss://relay.test/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_three_slashes", "https://relay.test///", false, std::nullopt,
                 "wss://relay.test/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_blank_ignored", "  \t", false, "https://b.test",
                 "wss://b.test/scheduler/v1/devices/relay?device_id=dev-1", "https://b.test"},
        BaseCase{"env_invalid_utf8_ignored", std::string("\xff\xfe"), false, std::nullopt,
                 "wss://app.example.test/scheduler/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_untrimmed", " https://relay.test", false, std::nullopt,
                 "wss:// https://relay.test/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_upper_case_scheme", "HTTPS://relay.test", false, std::nullopt,
                 "wss://HTTPS://relay.test/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_bare_host", "relay.test:7000", false, std::nullopt,
                 "wss://relay.test:7000/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"env_already_wss", "wss://relay.test", false, std::nullopt,
                 "wss://wss://relay.test/v1/devices/relay?device_id=dev-1", ORIGIN},
        BaseCase{"dev_ignores_backend", std::nullopt, true, "https://b.test",
                 "ws://127.0.0.1:8091/v1/devices/relay?device_id=dev-1", ORIGIN}),
    [](const auto& info) { return std::string(info.param.name); });

// True only with dev set and no env value; an env value naming the same local address still gives
// false.
TEST(RelayUrl, OnlyTheDevelopmentAddressNeedsAListenerOfOurOwn) {
  EXPECT_TRUE(uses_dev_relay({std::nullopt, true, std::nullopt, ORIGIN}));
  EXPECT_FALSE(uses_dev_relay({"http://127.0.0.1:8091", true, std::nullopt, ORIGIN}));
  EXPECT_FALSE(uses_dev_relay({std::nullopt, false, std::nullopt, ORIGIN}));
}

struct EncodingCase {
  std::string id;
  std::string encoded;
};

// Prints the expected encoding, with the word "empty" standing for the empty string.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << (c.encoded.empty() ? std::string("empty") : c.encoded); }

class DeviceIdEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The rows expect ASCII letters, digits and "-._~" to pass through and every other byte to become
// "%" plus two upper-case hex digits. For example, "/" becomes "%2F", the two bytes of é become
// "%C3%A9", and NUL becomes "%00".
TEST_P(DeviceIdEncoding, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_unreserved(GetParam().id), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdEncoding,
    ::testing::Values(EncodingCase{"0f8e2c1a-7b3d-4c5e-9f00-123456789abc", "0f8e2c1a-7b3d-4c5e-9f00-123456789abc"},
                      EncodingCase{"AZaz09-._~", "AZaz09-._~"}, EncodingCase{"a b/c", "a%20b%2Fc"},
                      EncodingCase{"?&=#+%", "%3F%26%3D%23%2B%25"}, EncodingCase{"\xc3\xa9", "%C3%A9"},
                      EncodingCase{std::string("\0\x7f", 2), "%00%7F"}, EncodingCase{"", ""}));

}  // namespace
}  // namespace pellum::device_relay
