// What `pellum-backend --help` prints: the options, where the shell finds the backend's routes,
// and how a person drives the control interface with curl.
#pragma once

namespace backend {

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace backend
