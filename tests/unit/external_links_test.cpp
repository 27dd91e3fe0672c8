/*
 * Tests how the shell lets a page leave the app for an address. in_open_scope decides which
 * addresses the system may open. The open_external command and the shell plugin's open both apply
 * that check before an address reaches app_->opened_urls, the list of everything handed to the
 * system. open_in_app instead parses http(s) addresses into the single reader window labelled
 * vardin-reader. That window is reused while it is open and built again after it closes.
 */
#include <gtest/gtest.h>

#include "shell/external_links.h"
#include "shell_headless_fixture.h"

namespace pellum {
namespace {

// The exact refusal text that every out-of-scope open must return. It repeats the scope pattern: a
// scheme, at least one word character, then at least one more character of any kind.
const std::string kScopeFailure =
    R"(scope validation failed on argument at index 0: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Because of the trailing ".+", the word run after the scheme must leave at least one character
// behind. With two letters after the slashes, the word run takes the first and ".+" takes the
// second. With only one letter, ".+" has nothing left to match. A trailing line break cannot serve
// either, since "." does not match it.
TEST(OpenScope, MatchesSchemeWordCharacterAndOneMore) {
  // The inside field holds the expected result of in_open_scope for that url.
  struct Case { std::string url; bool inside; };
  for (const auto& c : std::vector<Case>{
           {"https://example.com", true},
           {"http://ab", true},
           {"mailto:someone@example.com", true},
           {"tel:0301234567", true},
           {"https://a", false},           // one character after the slashes
           {"https://a\n", false},         // a line break is not "any character"
           {"HTTPS://example.com", false},  // the match is case-sensitive
           {"Mailto:someone@example.com", false},
           {"ftp://example.com", false},
           {"file:///etc/passwd", false},
           {"tel:+49301234", false},        // "+" is not a word character
           {"https://-x.example", false},
           {"https://_x", true},
           {"https://\u00fcber.example", true},  // letters of any script
           {"https://\xC1\x81" "b", false},    // an overlong "A" is no letter
           {"https://\xC3" "b", false},        // nor is a cut-off "\u00c3"
           {" https://example.com", false},
           {"https://", false},
           {"", false},
       })
    EXPECT_EQ(in_open_scope(c.url), c.inside) << c.url;
}

class ExternalLinks : public ShellOnHeadless {};

// Each accepted address must add exactly itself to the end of the opened list. Each refused one
// must leave the list unchanged and return the scope refusal text.
TEST_F(ExternalLinks, OpenExternalHandsScopedUrlsToTheSystemOnly) {
  struct Case { std::string url; bool opened; };
  for (const auto& c : std::vector<Case>{
           {"mailto:someone@example.com", true},
           {"https://example.com/page", true},
           {"ftp://example.com/file", false},
           {"https://a", false},
           {"HTTPS://example.com", false},
       }) {
    // The length is taken again for each case because accepted addresses keep growing the list
    // across the loop.
    auto before = app_->opened_urls().size();
    auto answer = call("open_external", {{"url", c.url}});
    if (c.opened) {
      EXPECT_TRUE(answer.ok) << c.url << ": " << answer.error;
      // A successful open answers with a null value rather than any payload.
      EXPECT_EQ(answer.value, nullptr);
      ASSERT_EQ(app_->opened_urls().size(), before + 1) << c.url;
      EXPECT_EQ(app_->opened_urls().back(), c.url);
    } else {
      EXPECT_FALSE(answer.ok) << c.url;
      EXPECT_EQ(answer.error, kScopeFailure) << c.url;
      EXPECT_EQ(app_->opened_urls().size(), before) << c.url;
    }
  }
}

// A non-string url fails during argument checking, before any scope check. The message names the
// field, the command and the type received.
TEST_F(ExternalLinks, OpenExternalWithoutUrlIsAnArgumentFailure) {
  auto answer = call("open_external", {{"url", 5}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(app_->opened_urls().empty());
}

// The plugin's open takes its address under "path" but uses the same scope and the same refusal
// text as open_external.
TEST_F(ExternalLinks, ShellPluginOpenChecksTheSameScope) {
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "https://example.com"}}).ok);
  auto outside = call("plugin:shell|open", {{"path", "file:///etc/passwd"}});
  EXPECT_EQ(outside.error, kScopeFailure);
  // Only the system's default handler is used, never a program the page names.
  auto with = call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "xterm"}});
  EXPECT_FALSE(with.ok);
  // Only the first call reached the system. Both the out-of-scope address and the call that named
  // a program added nothing to the list.
  EXPECT_EQ(app_->opened_urls(), std::vector<std::string>{"https://example.com"});
}

