// Bodies sent to a notification server that reads markup show as the text they are.
#include <gtest/gtest.h>

#include "desktop/notification_markup.h"

namespace pellum::desktop {
namespace {

TEST(NotificationMarkup, TagAndEntityOpenersAreEscapedAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"Completed successfully", "Completed successfully"},
      {"Failed: <b>disk</b> & more", "Failed: &lt;b&gt;disk&lt;/b&gt; &amp; more"},
      {"&amp; already", "&amp;amp; already"},
      {"<a href=\"x\">link</a>", "&lt;a href=\"x\"&gt;link&lt;/a&gt;"},
      {"quotes \" ' stay, as does é", "quotes \" ' stay, as does é"},
      {"", ""},
  };
  for (const auto& [body, sent] : cases) EXPECT_EQ(escape_body_markup(body), sent) << body;
}

}  // namespace
}  // namespace pellum::desktop
