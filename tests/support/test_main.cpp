// Test entry: GoogleTest with the process set up as the shell sets itself up (no SIGPIPE deaths on
// closed sockets).
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
