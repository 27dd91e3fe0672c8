// The basic URL parser (without state override) and the URL serializer of the WHATWG URL
// Standard. The input is walked as UTF-8 bytes: every state decides on ASCII code points only,
// and every percent-encode set contains all non-ASCII code points, so encoding byte by byte
// gives the same result as encoding code points.
#include "support/url.h"

#include "support/text.h"
#include "support/url_host.h"

#include <array>
#include <cstdint>
#include <limits>

namespace pellum::url {
namespace {

// at() returns this outside the input. The states read it as end of input.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a hex digit; callers check with is_ascii_hex_digit first.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Percent-encode sets as 128-bit tables of the ASCII bytes they contain.
using AsciiSet = std::array<bool, 128>;

// Every set starts from the C0 controls and DEL, and each case adds its own ASCII characters.
// Non-ASCII bytes are not in the table; the encoders handle them.
constexpr AsciiSet make_set(PercentEncodeSet set) {
  AsciiSet s{};
  for (int c = 0; c < 0x20; ++c) s[c] = true;
  s[0x7F] = true;
  auto add = [&s](std::string_view chars) {
    for (char c : chars) s[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case PercentEncodeSet::c0_control:
      break;
    case PercentEncodeSet::fragment:
      add(" \"<>`");
      break;
    case PercentEncodeSet::query:
      add(" \"#<>");
      break;
    case PercentEncodeSet::special_query:
      add(" \"#<>'");
      break;
    case PercentEncodeSet::path:
      add(" \"#<>?`{}");
      break;
    case PercentEncodeSet::userinfo:
      add(" \"#<>?`{}/:;=@[\\]^|");
      break;
    case PercentEncodeSet::component:
      add(" \"#<>?`{}/:;=@[\\]^|$%&+,");
      break;
    case PercentEncodeSet::form_urlencoded:
      add(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
      break;
  }
  return s;
}

// Indexed by the numeric value of PercentEncodeSet, so the entries must follow the enumerators'
// order.
constexpr std::array<AsciiSet, 8> kSets = {
    make_set(PercentEncodeSet::c0_control),  make_set(PercentEncodeSet::fragment),
    make_set(PercentEncodeSet::query),       make_set(PercentEncodeSet::special_query),
    make_set(PercentEncodeSet::path),        make_set(PercentEncodeSet::userinfo),
    make_set(PercentEncodeSet::component),   make_set(PercentEncodeSet::form_urlencoded),
};

void append_encoded_byte(std::string& out, unsigned char byte, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Non-ASCII bytes are always encoded; an ASCII byte stays as it is unless the set holds it. 0xC3
  // gives "%C3", and a space under path gives "%20".
  if (byte < 0x80 && !kSets[static_cast<std::size_t>(set)][byte]) {
    out += static_cast<char>(byte);
    return;
  }
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Appends `run` encoded under `set`, copying stretches that need no encoding in one go.
void append_encoded_run(std::string& out, std::string_view run, PercentEncodeSet set) {
  const AsciiSet& table = kSets[static_cast<std::size_t>(set)];
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    auto byte = static_cast<unsigned char>(run[i]);
    if (byte < 0x80 && !table[byte]) continue;
    // Copies the stretch before the byte that needs encoding; the last stretch is copied after the
    // loop. For "a b" under path: "a", then "%20", then "b".
    out.append(run, start, i - start);
    append_encoded_byte(out, byte, set);
    start = i + 1;
  }
  out.append(run, start, run.size() - start);
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts "C:" and "C|"; only the colon form counts as normalized.
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// A drive letter counts at the start only when the text ends after it or goes on with '/', '\',
// '?' or '#': "C:/x" and "c|" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// `lower` must already be lower-case ASCII; only `a` is folded.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  return true;
}
bool is_single_dot_segment(std::string_view s) {
  // "%2e" is a percent-encoded dot and matches in any case.
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // Ill-formed UTF-8 is repaired before parsing, so every byte walk below sees well-formed text.
  // Each U+FFFD is later percent-encoded like any other non-ASCII bytes.
  if (!text::is_valid_utf8(out)) out = text::lossy_utf8(out);
  return out;
}

}  // namespace

// ---- parser ----------------------------------------------------------------------------------

class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Any position before 0 or at or past the end reads as kEof, so the states can safely look after
  // the pointer was set to -1 or to the end.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  // The input after the current code point.
  std::string_view remaining() const {
    // Empty when the current byte is the last one or the pointer is past the end.
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // Takes the bytes from the pointer up to (not including) the first of `stops`, leaving the
  // pointer on the last byte taken: the states that only collect code points move in runs.
  std::string_view take_run(std::string_view stops) {
    auto start = static_cast<std::size_t>(pointer_);
    std::size_t end = std::string_view(input_).find_first_of(stops, start);
    if (end == std::string_view::npos) end = input_.size();
    // The pointer lands on the last byte taken because run() advances it after step returns.
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return std::string_view(input_).substr(start, end - start);
  }
  std::string_view from_pointer() const {
    auto p = static_cast<std::size_t>(pointer_);
    return p < input_.size() ? std::string_view(input_).substr(p) : std::string_view();
  }

  // Reads url_.scheme_, so it is false until the scheme state has stored a scheme.
  bool special() const { return is_special_scheme(url_.scheme_); }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }
  void copy_path_from_base() {
    url_.path_ = base_->path_;
    url_.path_segments_ = base_->path_segments_;
    url_.opaque_path_ = base_->opaque_path_;
  }
  // A path is one string of "/"-prefixed segments plus a count: "/a/b" has two segments, and an
  // empty segment adds a lone "/".
  void append_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
    ++url_.path_segments_;
  }
  std::string_view first_segment(const Url& u) const {
    if (u.path_segments_ == 0) return {};
    std::size_t end = u.path_.find('/', 1);
    // The text between the leading slash and the next one: "/C:/x" gives "C:".
    return std::string_view(u.path_).substr(1, end == std::string::npos ? end : end - 1);
  }
  void shorten_path() {
    // A file path whose only segment is a normalized drive letter keeps it, so ".." cannot climb
    // above "C:".
    if (url_.scheme_ == "file" && url_.path_segments_ == 1 &&
        is_normalized_windows_drive_letter(first_segment(url_)))
      return;
    if (url_.path_segments_ == 0) return;
    // Erases from the last slash: "/a/b" becomes "/a".
    url_.path_.erase(url_.path_.rfind('/'));
    --url_.path_segments_;
  }
  bool set_host(std::string_view text) {
    auto host = detail::parse_host(text, !special());
    // On failure the host parser's error is kept for run() to return, and url_ is left unchanged.
    if (!host) {
      error_ = host.error();
      return false;
    }
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return true;
  }
  void set_empty_host() {
    url_.host_kind_ = HostKind::empty;
    url_.host_.clear();
  }
  bool step(int c);
  std::string serialize() const;

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Signed so that states can set it to -1, which run()'s increment turns into 0.
  std::ptrdiff_t pointer_ = 0;
  // Holds scheme, authority, host, file host or path-segment text, depending on the state. Each
  // state clears it when it hands the text on.
  std::string buffer_;
  // Set by the first '@'. A later '@' makes the earlier one part of the userinfo.
  bool at_sign_seen_ = false;
  // Tracks "[" ... "]" so that a colon inside an IPv6 literal is not taken for the port separator.
  bool inside_brackets_ = false;
  // Bytes after the first ':' of the userinfo go to the password, and later colons are encoded
  // there.
  bool password_token_seen_ = false;
  std::uint32_t port_value_ = 0;
  // "h:" without digits leaves the port unset.
  bool port_digits_ = false;
  std::string_view error_;
};

std::expected<Url, std::string> Parser::run() {
  for (;;) {
    // The loop ends only after a step at the end of input leaves the pointer there. States that
    // step back at the end run again.
    if (!step(at(pointer_))) return std::unexpected(std::string(error_));
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  // href is built once, after every part is final.
  url_.href_ = serialize();
  return std::move(url_);
}

// One run of the state machine for code point `c` at `pointer_`; false on failure.
bool Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        // Letters are lower-cased as collected: "HTTP:" gives "http".
        buffer_ += ascii_lower(c);
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        // Stepping back lets no_scheme read the same byte after run() advances.
        --pointer_;
      }
      return true;

