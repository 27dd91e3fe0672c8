// The end-to-end test's own web browser, installed as the desktop's default handler of http and
// https URLs in the test's session:
//   pellum-test-browser LOG EMAIL URL
// Given the shell's login URL it signs in on the stand-in landing site with EMAIL, as a person
// would in a browser, and appends one line per step to LOG, ending with what the shell's callback
// answered or with the step that failed.
#include <csignal>
#include <fstream>
#include <iostream>

#include "fixtures/landing_browser.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 4) {
    std::cerr << "usage: pellum-test-browser LOG EMAIL URL\n";
    return 2;
  }
  std::ofstream log(argv[1], std::ios::app);
  log << "opened " << argv[3] << std::endl;
  const pellum::test::BrowserVisit visit = pellum::test::visit_sign_in(argv[3], argv[2]);
  for (const auto& step : visit.steps) log << step << std::endl;
  if (!visit.failure.empty()) {
    log << "failed: " << visit.failure << std::endl;
    return 1;
  }
  log << "callback answered HTTP " << visit.callback_reply.status << ": " << visit.callback_reply.body << std::endl;
  return 0;
}
