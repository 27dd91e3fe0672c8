// The test HTTP server answers and misbehaves as its tests ask: routes by method and target (query
// ignored as a fallback), records what arrived, and can hang up or stay silent.
#include "fixtures/http_server.h"
#include "fixtures/loopback_fetch.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pellum::test {
namespace {

using namespace std::chrono_literals;

// Four routes share one server and each case goes over the same LoopbackConnection, so the final
// count also shows that one connection carried all six requests.
TEST(HttpServerFixture, RoutesByMethodAndTarget) {
  HttpServer server;
  server.route("GET", "/a", HttpResponse::json(R"({"route":"get a"})"));
  // A route whose target has a query wins only on an exact match: "/a?exact=1" gets 201, while
  // "/a?other=2" falls back to the query-less GET "/a" route.
  server.route("GET", "/a?exact=1", HttpResponse{.status = 201, .body = "exact"});
  server.route("POST", "/a", [](const HttpRequest& request) {
    return HttpResponse{.status = 202, .body = "posted " + request.body};
  });
  // A handler that throws becomes a 500 whose body is the exception's message, as the "boom" case
  // expects.
  server.route("GET", "/throws", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });

  struct Case {
    FetchRequest request;
    int status;
    std::string body;
  };
  // Cases that set no method reach the GET routes. PUT "/a" has no route for its method and gets
  // 404 "no route", although other methods are routed for that target.
  const Case cases[] = {
      {{.target = "/a"}, 200, R"({"route":"get a"})"},
      {{.target = "/a?exact=1"}, 201, "exact"},
      {{.target = "/a?other=2"}, 200, R"({"route":"get a"})"},
      {{.method = "POST", .target = "/a", .body = "x"}, 202, "posted x"},
      {{.method = "PUT", .target = "/a"}, 404, "no route"},
      {{.target = "/throws"}, 500, "boom"},
  };
  LoopbackConnection connection(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.target);
    auto reply = connection.send(c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // request_count counts every request that arrived, including the unrouted PUT and the throwing
  // one.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST(HttpServerFixture, RecordsHeadersUnderLowerCaseNames) {
  HttpServer server;
  server.route("POST", "/r", HttpResponse{});
  // The two header spellings differ only in case. The server stores them under one lower-case name
  // and joins the values with ", " in the order they were sent, so any spelling of the lookup
  // gives "one, two".
  fetch(server.port(), FetchRequest{.method = "POST", .target = "/r?q=1",
                                    .headers = {{"X-Thing", "one"}, {"x-thing", "two"}}, .body = "payload"});
  // The recording is awaited, with a 5 s limit, before requests() is read.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/r?q=1");
  EXPECT_EQ(request.body, "payload");
  EXPECT_EQ(request.header("X-THING"), "one, two");
  // An absent header gives nullopt, not an empty string.
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST(HttpServerFixture, HangsUpOrStaysSilentWhenAsked) {
  HttpServer server;
  server.route("GET", "/close", HttpResponse{.mode = HttpResponse::Mode::close_without_answer});
  server.route("GET", "/silent", HttpResponse{.mode = HttpResponse::Mode::never_answer});
  // The 50 ms delay still answers. It is fetched last, so it shows that the two misbehaving routes
  // before it left the server serving.
  server.route("GET", "/slow", HttpResponse{.body = "late", .delay = 50ms});

  // close_without_answer drops the connection with no response, so fetch throws. never_answer
  // keeps the connection open, so only the 200 ms limit given to this LoopbackConnection makes
  // send throw.
  EXPECT_THROW(fetch(server.port(), "/close"), std::exception);
  LoopbackConnection silent(server.port(), 200ms);
  EXPECT_THROW(silent.send(FetchRequest{.target = "/silent"}), std::exception);
  // Neither misbehaving connection holds up a later request.
  EXPECT_EQ(fetch(server.port(), "/slow").body, "late");
}

}  // namespace
}  // namespace pellum::test
