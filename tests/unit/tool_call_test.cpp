// What the agent is sent for a tool_execute frame, and the tool_result frame made from its answer.
#include <gtest/gtest.h>

#include "device_relay/tool_call.h"

namespace pellum::device_relay {
namespace {

using nlohmann::json;

struct RequestCase {
  const char* name;
  const char* frame;
  const char* posted;
};

class ToolCallRequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ToolCallRequestTable, CopiesFiveKeysWithDefaults) {
  EXPECT_EQ(tool_call_request(json::parse(GetParam().frame)).dump(), GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCallRequestTable,
    ::testing::Values(
        RequestCase{"full",
                    R"({"type":"tool_execute","request_id":"r","call_id":"c","name":"echo","arguments":{"b":1,"a":2},"session_id":"s","cwd":"/w","extra":1})",
                    R"({"arguments":{"a":2,"b":1},"call_id":"c","cwd":"/w","name":"echo","session_id":"s"})"},
        RequestCase{"absent", R"({"type":"tool_execute"})",
                    R"({"arguments":{},"call_id":"","cwd":"","name":"","session_id":""})"},
        RequestCase{"nulls_and_numbers", R"({"arguments":null,"call_id":7,"cwd":[1],"name":null,"session_id":{"x":true}})",
                    R"({"arguments":null,"call_id":7,"cwd":[1],"name":null,"session_id":{"x":true}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolCallRequestId, IsTheStringOrEmpty) {
  EXPECT_EQ(request_id_of(json::parse(R"({"request_id":"r-1"})")), "r-1");
  EXPECT_EQ(request_id_of(json::parse(R"({"request_id":7})")), "");
  EXPECT_EQ(request_id_of(json::parse(R"({"request_id":null})")), "");
  EXPECT_EQ(request_id_of(json::parse(R"({})")), "");
}

http::Result answer(int status, std::string body) {
  http::Response response;
  response.status = status;
  response.reason = std::string(http::reason_phrase(status));
  response.body = std::move(body);
  return response;
}

// An answer whose status arrived but whose body could not be read whole.
http::Result cut(int status, std::string why) {
  auto response = answer(status, "");
  response->body_error = std::move(why);
  return response;
}

struct ResultCase {
  const char* name;
  http::Result response;
  const char* frame;
};

class ToolResultTable : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ToolResultTable, WritesSevenKeysInAscendingOrder) {
  json request = json::parse(R"({"arguments":{},"call_id":"c-1","cwd":"","name":"echo","session_id":""})");
  EXPECT_EQ(tool_result_text(result_from_response(request, GetParam().response), "r-1"), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolResultTable,
    ::testing::Values(
        ResultCase{"agent_down", std::unexpected(std::string("connection refused")),
                   R"({"call_id":"c-1","content":"agentd error: connection refused","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"status_500", answer(500, "{}"),
                   R"({"call_id":"c-1","content":"agentd HTTP 500 Internal Server Error","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"status_404", answer(404, ""),
                   R"({"call_id":"c-1","content":"agentd HTTP 404 Not Found","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"status_without_phrase", answer(599, ""),
                   R"({"call_id":"c-1","content":"agentd HTTP 599 <unknown status code>","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"not_json", answer(200, "hello"),
                   R"({"call_id":"c-1","content":"invalid agentd response","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"trailing_text", answer(200, R"({"content":"x"} y)"),
                   R"({"call_id":"c-1","content":"invalid agentd response","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"cut_2xx", cut(200, "transfer closed with 10 bytes remaining to read"),
                   R"({"call_id":"c-1","content":"invalid agentd response","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"cut_500", cut(500, "transfer closed with 10 bytes remaining to read"),
                   R"({"call_id":"c-1","content":"agentd HTTP 500 Internal Server Error","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"body_over_the_cap", cut(200, "response body larger than 15728640 bytes"),
                   R"({"call_id":"c-1","content":"invalid agentd response","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"nested_too_deep", answer(200, std::string(600, '[') + std::string(600, ']')),
                   R"({"call_id":"c-1","content":"invalid agentd response","is_error":true,"metadata":{},"name":"echo","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"only_content", answer(200, R"({"content":"hi"})"),
                   R"({"call_id":"","content":"hi","is_error":false,"metadata":{},"name":"","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"array", answer(200, "[1,2]"),
                   R"({"call_id":"","content":"","is_error":false,"metadata":{},"name":"","request_id":"r-1","type":"tool_result"})"},
        ResultCase{"agent_values_kept", answer(201, R"({"call_id":5,"name":"n","content":{"k":1},"is_error":true,"metadata":{"m":[1]},"type":"x","request_id":"forged","other":1})"),
                   R"({"call_id":5,"content":{"k":1},"is_error":true,"metadata":{"m":[1]},"name":"n","request_id":"r-1","type":"tool_result"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellum::device_relay
