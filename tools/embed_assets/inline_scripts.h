// Finds the inline scripts of an HTML document: the text of every <script> element without a
// src attribute, exactly as it stands between the tags (which is what a hash source covers).
#pragma once

#include <string_view>
#include <vector>

namespace pellum::embed {

// Scripts in document order; views into `html`. Comments are skipped; empty scripts are left out.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace pellum::embed
