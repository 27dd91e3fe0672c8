#include "shell/external_links.h"

#include <clocale>
#include <cwctype>
#include <functional>

#include "support/text.h"
#include "support/url.h"

namespace pellum {
namespace {

// A word character of the scope's pattern: a letter or digit of any script, or "_". The
// classification comes from the C.UTF-8 locale, independent of the user's locale.
bool is_word_character(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

std::string scope_failure() {
  return "scope validation failed on argument at index 0: " + std::string(kOpenScopePattern);
}

desktop::Result show_in_reader(desktop::App& app, const std::string& url, const std::optional<std::string>& title) {
  if (auto reader = app.window(std::string(kReaderWindowLabel))) {
    if (auto navigated = reader->navigate(url); !navigated) return navigated;
    (void)reader->set_focus();  // a window that cannot take focus still shows the page
    return {};
  }
  desktop::WindowSettings settings;
  settings.label = std::string(kReaderWindowLabel);
  settings.url = {desktop::PageUrl::Kind::External, url};
  settings.title = title.value_or("Pellum");
  settings.inner_size = {1000, 800};
  auto created = app.create_window(std::move(settings));
  if (!created) return std::unexpected(created.error());
  return {};
}

// The main-thread steps are made outside the coroutines: g++ 12 miscompiles lambdas with
// captures that are written inside a coroutine body.
std::function<desktop::Result()> open_step(desktop::App& app, std::string url) {
  return [&app, url = std::move(url)] { return shell_open(app, url); };
}

std::function<desktop::Result()> reader_step(desktop::App& app, std::string url, std::optional<std::string> title) {
  return [&app, url = std::move(url), title = std::move(title)] { return show_in_reader(app, url, title); };
}

}  // namespace

bool in_open_scope(std::string_view url) {
  size_t at = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) {
      at = prefix.size();
      break;
    }
  }
  if (at == 0 || at >= url.size()) return false;
  // Ill-formed UTF-8 (an overlong form, a cut-off sequence) reads as U+FFFD, no word character.
  if (!is_word_character(text::next_code_point(url, at))) return false;
  // The pattern's final ".+": one more character of any kind but a line break.
  return at < url.size() && url[at] != '\n';
}

desktop::Result shell_open(desktop::App& app, const std::string& url) {
  if (!in_open_scope(url)) return std::unexpected(scope_failure());
  return app.open_url(url);
}

Task<CommandResult> open_external(CommandCall call) {
  auto url = call.args.string("url");
  if (!url) co_return std::unexpected(url.error());
  desktop::App& app = call.app;
  auto opened = co_await runtime::on_main(open_step(app, *url));
  if (!opened) co_return std::unexpected(opened.error());
  co_return Json(nullptr);
}

Task<CommandResult> open_in_app(CommandCall call) {
  auto text = call.args.string("url");
  if (!text) co_return std::unexpected(text.error());
  auto title = call.args.optional_string("title");
  if (!title) co_return std::unexpected(title.error());

  auto parsed = url::parse(*text);
  if (!parsed) co_return std::unexpected(parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    co_return std::unexpected(std::string("only http(s) URLs can be opened in-app"));

  desktop::App& app = call.app;
  auto shown = co_await runtime::on_main(reader_step(app, parsed->href(), *title));
  if (!shown) co_return std::unexpected(shown.error());
  co_return Json(nullptr);
}

}  // namespace pellum
