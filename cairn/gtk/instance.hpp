#pragma once
// One running program per user and folder. Two programs on one config folder
// (the database) or one data folder (the page's stored state, the backups)
// would each write their whole state over the other's, so a second start
// hands over to the first and ends. Kernel locks decide who is first; the
// session bus, where one answers, carries the hand-over. A program that has
// begun to stop is no longer the one to hand over to: a start waits for it to
// end, then opens as usual.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cairn/core/gobject.hpp"

namespace cairn::gtk {

// The exit code of a second start that could not hand over.
inline constexpr int kAlreadyRunningExit = 75;

struct LockAttempt;

// Exclusive flock(2)s on folders themselves, through descriptors opened
// read-only: where the file system allows that, no file is written, so a
// folder whose files cannot be created or opened for writing is still claimed. The kernel drops them when the holder
// ends in any way (SIGKILL, a crash), so nothing left behind blocks a start.
class InstanceLock {
 public:
  enum class Outcome { Taken, Held, Unavailable };
  // Where the file system refuses a folder's own lock (NFS emulates flock
  // with record locks, and an exclusive one needs a file opened for
  // writing), this file inside it, opened for writing, is locked instead. An
  // earlier version locked the one in the config folder, so both meet there.
  static constexpr const char* kLockFile = "instance.lock";

  // An exclusive lock on `fd` without waiting: 0, or the errno that refused
  // it (EWOULDBLOCK when another program holds it).
  using LockCall = int (*)(int fd);
  static int lock_now(int fd);

  // Creates each folder (0700) when missing and locks each distinct folder
  // once. Every program takes them in the same order (by device and inode),
  // so two starts never each hold one and give up on the other.
  // `earlier_files`: files an earlier version locked instead, locked as well
  // where they exist (read-only, never created); one held by another program
  // makes its folder held. `lock` stands in for lock_now in tests.
  static LockAttempt take(const std::vector<std::string>& folders, const std::vector<std::string>& earlier_files = {},
                          LockCall lock = lock_now);

  // At a stop: turns every lock into a shared one. A later start still
  // cannot take the folders until this process has ended (the web view's
  // storage is still writing), but it can tell by a shared lock of its own
  // that the holder is ending rather than running on. False when a lock
  // could not be turned: flock(2) does not promise to turn one in a single
  // step, and a start may have taken it in between.
  bool share();

  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(std::vector<int> fds) : fds_(std::move(fds)) {}
  std::vector<int> fds_;
};

struct LockAttempt {
  // Taken when at least one folder is locked and none is held by another.
  InstanceLock::Outcome outcome;
  std::optional<InstanceLock> lock;  // set when Taken
  std::string held;                  // the folder another program has, when Held
  bool stopping = false;             // when Held: that program has begun its stop and is ending
  std::string error;                 // why a folder could not be locked, if one could not
};

// The application id on the session bus for one folder: the identifier for
// the user's default config folder, the identifier with a mark of the folder
// otherwise, so programs on other folders (every test run) never meet on one
// bus and programs on one folder always do.
std::string instance_bus_name(const std::string& identifier, const std::string& folder,
                              const std::string& default_folder);

// Held by the first start for as long as it runs.
class Instance {
 public:
  // `apps`: registered as the bus's primary for this start, one per folder;
  // empty without a bus.
  Instance(std::optional<InstanceLock> lock, std::vector<GPtr<GApplication>> apps);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // Runs on the UI thread when a later start hands over to this one.
  void on_activate(std::function<void()> fn) { activate_ = std::move(fn); }
  // At the start of the stop: gives up what says this program runs (its bus
  // names; its locks turn shared) and keeps what says it is alive (the shared
  // locks, until the process ends). A hand-over from now on is ignored: the
  // window it would bring back is about to go.
  void stopping();

 private:
  std::optional<InstanceLock> lock_;
  std::vector<GPtr<GApplication>> apps_;
  std::vector<gulong> handlers_;
  std::function<void()> activate_;
  bool stopping_ = false;
};

// Whether the session bus answers: Absent when none is named, Silent when
// it accepts a connection but does not greet it within `limit_ms`. Asks on
// a connection of its own; returns within the limit (and a short grace for
// the abandoned attempt to wind down).
enum class SessionBus { Absent, Answering, Silent };
SessionBus probe_session_bus(int limit_ms);

// Before GTK starts: a session bus that does not answer would hold the
// toolkit's accessibility bridge, the web view and the instance claim, each
// without a limit of its own. When it is Silent, the whole process (and the
// web view's processes, which inherit the environment) is pointed at a bus
// address that fails at once, so everything goes on as on a desktop without
// a bus and the folder locks alone keep one program; says so in one line.
void avoid_a_silent_session_bus();

// How a start ended that found another program on its folders.
struct AlreadyRunning {
  int exit_code;  // 0: handed over; kAlreadyRunningExit: the user was told
};

// First on its config and data folders: the Instance (without a lock only
// when none could be had at all; the start then goes on as it always did).
// A program on them that is stopping is waited for, a little past the longest
// a stop takes, and then the folders are claimed. Otherwise hands over to the
// program on them, or says in a message box that it is running (also when one
// that is stopping has not ended by then). GTK must be initialised; nothing
// else of the program has run yet.
std::variant<std::unique_ptr<Instance>, AlreadyRunning> claim_instance(const std::string& identifier,
                                                                       const std::string& product_name);

}  // namespace cairn::gtk
