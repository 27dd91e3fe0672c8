/*
 * Holds the two texts the backend prints for its command line: a one-line usage summary, and a
 * longer help text covering the options, the routes the shell looks for, and curl commands for the
 * control interface. Both are constant pointers with external linkage, so other files reach them
 * through the header's extern declarations.
 */
#include "help.h"

namespace backend {

// Ends in a newline so it can be printed as is.
const char* const kUsage = "usage: pellum-backend [--port N] [--token T] [--updates DIR] [--help]\n";

// The raw string starts with a newline right after its opening delimiter, so the printed help
// begins with a blank line. Nothing ties this text to the actual options or routes, so a change to
// either must be copied here by hand.
const char* const kHelp = R"(
The stand-in backend of the Pellum shell, on 127.0.0.1.

  --port N   port (default 8091, the development relay port; 0 takes a free one, named in the
             "listening on" line)
  --token T  the session token devices must present and the sign-in page hands out (else
             $PELLUM_BACKEND_TOKEN, else the local development session token)
  --updates DIR  serve update manifests and packages from DIR under /updates (scripts/run
             --with-backend serves build/updates, where scripts/package can put a release)

Point the shell at it with VARDIN_BACKEND_BASE_URL=http://127.0.0.1:8091 (scripts/run
--with-backend does). The shell then finds here:
  /landing/signin.html            the sign-in page the browser is sent to
  /scheduler/v1/devices/relay     the device relay (also /v1/devices/relay, the address a shell
                                  uses with an agent of the development flavour)
  /scheduler/scheduled-tasks      the scheduled tasks and their run status

Drive it from another terminal (B=http://127.0.0.1:8091):
  curl $B/control/devices
      the connected devices
  curl -d '{"name":"echo","call_id":"c1","arguments":{"text":"hi"}}' $B/control/tool_execute
      sends a tool call to the newest device and prints its tool_result (add ?device_id=ID to
      choose the device, &timeout_ms=N to wait other than 60 s); the stand-in agent knows
      echo, sleep ({"ms":N}) and fail
  curl -d '{"name":"Daily report","status":"running"}' $B/control/tasks
      adds a scheduled task (or replaces the one of that name)
  curl $B/control/tasks
      the tasks, their status, and how often the shell has read each status
  curl -X POST $B/control/tasks/Daily%20report/finish
  curl -d '{"status":"error","error":"disk full"}' $B/control/tasks/Daily%20report/finish
      finishes a task; the shell reads the change within 45 s and shows a notification (only
      for a task it has seen running before)
)";

}  // namespace backend
