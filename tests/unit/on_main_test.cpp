#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/async.h"

namespace pellum {
namespace {

Task<int> answer_from_main() { co_return co_await runtime::on_main([] { return 7; }); }
Task<int> failure_from_main() {
  co_return co_await runtime::on_main([]() -> int { throw std::runtime_error("main step failed"); });
}

// A main thread that runs the step at once, before the task has begun to wait for it.
class OnMain : public testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    runtime::set_main_poster([](std::function<void()> fn) { fn(); });
  }
  void TearDown() override { runtime::set_main_poster(nullptr); }
  template <class T>
  static T await(Task<T> task) {
    auto future = asio::co_spawn(runtime::io(), std::move(task), asio::use_future);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the task was never woken";
      std::_Exit(1);  // the task is stuck for good; nothing later could run
    }
    return future.get();
  }
};

TEST_F(OnMain, StepThatFinishesFirstStillWakesTheTask) {
  for (int i = 0; i < 100; ++i) ASSERT_EQ(await(answer_from_main()), 7);
}

TEST_F(OnMain, ExceptionOfTheStepReachesTheTask) {
  EXPECT_THROW(await(failure_from_main()), std::runtime_error);
}

}  // namespace
}  // namespace pellum
