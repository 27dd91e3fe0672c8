// An image a page holds: RGBA pixels, read by the menu and tray commands as icons.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace pellum {

struct ImageResource final : desktop::Resource {
  explicit ImageResource(desktop::Icon icon) : icon(std::move(icon)) {}
  std::string_view kind() const override { return "image"; }
  const desktop::Icon icon;
};

// The pixels of image `rid`; none for no id.
std::expected<std::optional<desktop::Icon>, std::string> image_of(desktop::App& app,
                                                                 std::optional<desktop::ResourceTable::Id> rid);

}  // namespace pellum
