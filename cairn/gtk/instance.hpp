#pragma once
// One running program per user and config folder. Two programs on the same
// folders would each write their whole state over the other's, so a second
// start hands over to the first and ends. A kernel lock decides who is first;
// the session bus, where one answers, carries the hand-over.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace cairn::gtk {

// The exit code of a second start that could not hand over.
inline constexpr int kAlreadyRunningExit = 75;

struct LockAttempt;

// An exclusive flock(2) on a file. The kernel drops it when the holder ends
// in any way (SIGKILL, a crash), so no file left behind ever blocks a start.
class InstanceLock {
 public:
  enum class Outcome { Taken, Held, Unavailable };
  // Creates `folder` (0700) and the lock file in it when missing.
  static LockAttempt take(const std::string& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct LockAttempt {
  InstanceLock::Outcome outcome;
  std::optional<InstanceLock> lock;  // set when Taken
  std::string error;                 // why, when Unavailable
};

// The application id on the session bus: the identifier for the user's
// default config folder, the identifier with a mark of the folder otherwise,
// so programs on other folders (every test run) never meet on one bus.
std::string instance_bus_name(const std::string& identifier, const std::string& folder,
                              const std::string& default_folder);

// Held by the first start for as long as it runs.
class Instance {
 public:
  // `app`: registered as the bus's primary for this start, or nullptr.
  Instance(std::optional<InstanceLock> lock, GtkApplication* app);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // Runs on the UI thread when a later start hands over to this one.
  void on_activate(std::function<void()> fn) { activate_ = std::move(fn); }

 private:
  std::optional<InstanceLock> lock_;
  GtkApplication* app_ = nullptr;
  gulong handler_ = 0;
  std::function<void()> activate_;
};

// How a start ended that found another program on its folders.
struct AlreadyRunning {
  int exit_code;  // 0: handed over; kAlreadyRunningExit: the user was told
};

// First on these folders: the Instance (without a lock only when none could
// be had at all; the start then goes on as it always did). Otherwise hands
// over to the first, or says in a message box that it is running. GTK must be
// initialised; nothing else of the program has run yet.
std::variant<std::unique_ptr<Instance>, AlreadyRunning> claim_instance(const std::string& identifier,
                                                                       const std::string& product_name);

}  // namespace cairn::gtk
