/*
 * Keeps one process-wide sink and level behind a mutex: set_sink replaces both, and enabled and
 * write read them under the same lock. write copies the shared pointer out before calling, so a
 * sink swapped away meanwhile stays alive until that call returns.
 */
#include "cairn/core/log.hpp"

#include <memory>
#include <mutex>

namespace cairn::log {

namespace {
struct State {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
  Level max_level = Level::Info;
};

State& state() {
  static State s;
  return s;
}
}  // namespace

void set_sink(Sink sink, Level max_level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An empty std::function is stored as nullptr, which enabled and write both treat as logging
  // off.
  s.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  s.max_level = max_level;
}

bool enabled(Level level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Lower numbers are more severe, so with max Info (3), Warn (2) passes and Debug (4) does not.
  return s.sink && level <= s.max_level;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.sink || level > s.max_level) return;
    sink = s.sink;
  }
  // Called outside the lock so that a sink may log or swap sinks itself.
  (*sink)(level, target, message);
}

}  // namespace cairn::log
