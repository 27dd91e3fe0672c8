// Notification bodies for servers that read them as markup: the three characters that would open
// a tag or an entity are escaped, so a body always shows as the text it is.
#pragma once

#include <string>
#include <string_view>

namespace pellum::desktop {

std::string escape_body_markup(std::string_view body);

}  // namespace pellum::desktop
