/*
 * Checks the thread helpers: a ThreadBuilder sets a thread's name, OS name, stack size and
 * creation function, then spawn yields either a JoinHandle or a SpawnError. join gives a variant
 * holding the body's value at index 0 or a ThreadFailure at index 1. A failing body prints one
 * report naming the thread and the file and line where spawn was called. start_main runs a routine
 * as thread "main" and returns 0, or 101 after a Panic.
 */
#include "src/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

using halvorn::JoinHandle;
using halvorn::SpawnError;
using halvorn::ThreadBuilder;
using halvorn::ThreadFailure;

// Unwraps a spawn result, turning a SpawnError into an exception carrying its debug text.
template <class T>
JoinHandle<T> started(std::variant<JoinHandle<T>, SpawnError> spawned) {
  if (auto* e = std::get_if<SpawnError>(&spawned)) throw std::runtime_error(e->debug());
  return std::move(std::get<JoinHandle<T>>(spawned));
}

TEST(ThreadTest, RunsTheBodyOnceWithNameAndStack) {
  struct Seen {
    std::string name, os_name;
    std::size_t stack = 0;
  };
  std::atomic<int> runs{0};
  // name is what current_thread_name returns, while os_name is what pthread_getname_np reads.
  // Linux limits OS thread names to 15 characters plus the terminator, and "create-context" has
  // 14.
  auto handle = started(ThreadBuilder()
                            .name("create-generated-application-context")
                            .os_name("create-context")
                            .stack_size(8 * 1024 * 1024)
                            .spawn([&runs] {
                              ++runs;
                              Seen s;
                              s.name = halvorn::current_thread_name();
                              char os[16] = {};
                              pthread_getname_np(pthread_self(), os, sizeof os);
                              s.os_name = os;
                              pthread_attr_t attr;
                              pthread_getattr_np(pthread_self(), &attr);
                              pthread_attr_getstacksize(&attr, &s.stack);
                              pthread_attr_destroy(&attr);
                              return s;
                            }));
  auto outcome = handle.join();
  ASSERT_EQ(outcome.index(), 0u);
  const Seen& s = std::get<0>(outcome);
  EXPECT_EQ(s.name, "create-generated-application-context");
  EXPECT_EQ(s.os_name, "create-context");
  // At least, not equal: the reported stack may be larger than the size requested.
  EXPECT_GE(s.stack, 8u * 1024 * 1024);
  EXPECT_EQ(runs, 1);
}

TEST(ThreadTest, TheValueCrossesWhole) {
  // A unique_ptr cannot be copied, so this shows the value is moved out through join.
  auto handle = started(ThreadBuilder().name("w").spawn([] { return std::make_unique<std::string>("context"); }));
  auto outcome = handle.join();
  ASSERT_EQ(outcome.index(), 0u);
  EXPECT_EQ(*std::get<0>(outcome), "context");
}

TEST(ThreadTest, AFailureBecomesTheOutcomeAndIsReportedOnce) {
  std::atomic<int> runs{0};
  ::testing::internal::CaptureStderr();
  // line holds the number of the spawn call, not the throw two lines later. The report points at
  // where the thread was spawned.
  int line = __LINE__ + 1;
  auto handle = started(ThreadBuilder().name("ctx-builder").spawn([&runs]() -> int {
    ++runs;
    throw std::runtime_error("a required value was an error: bad version");
  }));
  auto outcome = handle.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcome.index(), 1u);
  EXPECT_EQ(std::get<ThreadFailure>(outcome).message, "a required value was an error: bad version");
  EXPECT_EQ(runs, 1);
  // An exact match shows the report was printed once and nothing else was written.
  EXPECT_EQ(err, std::string("thread 'ctx-builder' failed at ") + __FILE__ + ":" + std::to_string(line) +
                     ":\na required value was an error: bad version\n");
}

int refuse(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ThreadTest, CreationFailureRunsNothing) {
  std::atomic<int> runs{0};
  // create_with swaps in refuse for the thread creation call, so spawn fails before the body could
  // run.
  auto spawned = ThreadBuilder().name("w").stack_size(8 * 1024 * 1024).create_with(&refuse).spawn([&runs] {
    ++runs;
    return 0;
  });
  ASSERT_TRUE(std::holds_alternative<SpawnError>(spawned));
  EXPECT_EQ(std::get<SpawnError>(spawned).debug(),
            std::string("Os { code: 11, kind: WouldBlock, message: \"") + std::strerror(EAGAIN) + "\" }");
  EXPECT_EQ(runs, 0);
}

TEST(ThreadTest, MainRoutineOutcomes) {
  // A normal return gives 0, and inside the routine the current thread name is "main".
  EXPECT_EQ(halvorn::start_main([] { EXPECT_EQ(halvorn::current_thread_name(), "main"); }), 0);
  ::testing::internal::CaptureStderr();
  int line = __LINE__ + 1;
  // A Panic gives 101. Its report names 'main' and the line of the start_main call.
  int code = halvorn::start_main([] { throw halvorn::Panic("unable to go on"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, std::string("thread 'main' failed at ") + __FILE__ + ":" + std::to_string(line) + ":\nunable to go on\n");
}

}  // namespace
