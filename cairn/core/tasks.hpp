#pragma once
// The async runtime: a pool of worker threads that runs task commands.
#include <functional>
#include <memory>

namespace cairn {

class TaskRuntime {
 public:
  explicit TaskRuntime(int max_threads = 8);
  ~TaskRuntime();  // waits for running tasks
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cairn
