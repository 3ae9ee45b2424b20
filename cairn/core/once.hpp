#pragma once
// The one "reply once" guard: whatever a command, a dialog or a backend does,
// the first answer passes and later ones are dropped, from any thread.
#include <atomic>
#include <functional>
#include <utility>

namespace cairn {

class OnceFlag {
 public:
  // True for the first caller only.
  bool first() { return !fired_.exchange(true); }

 private:
  std::atomic<bool> fired_{false};
};

template <class T>
class Once {
 public:
  explicit Once(std::function<void(T)> done) : done_(std::move(done)) {}
  void operator()(T value) {
    if (flag_.first()) done_(std::move(value));
  }

 private:
  std::function<void(T)> done_;
  OnceFlag flag_;
};

}  // namespace cairn
