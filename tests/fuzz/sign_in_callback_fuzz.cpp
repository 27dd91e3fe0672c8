// The sign-in callback: whatever bytes arrive, the fields read are UTF-8 and raw bytes read as
// their decoded text does (an ill-formed sequence is never taken for white space); and values
// the landing page sends form-encoded in the callback's query come back exactly.
#include "driver/fuzz_check.h"
#include "managed_auth/sign_in_callback.h"
#include "support/form_urlencoded.h"
#include "support/text.h"

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

void check_utf8(const CallbackFields& fields) {
  FUZZ_CHECK(text::is_valid_utf8(fields.session_token) && text::is_valid_utf8(fields.email) &&
                 (!fields.state || text::is_valid_utf8(*fields.state)),
             "a field that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = as_text(data, size);
  const CallbackFields raw = parse_callback(bytes);
  check_utf8(raw);
  const std::string decoded = text::lossy_utf8(bytes);
  // The same words, so the same target once its bytes are decoded too.
  FUZZ_CHECK(text::lossy_utf8(request_target(bytes)) == request_target(decoded),
             "raw bytes give the target \"" + request_target(bytes) + "\", their text \"" + request_target(decoded) + "\"");
  const CallbackFields from_text = parse_callback(decoded);
  FUZZ_CHECK(raw.session_token == from_text.session_token && raw.email == from_text.email && raw.state == from_text.state,
             "raw bytes and their text read differently");

  // The input split in three at NUL bytes: token, email, state, sent as the landing page does.
  std::string_view rest = bytes;
  auto take = [&rest] {
    const std::size_t end = rest.find('\0');
    std::string part(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
  };
  const std::string token = take(), email = take(), state = take();
  const std::string request = "GET /callback?" +
                              url::form_urlencoded_serialize({{"session_token", token}, {"email", email}, {"state", state}}) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const CallbackFields sent = parse_callback(request);
  check_utf8(sent);
  FUZZ_CHECK(sent.session_token == text::lossy_utf8(token) && sent.email == text::lossy_utf8(email) &&
                 sent.state == text::lossy_utf8(state),
             "the fields sent in " + request + " read back differently");
  return 0;
}
