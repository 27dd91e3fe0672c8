// Pane addresses: what a user types becomes an http(s) URL that normalises to itself, or one of
// the three refusals, with the parser's own description after "Invalid address: ".
#include "browser_pane/pane_url.h"
#include "driver/fuzz_check.h"
#include "driver/url_descriptions.h"
#include "support/url.h"

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

bool is_refusal(std::string_view error) {
  if (error == "Empty address") return true;
  if (error.starts_with("Invalid address: ")) return fuzz::is_url_failure_description(error.substr(17));
  return error.starts_with("The ") && error.ends_with(": scheme is not allowed in the browser pane");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed = as_text(data, size);
  auto address = browser_pane::normalize_pane_url(typed);
  if (!address) {
    FUZZ_CHECK(is_refusal(address.error()), "\"" + std::string(typed) + "\": " + address.error());
    return 0;
  }
  const std::string& href = *address;
  FUZZ_CHECK(href.starts_with("http://") || href.starts_with("https://"), "\"" + std::string(typed) + "\" gave " + href);
  auto again = browser_pane::normalize_pane_url(href);
  FUZZ_CHECK(again && *again == href, "\"" + std::string(typed) + "\" gave " + href + ", which normalises to " +
                                          (again ? *again : again.error()));
  auto parsed = url::parse(href);
  FUZZ_CHECK(parsed && parsed->href() == href && parsed->has_host() && !parsed->host().empty(),
             "\"" + std::string(typed) + "\" gave " + href);
  return 0;
}