// Without a title, the reader gets the default title Pellum and a 1000 by 800 inner size. The
// stored address is normalized: the scheme and host come out lowercased and the space in the path
// becomes %20.
TEST_F(ExternalLinks, OpenInAppCreatesTheReaderWindowWithTheParsedUrl) {
  auto answer = call("open_in_app", {{"url", "HTTPS://Example.COM/a b"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, nullptr);
  auto reader = window("vardin-reader");
  ASSERT_TRUE(reader);
  auto settings = reader->settings();
  EXPECT_EQ(settings.url.kind, desktop::PageUrl::Kind::External);
  EXPECT_EQ(settings.url.url, "https://example.com/a%20b");
  EXPECT_EQ(settings.title, "Pellum");
  EXPECT_EQ(settings.inner_size.width, 1000);
  EXPECT_EQ(settings.inner_size.height, 800);
}

// An empty title is kept as given, not replaced by the default.
TEST_F(ExternalLinks, OpenInAppGivesAnEmptyTitleAsGiven) {
  ASSERT_TRUE(call("open_in_app", {{"url", "https://example.com"}, {"title", ""}}).ok);
  EXPECT_EQ(window("vardin-reader")->settings().title, "");
}

// Addresses with a non-http(s) scheme get the app's own refusal. For text that is not an absolute
// address, or an address with no host, the parser's error text is passed through. After all these
// refusals no reader window may exist.
TEST_F(ExternalLinks, OpenInAppRefusesWhatIsNotAWebPage) {
  struct Case { std::string url; std::string error; };
  for (const auto& c : std::vector<Case>{
           {"mailto:someone@example.com", "only http(s) URLs can be opened in-app"},
           {"file:///etc/passwd", "only http(s) URLs can be opened in-app"},
           {"not a url", "relative URL without a base"},
           {"https://", "empty host"},
       }) {
    auto answer = call("open_in_app", {{"url", c.url}});
    EXPECT_FALSE(answer.ok) << c.url;
    EXPECT_EQ(answer.error, c.error) << c.url;
  }
  EXPECT_FALSE(window("vardin-reader"));
}

TEST_F(ExternalLinks, SecondOpenInAppReusesTheReaderKeepsItsTitleAndFocusesIt) {
  ASSERT_TRUE(call("open_in_app", {{"url", "https://first.example/"}, {"title", "First"}}).ok);
  // Focus is taken away first, so the final focus check shows that the second call gives focus
  // back.
  app_->deliver_window_event("vardin-reader", desktop::WindowEventKind::FocusLost);
  auto reader = window("vardin-reader");
  ASSERT_FALSE(reader->is_focused());

  ASSERT_TRUE(call("open_in_app", {{"url", "https://second.example/"}, {"title", "Second"}}).ok);
  EXPECT_EQ(window("vardin-reader"), reader);
  EXPECT_EQ(reader->current_url(), "https://second.example/");
  // The count is 1 after one creation and one reuse, so only the reuse counts as a navigation.
  EXPECT_EQ(reader->navigations(), 1);
  // The reused window keeps the first call's title; the second call's title is ignored.
  EXPECT_EQ(reader->settings().title, "First");
  EXPECT_TRUE(reader->is_focused());
}

// Once the reader is closed, the next call builds a new window. Its title therefore falls back to
// the default rather than the earlier one.
TEST_F(ExternalLinks, ClosedReaderIsCreatedAgainWithTheNewTitle) {
  ASSERT_TRUE(call("open_in_app", {{"url", "https://first.example/"}, {"title", "First"}}).ok);
  // The close runs on the main thread, and its result is discarded.
  app_->run_on_main([&] { (void)app_->window("vardin-reader")->close(); });
  ASSERT_TRUE(call("open_in_app", {{"url", "https://second.example/"}}).ok);
  auto reader = window("vardin-reader");
  EXPECT_EQ(reader->settings().title, "Pellum");
  EXPECT_EQ(reader->current_url(), "https://second.example/");
}

}  // namespace
}  // namespace pellum
