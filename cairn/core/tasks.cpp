#include "cairn/core/tasks.hpp"

#include <glib.h>

#include <exception>
#include <string>

#include "cairn/core/log.hpp"

namespace cairn {

namespace {
constexpr std::string_view kTarget = "cairn::tasks";

void run_task(gpointer data, gpointer /*pool_data*/) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  // A failing task must not take the process down with it.
  try {
    (*task)();
  } catch (const std::exception& e) {
    log::write(log::Level::Error, kTarget, std::string("task failed: ") + e.what());
  } catch (...) {
    log::write(log::Level::Error, kTarget, "task failed");
  }
}
}  // namespace

struct TaskRuntime::Impl {
  GThreadPool* pool = nullptr;
};

TaskRuntime::TaskRuntime(int max_threads) : impl_(std::make_unique<Impl>()) {
  // Shared (non-exclusive) threads: idle workers go back to GLib's pool.
  impl_->pool = g_thread_pool_new(run_task, nullptr, max_threads, FALSE, nullptr);
}

TaskRuntime::~TaskRuntime() {
  // Queued tasks still run; waits until the last one has finished.
  g_thread_pool_free(impl_->pool, FALSE, TRUE);
}

void TaskRuntime::spawn(std::function<void()> task) {
  GError* error = nullptr;
  if (!g_thread_pool_push(impl_->pool, new std::function<void()>(std::move(task)), &error)) {
    // The task stays queued and runs once a worker is free.
    log::write(log::Level::Warn, kTarget, std::string("no new worker thread: ") + error->message);
    g_error_free(error);
  }
}

}  // namespace cairn
