// Minisign files: a signature file passes the check only when it carries exactly a signature
// and trusted comment that the key made for that message (the untrusted comment is free); every
// other file is refused with a text, never an exception. Key files and Base64 alike: what is
// accepted is canonical.
#include "driver/fuzz_check.h"
#include "updates/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

using namespace pellum;
using pellum::fuzz::as_text;

namespace {

// Made with the minisign tool for this target; the seed corpus holds the two signature files.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key ADF122B74CDC4D64\n"
    "RWRkTdxMtyLxrX7p3IadZrUsmdHrXJWrKzx8l4v6oBYnfrfXErc7WScl\n";
constexpr std::string_view kMessage = "pellum update package\n";

struct Signed {
  std::string_view signature, trusted_comment, global_signature;
};
constexpr std::array<Signed, 2> kSignatures = {{
    {"RURkTdxMtyLxrUiTFyKddrjXvr3mtrC0zARHHhlbZghc4MbY0uc2n2zcXsx1sbDawaSxhHvxlhUVHEpAGTQMG+TVeF5T/1rfqg8=",
     "timestamp:1700000000\tfile:pellum.tar.gz",
     "aJWv1YzSFFCcL0Vg9R/YXCHMseX4v4BQ/XxGI9cKjTYNIQU1T68Y75yBe2VvV8kLQ76d2E5noyveX4bY1uyJAQ=="},
    {"RWRkTdxMtyLxrYk+ilRy48M88XL4TIXPciLGgnu/nwHbxrwz8IBSZ0SNj92QqrhVN+OEjQ6YjTlkOG09R9b8WNkzxd0PMwCaDgc=",
     "legacy",
     "DBWgZ+9RcwTa3qASCgNKTYTO41UawG8oAErPw1D2opyNqtHdeae3UYBOTALxWIHjK9hJ+AKBaKFyc873KiWWDA=="},
}};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Whether the file carries one of the signatures above, whatever its untrusted comment says.
bool is_a_made_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4) return false;
  for (const auto& made : kSignatures) {
    if (lines[1] == made.signature && lines[2] == "trusted comment: " + std::string(made.trusted_comment) &&
        lines[3] == made.global_signature)
      return true;
  }
  return false;
}

std::string base64(std::string_view raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(raw).data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

const minisign::PublicKey& key() {
  static const minisign::PublicKey parsed = [] {
    auto k = minisign::parse_public_key(kPublicKeyFile);
    FUZZ_CHECK(k.has_value(), "the target's own public key is refused");
    return *k;
  }();
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = as_text(data, size);

  const auto checked = minisign::verify(bytes(kMessage), file, key());
  if (checked) FUZZ_CHECK(is_a_made_signature(file), "a signature file the key never made passes:\n" + std::string(file));
  else FUZZ_CHECK(!checked.error().empty(), "an empty refusal");
  // No file passes for a message that was not signed.
  std::string other(kMessage);
  other[0] ^= 1;
  FUZZ_CHECK(!minisign::verify(bytes(other), file, key()), "passes for another message:\n" + std::string(file));

  if (auto parsed = minisign::parse_public_key(file)) {
    const auto lines = lines_of(file);
    FUZZ_CHECK(lines.size() == 2, "a key file of " + std::to_string(lines.size()) + " lines");
    auto raw = minisign::base64_decode(lines[1]);
    FUZZ_CHECK(raw && raw->size() == 42 && raw->starts_with("Ed"), "key line " + std::string(lines[1]));
  }
  for (std::string_view line : lines_of(file)) {
    if (auto raw = minisign::base64_decode(line)) FUZZ_CHECK(base64(*raw) == line, "non-canonical Base64 \"" + std::string(line) + "\"");
  }
  return 0;
}
