// The event commands on the headless layer: the same reading of their arguments as the GTK
// layer's (the GUI tests run the same table there), and what the layer records of an emission.
#include <gtest/gtest.h>

#include "desktop/event_commands.h"
#include "desktop/headless/headless_app.h"
#include "fixtures/event_command_cases.h"
#include "fixtures/headless_config.h"

namespace pellum::desktop {
namespace {

using headless::Answer;
using headless::HeadlessApp;
using test::EventCommandCase;

// Each instance runs one case from the shared event command table.
class EventCommandOnHeadless : public testing::TestWithParam<EventCommandCase> {};

TEST_P(EventCommandOnHeadless, IsAnsweredAsOnTheRealLayer) {
  const EventCommandCase& c = GetParam();
  // The capability handler allows every call, so a case tests only how the event layer reads
  // arguments, not permissions.
  Handlers handlers;
  handlers.capability = [](const std::string&, const Caller&) { return true; };
  HeadlessApp app(test::app_config(), handlers);
  ASSERT_TRUE(app.start());
  auto future = app.invoke("plugin:event|" + c.command, c.args);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer answer = future.get();
  // Success and failure are folded into one JSON shape, {"ok": value} or {"err": message}, so each
  // case states its answer as a single value.
  const Json got = answer.ok ? Json{{"ok", answer.value}} : Json{{"err", answer.error}};
  EXPECT_EQ(got, c.answer);

  auto emitted = app.emitted();
  // A case with an empty event expects nothing to be recorded as emitted.
  if (c.event.empty()) {
    EXPECT_TRUE(emitted.empty());
    return;
  }
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].target, c.target);
  EXPECT_EQ(emitted[0].event, c.event);
  // A case whose args have no payload expects a null payload.
  EXPECT_EQ(emitted[0].payload, c.args.value("payload", Json()));
}

INSTANTIATE_TEST_SUITE_P(Calls, EventCommandOnHeadless, testing::ValuesIn(test::event_command_cases()),
                         [](const auto& info) { return info.param.name; });

// Wrong types, nulls, the largest 64-bit handler, a nested label object, an array target and a
// payload nested 500 deep must all come back as a value or an error without throwing. This holds
// for the known names, the empty name and an upper-case name.
TEST(EventCommandReader, NeverThrowsWhateverTheArguments) {
  const std::vector<Json> odd{nullptr, true, 3, "text", Json::array(), Json::object(),
                              {{"event", nullptr}}, {{"event", Json::array({"e"})}},
                              {{"event", "e"}, {"handler", nullptr}}, {{"event", "e"}, {"handler", -1}},
                              {{"event", "e"}, {"handler", 18446744073709551615u}},
                              {{"event", "e"}, {"target", {{"label", {{"label", "x"}}}}}},
                              {{"event", "e"}, {"target", Json::array({"main"})}},
                              {{"event", "e"}, {"payload", test::nested(500)}}};
  for (const char* command : {"listen", "unlisten", "emit", "emit_to", "", "LISTEN"})
    for (const Json& args : odd) EXPECT_NO_THROW((void)read_event_call(command, args)) << command << " " << args;
}

TEST(EventCommandReader, ReadsTheValuesOfEachCommand) {
  // Extra keys are ignored, and a negative handler is kept as given.
  auto listen = read_event_call("listen", {{"event", "e"}, {"handler", -3}, {"extra", 1}});
  ASSERT_TRUE(listen && *listen);
  // The result nests three layers: an outer success check, an optional call, then a variant
  // holding one call kind.
  const auto* l = std::get_if<ListenCall>(&**listen);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->event, "e");
  EXPECT_EQ(l->handler, -3);

  auto unlisten = read_event_call("unlisten", {{"event", "e"}, {"eventId", 9}});
  ASSERT_TRUE(unlisten && *unlisten);
  EXPECT_EQ(std::get<UnlistenCall>(**unlisten).handler, 9);
  // Only a numeric eventId sets the handler. The numeric string "9" still reads as an unlisten
  // call, with no handler rather than an error.
  auto unlisten_text = read_event_call("unlisten", {{"event", "e"}, {"eventId", "9"}});
  ASSERT_TRUE(unlisten_text && *unlisten_text);
  EXPECT_EQ(std::get<UnlistenCall>(**unlisten_text).handler, std::nullopt);

  // A target given as an object with a label reads as that label's string.
  auto to = read_event_call("emit_to", {{"target", {{"label", "quick"}}}, {"event", "e"}, {"payload", {1, 2}}});
  ASSERT_TRUE(to && *to);
  const auto& t = std::get<EmitToCall>(**to);
  EXPECT_EQ(t.target, "quick");
  EXPECT_EQ(t.payload, Json::array({1, 2}));
}

}  // namespace
}  // namespace pellum::desktop
