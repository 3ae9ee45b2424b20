#pragma once
// The host's thread facility: named threads with a chosen stack size whose
// outcome (a value or a failure) crosses to the joining side through a slot,
// and the start-up of the main routine. Failures that escape a thread's body
// or the main routine are reported on standard error as
//   thread '<name>' failed at <file>:<line>:
//   <message>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvorn {

// A failure raised on purpose; it remembers where.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// The calling thread's name as the facility knows it ("<unnamed>" for threads
// it did not start).
const std::string& current_thread_name();

// The failure report for the calling thread, on standard error.
void report_failure(std::string_view message, std::optional<std::source_location> where);

// The language start-up: names the calling thread "main", runs `routine` and
// returns 0, or 101 after the failure report when a failure escapes it.
int start_main(const std::function<void()>& routine);

// Why a thread could not be created.
struct SpawnError {
  int code;  // errno value
  // "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily unavailable\" }"
  std::string debug() const;
};

struct ThreadFailure {
  std::string message;
};

template <class T>
using Outcome = std::variant<T, ThreadFailure>;

// The creation call; a seam so tests can make creation fail.
using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

namespace detail {
struct Start {
  std::string name;
  std::string os_name;
  std::size_t stack_size = 0;  // 0: the system's default
  CreateThread create = &pthread_create;
};
// Creates the thread; it names itself, then runs `body` once.
std::optional<SpawnError> start(const Start& how, std::unique_ptr<std::function<void()>> body, pthread_t* thread);
void join(pthread_t thread);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  // Waits, without a time limit, until the thread has ended; then takes its
  // outcome out of the slot. Once only.
  Outcome<T> join() {
    detail::join(thread_);
    return std::move(*slot_->outcome);
  }

 private:
  template <class>
  friend class SpawnResult;
  friend class ThreadBuilder;
  struct Slot {
    std::optional<Outcome<T>> outcome;  // empty until the thread fills it, once
  };
  JoinHandle(pthread_t thread, std::shared_ptr<Slot> slot) : thread_(thread), slot_(std::move(slot)) {}
  pthread_t thread_;
  std::shared_ptr<Slot> slot_;
};

class ThreadBuilder {
 public:
  // `name` is the full name used in failure reports; the system's thread name
  // (15 bytes at most) is `os_name`, or the start of `name`.
  ThreadBuilder& name(std::string name) {
    how_.name = std::move(name);
    return *this;
  }
  ThreadBuilder& os_name(std::string name) {
    how_.os_name = std::move(name);
    return *this;
  }
  ThreadBuilder& stack_size(std::size_t bytes) {
    how_.stack_size = bytes;
    return *this;
  }
  ThreadBuilder& create_with(CreateThread create) {
    how_.create = create;
    return *this;
  }

  // Starts `body` on the new thread. A failure escaping the body is reported
  // there (at `where` unless it is a Panic that knows better) and becomes the
  // thread's failed outcome instead of ending the process.
  template <class F, class T = std::invoke_result_t<F&>>
  std::variant<JoinHandle<T>, SpawnError> spawn(F body, std::source_location where = std::source_location::current()) {
    using Slot = typename JoinHandle<T>::Slot;
    auto slot = std::make_shared<Slot>();
    auto run = std::make_unique<std::function<void()>>(
        [slot, body = std::move(body), where]() mutable {
          try {
            slot->outcome.emplace(std::in_place_index<0>, body());
          } catch (const Panic& p) {
            report_failure(p.what(), p.where());
            slot->outcome.emplace(std::in_place_index<1>, ThreadFailure{p.what()});
          } catch (const std::exception& e) {
            report_failure(e.what(), where);
            slot->outcome.emplace(std::in_place_index<1>, ThreadFailure{e.what()});
          } catch (...) {
            report_failure("a failure of unknown kind", where);
            slot->outcome.emplace(std::in_place_index<1>, ThreadFailure{"a failure of unknown kind"});
          }
          slot.reset();  // the joining side alone holds the slot from here on
        });
    pthread_t thread{};
    if (auto error = detail::start(how_, std::move(run), &thread)) return *error;
    return JoinHandle<T>(thread, std::move(slot));
  }

 private:
  detail::Start how_;
};

}  // namespace halvorn
