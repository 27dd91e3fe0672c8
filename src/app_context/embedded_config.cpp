/*
 * Assembles the application context from compile-time constants: identity strings, the main
 * window's settings, the content security policy, updater endpoints and key, package details, and
 * the page scripts. It also adds a default icon drawn in code. The asset store is taken as passed.
 */
#include "app_context/embedded_config.h"

#include <cmath>

#include "app_context/global_scripts.h"
#include "app_context/updater_key.h"

namespace pellum {

desktop::Icon default_window_icon() {
  // A rounded square in the product's blue with a lighter ring; drawn rather than stored so the
  // pixels stay reviewable. Corners fall outside the rounding and stay fully transparent.
  constexpr int size = 32;
  // Every byte starts at zero, so any pixel skipped below stays fully transparent.
  desktop::Icon icon{std::vector<std::uint8_t>(size * size * 4, 0), size, size};
  const double radius = 7.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Clamping the pixel centre into [7, 25] gives the nearest point of the inner square. A
      // distance above the radius puts the pixel in a rounded-off corner: at (0, 0) the centre
      // (0.5, 0.5) clamps to (7, 7), about 9.2 away, so it is skipped.
      double cx = std::clamp(x + 0.5, radius, size - radius);
      double cy = std::clamp(y + 0.5, radius, size - radius);
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d > radius) continue;
      // The ring is measured from the icon's centre (16, 16). Pixels between 6 and 9.5 away take
      // the ring colour and the rest the base colour, all fully opaque.
      double ring = std::hypot(x + 0.5 - 16.0, y + 0.5 - 16.0);
      bool on_ring = ring > 6.0 && ring < 9.5;
      std::uint8_t* p = &icon.rgba[(y * size + x) * 4];
      p[0] = on_ring ? 0xE8 : 0x2B;
      p[1] = on_ring ? 0xF0 : 0x5C;
      p[2] = on_ring ? 0xFF : 0xD6;
      p[3] = 0xFF;
    }
  }
  return icon;
}

AppContext build_context(std::shared_ptr<const AssetStore> assets) {
  AppContext context;
  EmbeddedConfig& c = context.config;
  c.product_name = std::string(PRODUCT_NAME);
  c.version = std::string(APP_VERSION);
  c.identifier = std::string(APP_IDENTIFIER);
  c.dev_url = std::string(DEV_URL);

  desktop::WindowSettings& w = c.main_window;
  w.label = "main";
  w.url = {desktop::PageUrl::Kind::App, "index.html"};
  w.title = std::string(PRODUCT_NAME);
  w.inner_size = {1280, 860};
  w.drag_drop = false;

  c.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
  c.updater.endpoints = {PELLUM_UPDATER_ENDPOINT};
  c.updater.pubkey = std::string(updater_public_key());

  // The context shares ownership of the store with whoever else holds the pointer, so the store
  // lives as long as any holder.
  context.assets = std::move(assets);
  context.default_icon = default_window_icon();
  context.package = {"Pellum", "0.1.0", "Vardin", "Vardin managed desktop shell", "pellum"};
  context.global_scripts = global_scripts();
  return context;
}

}  // namespace pellum
