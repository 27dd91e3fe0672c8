// Relay frames: whatever text arrives, a frame is read as the session reads it (a JSON object
// with a string `type` through the depth-limited reader, anything else ignored); nothing deeper
// than outside input may nest is read; a `tool_execute` frame gives the agent exactly
// the five keys, copied unchanged; the `tool_result` frame built from any result is JSON that
// reads back with its type, request id and the result's keys.
#include "device_relay/tool_call.h"
#include "driver/fuzz_check.h"
#include "driver/json_shape.h"
#include "support/json_record.h"
#include "support/text.h"

#include <array>

using namespace pellum;
using pellum::fuzz::as_text;
using nlohmann::json;

namespace {

constexpr std::array<const char*, 5> kRequestKeys = {"arguments", "call_id", "cwd", "name", "session_id"};

void check_request(const json& frame, const json& request) {
  FUZZ_CHECK(request.is_object() && request.size() == kRequestKeys.size(), "request " + text::to_json(request));
  for (const char* key : kRequestKeys) {
    FUZZ_CHECK(request.contains(key), std::string("no ") + key);
    if (frame.contains(key)) FUZZ_CHECK(request[key] == frame[key], std::string(key) + " was not copied unchanged");
  }
}

void check_result_frame(const json& result, const std::string& request_id) {
  const std::string text = device_relay::tool_result_text(result, request_id);
  const json back = json::parse(text, nullptr, false);
  FUZZ_CHECK(!back.is_discarded() && back.is_object(), "tool_result text " + text);
  FUZZ_CHECK(back["type"] == "tool_result", text);
  FUZZ_CHECK(back["request_id"] == request_id, text);
  FUZZ_CHECK(back.size() == 7, text);
  if (result.is_object() && result.contains("call_id")) FUZZ_CHECK(back["call_id"] == result["call_id"], text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  const auto parsed = json_record::parse(text);
  if (!parsed) return 0;
  FUZZ_CHECK(fuzz::json_shape(text).depth <= fuzz::kMaxJsonDepth, "a frame nested deeper than allowed was read");
  if (!parsed->is_object()) return 0;
  const json& frame = *parsed;
  const auto type = frame.find("type");
  if (type == frame.end() || !type->is_string() || *type != "tool_execute") return 0;

  const json request = device_relay::tool_call_request(frame);
  check_request(frame, request);
  const std::string request_id = device_relay::request_id_of(frame);
  if (frame.contains("request_id") && frame["request_id"].is_string())
    FUZZ_CHECK(request_id == frame["request_id"].get<std::string>(), "request id");
  else
    FUZZ_CHECK(request_id.empty(), "a request id from a frame without a string one");

  // The agent's answer is any JSON; the frame itself stands in for one here.
  check_result_frame(frame, request_id);
  check_result_frame(request, request_id);
  return 0;
}
