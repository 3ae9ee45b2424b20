/*
 * Checks three things about TaskRuntime. Spawned tasks run on worker threads, never the caller's,
 * and can run at the same time. A task that throws, with any type, does not stop later tasks.
 * Leaving the runtime's scope waits for every queued task.
 */
#include "cairn/core/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(TasksTest, RunOnWorkersConcurrently) {
  // Two tasks that each wait for the other: they only finish if both run at once.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> done{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  {
    cairn::TaskRuntime tasks(4);
    for (int i = 0; i < 2; ++i) {
      tasks.spawn([&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // The five-second bound makes a runtime that runs tasks one at a time fail this test
        // instead of hanging it.
        if (cv.wait_for(lock, 5s, [&] { return arrived == 2; })) ++done;
      });
    }
  }  // waits for both
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(on_caller);
}

TEST(TasksTest, AFailingTaskLeavesTheRuntimeWorking) {
  std::atomic<int> ran{0};
  {
    // With one worker, the counting task can run only after both throwing tasks were handled.
    cairn::TaskRuntime tasks(1);
    tasks.spawn([] { throw std::runtime_error("boom"); });
    tasks.spawn([] { throw 42; });
    tasks.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 1);
}

TEST(TasksTest, DestructionWaitsForQueuedTasks) {
  std::atomic<int> ran{0};
  {
    cairn::TaskRuntime tasks(1);
    for (int i = 0; i < 5; ++i)
      tasks.spawn([&] {
        std::this_thread::sleep_for(10ms);
        ++ran;
      });
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
