#include <gtest/gtest.h>

#include <fstream>

#include "desktop/headless/headless_app.h"
#include "fixtures/files.h"
#include "fixtures/headless_config.h"
#include "fixtures/temp_home.h"
#include "shell/dispatcher.h"
#include "updates/channel_updater.h"
#include "updates/update_channel.h"
#include "updates/updater_config.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

using test::read_text;

// A temporary configuration home and the application on the headless layer, with the updater
// configured as a test says.
class UpdateChannelTest : public testing::Test {
 protected:
  void SetUp() override { configure({"https://app.example/updates/latest.json"}); }

  void configure(std::vector<std::string> endpoints, std::optional<Json> plugins = std::nullopt) {
    auto config = std::make_shared<UpdaterConfig>(embedded_updater_config());
    config->endpoints = endpoints;
    config->plugins = plugins.value_or(Json{{"updater", {{"endpoints", endpoints}}}});
    app_.manage(config);
  }
  fsys::path dir() const { return home_ / "config" / "app.vardin.desktop"; }
  fsys::path file() const { return dir() / "update_channel.txt"; }
  void write_file(const std::string& content) { test::write_text(file(), content); }
  desktop::headless::Answer call(const std::string& name, Json args = Json::object()) {
    return app_.invoke(name, std::move(args)).get();
  }
  std::vector<std::string> checked_endpoints() {
    auto updater = channel_updater(app_);
    EXPECT_TRUE(updater.has_value()) << updater.error();
    std::vector<std::string> out;
    if (updater)
      for (const auto& url : updater->endpoints()) out.push_back(url.href());
    return out;
  }

  test::TempHome home_{"channel", {{"XDG_CONFIG_HOME", "config"}}};
  desktop::headless::HeadlessApp app_{test::app_config(), test::command_handlers()};
};

TEST_F(UpdateChannelTest, WithoutFileTheChannelIsStableAndTheDirectoryIsCreated) {
  auto answer = call("get_update_channel");
  EXPECT_EQ(answer.value, Json("stable"));
  EXPECT_TRUE(fsys::is_directory(dir()));
  EXPECT_FALSE(fsys::exists(file()));
}

TEST_F(UpdateChannelTest, FileContentDecidesTheChannel) {
  struct Case {
    std::string content;
    std::string channel;
  };
  for (const auto& c : std::vector<Case>{
           {"beta", "beta"},
           {"beta\n", "beta"},
           {"  beta\r\n", "beta"},
           {"\u3000beta\u00a0", "beta"},  // Unicode spaces
           {"stable", "stable"},
           {"BETA", "stable"},
           {"Beta", "stable"},
           {"beta2", "stable"},
           {"beta beta", "stable"},
           {"", "stable"},
           {"beta\xff", "stable"},  // not UTF-8
       }) {
    write_file(c.content);
    EXPECT_EQ(call("get_update_channel").value, Json(c.channel)) << c.content;
  }
}

TEST_F(UpdateChannelTest, SettingWritesExactlyTheWordAndRefusesOtherValues) {
  auto set = call("set_update_channel", {{"channel", "beta"}});
  EXPECT_TRUE(set.ok) << set.error;
  EXPECT_EQ(read_text(file()), "beta");
  EXPECT_EQ(call("get_update_channel").value, Json("beta"));

  for (const std::string refused : {"Beta", " beta", "", "nightly"}) {
    auto answer = call("set_update_channel", {{"channel", refused}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "channel must be stable or beta") << refused;
    EXPECT_EQ(read_text(file()), "beta");
  }
  EXPECT_TRUE(call("set_update_channel", {{"channel", "stable"}}).ok);
  EXPECT_EQ(read_text(file()), "stable");
}

TEST_F(UpdateChannelTest, SettingWithoutAStringIsAnArgumentError) {
  auto answer = call("set_update_channel", {{"channel", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error.find("set_update_channel"), std::string::npos) << answer.error;
  EXPECT_FALSE(fsys::exists(file()));
}

TEST(ChannelEndpoint, ReplacesEveryStableManifestPath) {
  struct Case {
    std::string endpoint;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"https://a.example/updates/latest.json", "https://a.example/updates/beta/latest.json"},
           {"https://a.example/updates/latest.json?from=/updates/latest.json",
            "https://a.example/updates/beta/latest.json?from=/updates/beta/latest.json"},
           {"https://a.example/releases/latest.json", "https://a.example/releases/latest.json"},
           {"https://a.example/x/updates/latest.jsonp", "https://a.example/x/updates/beta/latest.jsonp"},
           {"", ""},
       })
    EXPECT_EQ(channel_endpoint(c.endpoint, "beta"), c.expected) << c.endpoint;
}

TEST_F(UpdateChannelTest, StableChecksTheConfiguredEndpointsInOrder) {
  configure({"https://a.example/updates/latest.json", "https://b.example/updates/latest.json"});
  EXPECT_EQ(checked_endpoints(), (std::vector<std::string>{"https://a.example/updates/latest.json",
                                                          "https://b.example/updates/latest.json"}));
}

TEST_F(UpdateChannelTest, BetaChecksOnlyTheFirstEndpointRewritten) {
  configure({"https://a.example/updates/latest.json", "https://b.example/updates/latest.json"});
  write_file("beta");
  EXPECT_EQ(checked_endpoints(), (std::vector<std::string>{"https://a.example/updates/beta/latest.json"}));
  configure({"https://a.example/feed.json", "https://b.example/updates/latest.json"});
  EXPECT_EQ(checked_endpoints(), (std::vector<std::string>{"https://a.example/feed.json"}));
}

TEST_F(UpdateChannelTest, BetaWithoutUsableEndpointFailsWhileStableIsUnaffected) {
  const std::vector<Json> unusable{
      Json::object(),
      {{"updater", "x"}},
      {{"updater", Json::object()}},
      {{"updater", {{"endpoints", "https://a.example/updates/latest.json"}}}},
      {{"updater", {{"endpoints", Json::array()}}}},
      {{"updater", {{"endpoints", {1, "https://a.example/updates/latest.json"}}}}},
  };
  for (const auto& plugins : unusable) {
    configure({"https://a.example/updates/latest.json"}, plugins);
    write_file("beta");
    auto updater = channel_updater(app_);
    ASSERT_FALSE(updater.has_value()) << plugins.dump();
    EXPECT_EQ(updater.error(), "no updater endpoint configured") << plugins.dump();
    write_file("stable");
    EXPECT_TRUE(channel_updater(app_).has_value()) << plugins.dump();
  }
}

TEST_F(UpdateChannelTest, RefusedEndpointsFailWithTheirOwnErrors) {
  write_file("beta");
  configure({"x"}, Json{{"updater", {{"endpoints", {"not a url"}}}}});
  auto unparsable = channel_updater(app_);
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error(), url::kRelativeWithoutBase);

  configure({"x"}, Json{{"updater", {{"endpoints", {"http://a.example/updates/latest.json"}}}}});
  auto insecure = channel_updater(app_);
  ASSERT_FALSE(insecure.has_value());
  EXPECT_NE(insecure.error().find("https"), std::string::npos) << insecure.error();

  write_file("stable");
  configure({});
  EXPECT_FALSE(channel_updater(app_).has_value());
}

}  // namespace
}  // namespace pellum
