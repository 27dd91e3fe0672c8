// Test entry: GoogleTest with the process set up as the shell sets itself up (no SIGPIPE deaths on
// closed sockets), and every request to the tests' loopback servers made directly, whatever
// proxy the environment names.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