    case State::scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(c);
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        // file always gets its own state. A special scheme equal to the base's may be relative,
        // and other special schemes need an authority. A non-special scheme followed by "/" may
        // have one; anything else is an opaque path, as in "mailto:x".
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::path_or_authority;
          // Skips the '/', so path_or_authority decides on the byte after it.
          ++pointer_;
        } else {
          url_.opaque_path_ = true;
          state_ = State::opaque_path;
        }
      } else {
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::no_scheme;
        // Restarts at byte 0 without a scheme: in "a b:x" the space ends the scheme, so the input
        // is parsed again as relative.
        pointer_ = -1;
      }
      return true;

    case State::no_scheme:
      if (base_ == nullptr) {
        error_ = kRelativeWithoutBase;
        return false;
      }
      // Against an opaque base such as "mailto:x", only a reference starting with "#" resolves.
      if (base_->opaque_path_ && c != '#') {
        error_ = kRelativeWithOpaqueBase;
        return false;
      }
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        copy_path_from_base();
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
      } else {
        state_ = State::file;
        --pointer_;
      }
      return true;

    case State::special_relative_or_authority:
      // Two slashes start a new authority; anything else is resolved against the base.
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::relative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
      } else {
        copy_authority_from_base();
        copy_path_from_base();
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          --pointer_;
        }
      }
      return true;

    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::special_authority_slashes:
      // For special schemes the ignore-slashes state then skips any number of '/' and '\'.
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::special_authority_ignore_slashes;
        --pointer_;
      }
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return true;

    case State::authority:
      if (c == '@') {
        // A second '@' shows the first belonged to the userinfo, so it goes back in encoded form:
        // "a@b@h" gives username "a%40b".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // The first ':' separates username from password and is not kept.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded_byte(password_token_seen_ ? url_.password_ : url_.username_,
                              static_cast<unsigned char>(b), PercentEncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) {
          error_ = kEmptyHost;
          return false;
        }
        // Rewinds to just before the collected text so the host state reads it again. With "h:80"
        // collected at '/', the pointer steps back five and run() advances it onto 'h'.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::host:
      // A colon outside brackets ends the host and starts the port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) {
          error_ = kEmptyHost;
          return false;
        }
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --pointer_;
        // Only special schemes must have a host; non-special ones go on to set_host with the empty
        // text.
        if (special() && buffer_.empty()) {
          error_ = kEmptyHost;
          return false;
        }
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::port:
      if (is_ascii_digit(c)) {
        // Digits are accumulated with saturation: "00080" is 80, and any run that goes past
        // 65535 fails however long it is.
        port_value_ = std::min<std::uint32_t>(port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 100000);
        port_digits_ = true;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (port_digits_) {
          if (port_value_ > 65535) {
            error_ = kInvalidPort;
            return false;
          }
          auto port = static_cast<std::uint16_t>(port_value_);
          if (default_port(url_.scheme_) == port)
            url_.port_.reset();
          else
            url_.port_ = port;
        }
        state_ = State::path_start;
        --pointer_;
      } else {
        // Any other byte, as in "h:8a", fails.
        error_ = kInvalidPort;
        return false;
      }
      return true;

    case State::file:
      url_.scheme_ = "file";
      // Starts with an empty host, which the later file states may replace.
      set_empty_host();
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.host_kind_ = base_->host_kind_;
        copy_path_from_base();
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          // A reference that starts with a drive letter replaces the base path; otherwise the
          // base's last segment is dropped.
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
            url_.path_segments_ = 0;
          }
          state_ = State::path;
          --pointer_;
        }
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          if (!starts_with_windows_drive_letter(from_pointer()) &&
              is_normalized_windows_drive_letter(first_segment(*base_)))
            append_segment(first_segment(*base_));
        }
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter is the first path segment, not a host; the
          // buffer is kept and the path state goes on with it.
          state_ = State::path;
        } else if (buffer_.empty()) {
          set_empty_host();
          state_ = State::path_start;
        } else {
          if (!set_host(buffer_)) return false;
          if (url_.host_ == "localhost") set_empty_host();
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::path_start:
      if (special()) {
        state_ = State::path;
        // The slash that opens the path is consumed; any other byte is read again by the path
        // state.
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --pointer_;
      }
      return true;

    case State::path: {
      bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || c == '?' || c == '#') {
        // ".." drops a segment and "." adds none. When either ends the path, an empty segment
        // keeps the trailing slash: "/a/b/.." gives "/a/".
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          if (!slash) append_segment("");
        } else if (is_single_dot_segment(buffer_) && !slash) {
          append_segment("");
        } else if (!is_single_dot_segment(buffer_)) {
          if (url_.scheme_ == "file" && url_.path_segments_ == 0 && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          append_segment(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        }
      } else {
        // Collects everything up to the next separator in one run, encoded under the path set.
        append_encoded_run(buffer_, take_run(special() ? std::string_view("/\\?#") : std::string_view("/?#")),
                           PercentEncodeSet::path);
      }
      return true;
    }

    case State::opaque_path:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        // Only C0 controls, DEL and non-ASCII bytes are encoded in an opaque path.
        append_encoded_run(url_.path_, take_run("?#"), PercentEncodeSet::c0_control);
      }
      return true;

    case State::query:
      if (c == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        // Special schemes also encode the apostrophe in queries.
        append_encoded_run(*url_.query_, take_run("#"),
                           special() ? PercentEncodeSet::special_query : PercentEncodeSet::query);
      }
      return true;

    case State::fragment:
      // With no stops the rest of the input is taken, since '#' inside a fragment is literal.
      if (c != kEof) append_encoded_run(*url_.fragment_, take_run(""), PercentEncodeSet::fragment);
      return true;
  }
  return true;
}

