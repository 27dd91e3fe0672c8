// Versions: a parsed version's text parses to an equal version with the same text; precedence
// is a total order (reflexive, antisymmetric, transitive over the three versions in an input).
#include "driver/fuzz_check.h"
#include "updates/semver.h"

#include <array>
#include <optional>

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

// Returns the version only when its text parses again to the same text, with equal precedence and
// the same pre-release and build parts. A refusal must carry a message.
std::optional<semver::Version> checked_parse(std::string_view text) {
  auto version = semver::parse(text);
  if (!version) {
    FUZZ_CHECK(!version.error().empty(), "empty refusal for \"" + std::string(text) + "\"");
    return std::nullopt;
  }
  const std::string written = version->text();
  auto again = semver::parse(written);
  FUZZ_CHECK(again.has_value(), "\"" + std::string(text) + "\" written as \"" + written + "\" is refused");
  FUZZ_CHECK(again->text() == written, "\"" + written + "\" is written as \"" + again->text() + "\"");
  FUZZ_CHECK(semver::compare(*version, *again) == std::strong_ordering::equal, "\"" + written + "\" differs from itself");
  FUZZ_CHECK(again->build == version->build && again->pre == version->pre, "\"" + written + "\" lost a part");
  return *version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Up to three versions, one per line.
  std::string_view input = as_text(data, size);
  // Unfilled slots stay empty and are skipped below. For example, "1.0.0\n2.0.0" fills two slots,
  // and text after a third newline is never read.
  std::array<std::optional<semver::Version>, 3> versions;
  for (auto& version : versions) {
    const std::size_t end = input.find('\n');
    // When there is no newline, substr with npos takes the whole rest, so a last line without one
    // is still parsed.
    version = checked_parse(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  for (const auto& a : versions) {
    if (!a) continue;
    for (const auto& b : versions) {
      if (!b) continue;
      const auto ab = semver::compare(*a, *b), ba = semver::compare(*b, *a);
      // Pairs a with itself too, which covers reflexivity.
      FUZZ_CHECK((ab < 0 && ba > 0) || (ab > 0 && ba < 0) || (ab == 0 && ba == 0),
                 a->text() + " and " + b->text() + " compare both ways alike");
      for (const auto& c : versions) {
        if (!c) continue;
        // Runs over every ordered triple, repeats included, so three versions give 27 transitivity
        // checks.
        if (ab <= 0 && semver::compare(*b, *c) <= 0)
          FUZZ_CHECK(semver::compare(*a, *c) <= 0, a->text() + " <= " + b->text() + " <= " + c->text() + " but not a <= c");
      }
    }
  }
  return 0;
}
