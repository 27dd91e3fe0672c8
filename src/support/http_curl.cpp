#include "support/http_curl.h"

#include <dlfcn.h>

#include <string>

#include "support/panic.h"

namespace pellum::http {
namespace {

// The name every libcurl since 7.16 has had; the ABI behind it is kept stable.
constexpr const char* LIBRARY = "libcurl.so.4";

Curl load() {
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    panic::raise(std::string("cannot load ") + LIBRARY + ": " + (why ? why : "unknown error"));
  }
  Curl loaded;
#define PELLUM_CURL_RESOLVE(name)                                                                   \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(library, "curl_" #name));            \
  if (!loaded.name) panic::raise(std::string(LIBRARY) + " has no curl_" #name);
  PELLUM_CURL_FUNCTIONS(PELLUM_CURL_RESOLVE)
#undef PELLUM_CURL_RESOLVE
  // Kept loaded for the life of the process, as a linked library would be.
  return loaded;
}

}  // namespace

const Curl& curl() {
  static const Curl loaded = load();
  return loaded;
}

}  // namespace pellum::http