std::string Parser::serialize() const {
  const Url& u = url_;
  std::string out = u.scheme_;
  out += ':';
  // The userinfo is written only when the username or password is non-empty, and ':' only with a
  // password.
  if (u.has_host()) {
    out += "//";
    if (!u.username_.empty() || !u.password_.empty()) {
      out += u.username_;
      if (!u.password_.empty()) {
        out += ':';
        out += u.password_;
      }
      out += '@';
    }
    out += u.host_;
    if (u.port_) {
      out += ':';
      out += std::to_string(*u.port_);
    }
  } else if (!u.opaque_path_ && u.path_segments_ > 1 && u.path_.starts_with("//")) {
    // Keeps "web+demo:/.//not-a-host/" from reading as having a host when parsed again.
    out += "/.";
  }
  out += u.path_;
  if (u.query_) {
    out += '?';
    out += *u.query_;
  }
  if (u.fragment_) {
    out += '#';
    out += *u.fragment_;
  }
  return out;
}

// ---- public interface ------------------------------------------------------------------------

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  // Input longer than the uint32_t maximum is refused before it is copied.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string(kTooLong));
  return Parser(preprocess(input), base).run();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::host_and_port() const {
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (is_special() && scheme_ != "file") return scheme_ + "://" + host_and_port();
  return "null";
}

std::string document_origin(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return "null";
  if (parsed->is_special() || parsed->scheme() == "blob" || parsed->host().empty()) return parsed->origin();
  std::string host = parsed->host();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string origin = parsed->scheme() + "://" + host;
  if (auto port = parsed->port()) origin += ":" + std::to_string(*port);
  return origin;
}

bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte) {
  // Non-ASCII bytes are in every set.
  return byte >= 0x80 || kSets[static_cast<std::size_t>(set)][byte];
}

void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set, bool space_as_plus) {
  // Without the plus rule, the run encoder copies whole stretches. With it, each byte is handled
  // alone so that a space becomes "+" before the set is checked.
  if (!space_as_plus) return append_encoded_run(out, input, set);
  for (char c : input) {
    if (space_as_plus && c == ' ')
      out += '+';
    else
      append_encoded_byte(out, static_cast<unsigned char>(c), set);
  }
}

std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Only '%' followed by two hex digits is decoded: "%41" gives "A", while "%4" and "%zz" stay
    // as they are. The result may not be valid UTF-8.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace pellum::url
