// The shell on the GTK layer: assemble, then hand the main thread to the event loop.
#include "shell/run.h"

#include <cstdio>
#include <string_view>

#include "app_context/embedded_config.h"
#include "desktop/gtk/gtk_app.h"
#include "shell/assembly.h"
#include "support/descriptor_limit.h"

namespace pellum {

int run(int argc, char** argv) {
  // Packaging asks the built shell for its version; no other argument is read.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", PRODUCT_NAME.data(), APP_VERSION.data());
    return 0;
  }
  // Before anything opens a descriptor. A limit that cannot be raised leaves the default in force.
  (void)raise_descriptor_limit();
  Assembly assembly = assemble(nullptr);
  return desktop::gtk::run(std::move(assembly.config), std::move(assembly.handlers),
                           assembly.register_states);
}

}  // namespace pellum
