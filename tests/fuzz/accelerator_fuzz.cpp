// Shortcut text: a parse names a key of the key table by its own spelling, and writing the
// parse back out reads as the same shortcut; a refusal is one of the parser's sentences.
#include "driver/fuzz_check.h"
#include "desktop/accelerator.h"

#include <algorithm>

using namespace pellum;
using namespace pellum::desktop;
using pellum::fuzz::as_text;

namespace {

std::string written(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.has(Modifier::Alt)) out += "Alt+";
  if (accelerator.has(Modifier::Control)) out += "Ctrl+";
  if (accelerator.has(Modifier::Shift)) out += "Shift+";
  if (accelerator.has(Modifier::Command)) out += "Super+";
  return out + accelerator.key;
}

bool is_refusal(std::string_view error) {
  return error.starts_with("shortcut \"") || error.starts_with("unknown key \"") ||
         error.starts_with("unknown modifier \"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  auto parsed = parse_accelerator(text);
  if (!parsed) {
    FUZZ_CHECK(is_refusal(parsed.error()), "\"" + std::string(text) + "\": " + parsed.error());
    return 0;
  }
  const auto names = accelerator_key_names();
  FUZZ_CHECK(std::find(names.begin(), names.end(), parsed->key) != names.end(),
             "\"" + std::string(text) + "\" names the key \"" + parsed->key + "\"");
  FUZZ_CHECK(parsed->modifiers < 16u, "unknown modifier bits");
  if (is_function_key(parsed->key)) {
    const int number = std::stoi(parsed->key.substr(1));
    FUZZ_CHECK(number >= 1 && number <= 24, "function key " + parsed->key);
  }
  const std::string again_text = written(*parsed);
  auto again = parse_accelerator(again_text);
  FUZZ_CHECK(again && again->key == parsed->key && again->modifiers == parsed->modifiers,
             "\"" + std::string(text) + "\" written as \"" + again_text + "\" reads differently");
  return 0;
}
