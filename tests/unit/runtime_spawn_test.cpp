// A spawned coroutine function keeps what it captured for as long as it runs, however long after
// the caller has returned and its stack has been reused.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "support/async.h"

namespace pellum {
namespace {

constexpr int kValues = 64;

// Reached without reading any capture: the task waits here until the spawning frame is gone.
struct Rendezvous {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<std::string> seen;
};
std::shared_ptr<Rendezvous> g_rendezvous;

[[gnu::noinline]] void spawn_with_captures() {
  std::array<int, kValues> values;
  values.fill(7);
  std::string text(200, 'x');
  runtime::spawn_fn(
      [values, text]() -> Task<void> {
        std::shared_ptr<Rendezvous> rendezvous = g_rendezvous;
        rendezvous->opened.wait();
        co_await runtime::sleep(std::chrono::milliseconds(1));
        std::string seen = text;
        for (int v : values) seen += std::to_string(v);
        rendezvous->seen.set_value(std::move(seen));
      },
      "captures");
}

// Writes over the stack the spawning frame stood on.
[[gnu::noinline]] void overwrite_stack() {
  volatile char scratch[64 * 1024];
  std::memset(const_cast<char*>(scratch), 0x5A, sizeof scratch);
}

TEST(RuntimeSpawn, SpawnedFunctionReadsItsCapturesAfterTheCallerReturned) {
  runtime::start();
  std::string expected(200, 'x');
  for (int i = 0; i < kValues; ++i) expected += "7";
  for (int round = 0; round < 20; ++round) {
    g_rendezvous = std::make_shared<Rendezvous>();
    auto seen = g_rendezvous->seen.get_future();
    spawn_with_captures();
    overwrite_stack();
    g_rendezvous->open.set_value();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    ASSERT_EQ(seen.get(), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace pellum
