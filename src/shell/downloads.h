// Saving a file that the front end downloaded into the user's Downloads folder, under a cleaned
// name that never replaces a file already there.
#pragma once

#include <string>
#include <string_view>

#include "core/command.h"

namespace pellum {

// `name` without control characters (C0, DEL and C1) and without ":".
std::string sanitize_file_name(std::string_view name);

// The name a suggested file name is saved under before numbering: its last path piece, cleaned,
// trimmed, without leading dots, "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The name for the `number`-th variant of `name` ("report (1).pdf"); 0 gives `name` itself.
std::string numbered_file_name(std::string_view name, unsigned number);

CommandResult save_download(CommandCall& call);

}  // namespace pellum
