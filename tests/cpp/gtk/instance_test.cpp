// The lock that keeps one program per config and data folder, on real folders
// and with real processes, the bus name that keeps programs on other folders
// apart, and a session bus that does not answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cairn/gtk/instance.hpp"

namespace cairn::gtk {
namespace {

namespace fs = std::filesystem;
using Outcome = InstanceLock::Outcome;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cairn-lock-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string folder(const std::string& name) const { return (root_ / name / "com.example.app").string(); }

  struct Holder {
    pid_t pid = 0;
    pid_t program = 0;  // the program it started, or 0
  };

  enum class Then { WaitToBeKilled, StartAProgram, StopAndEnd };
  // A child process that takes the lock on `folders`, says so, and waits to be
  // killed; or it first starts a program of its own that outlives it; or, as a
  // program whose stop has begun, turns its lock shared and ends a little later.
  Holder holder(const std::vector<std::string>& folders, Then then = Then::WaitToBeKilled) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto attempt = InstanceLock::take(folders);
      Holder self{::getpid(), 0};
      if (then == Then::StartAProgram) {
        // Until its exec the program still shares every descriptor: wait for
        // the exec, which closes this close-on-exec pipe.
        int execed[2];
        if (::pipe2(execed, O_CLOEXEC) != 0) ::_exit(1);
        if ((self.program = ::fork()) == 0) {
          ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        ::close(execed[1]);
        char none;
        while (::read(execed[0], &none, 1) < 0 && errno == EINTR) {
        }
        ::close(execed[0]);
      }
      if (attempt.outcome != Outcome::Taken) self.pid = 0;
      if (then == Then::StopAndEnd && !attempt.lock->share()) self.pid = 0;
      if (::write(ready[1], &self, sizeof self) != sizeof self) ::_exit(1);
      if (then == Then::StopAndEnd) {
        ::usleep(300 * 1000);
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    Holder got;
    EXPECT_EQ(::read(ready[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    ::close(ready[0]);
    EXPECT_EQ(got.pid, pid) << "the holder did not get the lock";
    return {pid, got.program};
  }

  static void kill_hard(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  fs::path root_;
};

TEST_F(InstanceLockTest, ASecondHolderIsRefusedWhileTheFirstLivesAndGrantedOnceItIsKilled) {
  const std::string where = folder("config");
  const pid_t first = holder({where}).pid;
  EXPECT_EQ(InstanceLock::take({where}).outcome, Outcome::Held);
  EXPECT_EQ(InstanceLock::take({where}).outcome, Outcome::Held);  // a refusal leaves nothing behind

  kill_hard(first);
  auto after = InstanceLock::take({where});
  EXPECT_EQ(after.outcome, Outcome::Taken);
  EXPECT_TRUE(after.lock.has_value());
}

TEST_F(InstanceLockTest, AProgramTheHolderStartedDoesNotKeepTheLock) {
  // rsync may still be copying when the window is killed.
  const std::string where = folder("config");
  const Holder first = holder({where}, Then::StartAProgram);
  ASSERT_GT(first.program, 0);
  kill_hard(first.pid);
  ASSERT_EQ(::kill(first.program, 0), 0) << "the started program should still run";
  EXPECT_EQ(InstanceLock::take({where}).outcome, Outcome::Taken);
  ::kill(first.program, SIGKILL);
}

TEST_F(InstanceLockTest, EachFolderHasItsOwnLockAndALockEndsWithItsHolder) {
  auto a = InstanceLock::take({folder("a")});
  auto b = InstanceLock::take({folder("b")});
  EXPECT_EQ(a.outcome, Outcome::Taken);
  EXPECT_EQ(b.outcome, Outcome::Taken);
  EXPECT_EQ(InstanceLock::take({folder("a")}).outcome, Outcome::Held);
  // Created with the folder, readable only by the user.
  EXPECT_EQ(fs::status(folder("a")).permissions() & fs::perms::all, fs::perms::owner_all);

  a.lock.reset();
  EXPECT_EQ(InstanceLock::take({folder("a")}).outcome, Outcome::Taken);
}

TEST_F(InstanceLockTest, AFolderThatCannotBeMadeLeavesTheStartWithoutALock) {
  fs::create_directories(root_);
  const fs::path file = root_ / "plain-file";
  std::fclose(std::fopen(file.c_str(), "w"));
  auto attempt = InstanceLock::take({(file / "com.example.app").string()});
  EXPECT_EQ(attempt.outcome, Outcome::Unavailable);
  EXPECT_FALSE(attempt.lock.has_value());
  EXPECT_NE(attempt.error.find("plain-file"), std::string::npos) << attempt.error;
}

TEST_F(InstanceLockTest, AFolderIsClaimedWithoutWritingInIt) {
  // An "instance.lock" that cannot be opened for writing; a directory of that
  // name holds for root too, which permissions would not.
  const std::string where = folder("config");
  fs::create_directories(fs::path(where) / "instance.lock");
  const pid_t first = holder({where}).pid;
  auto second = InstanceLock::take({where});
  EXPECT_EQ(second.outcome, Outcome::Held);
  EXPECT_EQ(second.held, where);
  kill_hard(first);
}

TEST_F(InstanceLockTest, AnEarlierVersionHoldingOnlyItsLockFileKeepsTheFolderHeldBothWays) {
  const std::string config = folder("config"), data = folder("data");
  const std::string file = config + "/instance.lock";
  // How an earlier version claimed the config folder.
  const auto earlier_claim = [&file] {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
  };

  // No file: nothing to take, nothing created.
  auto fresh = InstanceLock::take({config, data}, {file});
  EXPECT_EQ(fresh.outcome, Outcome::Taken);
  EXPECT_FALSE(fs::exists(file));
  // This version running: the earlier one is refused.
  std::fclose(std::fopen(file.c_str(), "w"));
  fs::permissions(file, fs::perms::owner_read);
  fresh.lock.reset();
  auto running = InstanceLock::take({config, data}, {file});
  EXPECT_EQ(running.outcome, Outcome::Taken);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(earlier_claim(), -1);
  running.lock.reset();

  // The earlier version running: this one finds the config folder held.
  const int earlier = earlier_claim();
  ASSERT_GE(earlier, 0);
  auto second = InstanceLock::take({config, data}, {file});
  EXPECT_EQ(second.outcome, Outcome::Held);
  EXPECT_EQ(second.held, config);
  EXPECT_FALSE(second.stopping) << "an earlier version never says it is stopping";
  EXPECT_EQ(InstanceLock::take({data}).outcome, Outcome::Taken) << "the refusal kept a folder locked";
  ::close(earlier);
  EXPECT_EQ(InstanceLock::take({config, data}, {file}).outcome, Outcome::Taken);
}

TEST_F(InstanceLockTest, ASecondProgramSharingEitherFolderFindsItHeld) {
  struct Case {
    const char* what;
    std::vector<std::string> first, second;
    std::string shared;
  };
  const std::string data = folder("data"), config = folder("config");
  const std::vector<Case> cases = {
      {"two config folders on one data folder", {folder("config-1"), data}, {folder("config-2"), data}, data},
      {"one config folder with two data folders", {config, folder("data-1")}, {config, folder("data-2")}, config},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t first = holder(c.first).pid;
    auto second = InstanceLock::take(c.second);
    EXPECT_EQ(second.outcome, Outcome::Held);
    EXPECT_FALSE(second.lock.has_value());
    EXPECT_EQ(second.held, c.shared);
    kill_hard(first);
    // The refusal left none of the second's own folders locked.
    for (const std::string& f : c.second) EXPECT_EQ(InstanceLock::take({f}).outcome, Outcome::Taken) << f;
  }
}

TEST_F(InstanceLockTest, OneFolderNamedTwiceIsClaimedOnce) {
  // XDG_DATA_HOME equal to XDG_CONFIG_HOME, or reached through a link.
  const std::string where = folder("both");
  fs::create_directories(where);
  const std::string link = (root_ / "link").string();
  fs::create_directory_symlink(where, link);
  auto attempt = InstanceLock::take({where, link, where});
  EXPECT_EQ(attempt.outcome, Outcome::Taken);
  EXPECT_EQ(attempt.error, "");
  EXPECT_EQ(InstanceLock::take({link}).outcome, Outcome::Held);
}

// NFS's flock: record locks, and an exclusive one only on a file opened for
// writing (flock(2), "NFS details").
int nfs_lock(int fd) {
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return EBADF;
  return InstanceLock::lock_now(fd);
}

TEST_F(InstanceLockTest, WhereOnlyAFileOpenedForWritingCanBeLockedALockFileInEachFolderIsTaken) {
  const std::string config = folder("config"), data = folder("data");
  const std::string earlier_file = config + "/instance.lock";
  auto first = InstanceLock::take({config, data}, {earlier_file}, nfs_lock);
  EXPECT_EQ(first.outcome, Outcome::Taken);
  EXPECT_EQ(first.error, "");
  for (const std::string& f : {config, data}) {
    EXPECT_EQ(fs::status(f + "/instance.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << f;
  }
  // A second program there, or an earlier version (which locks the config
  // folder's file opened for writing), is refused.
  auto second = InstanceLock::take({config, data}, {earlier_file}, nfs_lock);
  EXPECT_EQ(second.outcome, Outcome::Held);
  EXPECT_TRUE(second.held == config || second.held == data) << second.held;
  const int earlier = ::open(earlier_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(earlier, 0);
  EXPECT_NE(::flock(earlier, LOCK_EX | LOCK_NB), 0);
  // Released with its holder; the earlier version's lock keeps this one out.
  first.lock.reset();
  ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
  auto while_earlier = InstanceLock::take({config, data}, {earlier_file}, nfs_lock);
  EXPECT_EQ(while_earlier.outcome, Outcome::Held);
  EXPECT_EQ(while_earlier.held, config);
  ::close(earlier);
  EXPECT_EQ(InstanceLock::take({config, data}, {earlier_file}, nfs_lock).outcome, Outcome::Taken);
}

TEST_F(InstanceLockTest, AHolderWhoseStopHasBegunIsSeenEndingAndKeepsTheFoldersUntilItEnds) {
  struct Case {
    const char* what;
    InstanceLock::LockCall lock;
  };
  for (const Case& c : {Case{"folder locks", InstanceLock::lock_now}, Case{"lock files", nfs_lock}}) {
    SCOPED_TRACE(c.what);
    const std::string config = folder("config"), data = folder("data");
    const std::string earlier_file = config + "/instance.lock";
    fs::create_directories(config);
    std::fclose(std::fopen(earlier_file.c_str(), "w"));

    auto first = InstanceLock::take({config, data}, {earlier_file}, c.lock);
    ASSERT_EQ(first.outcome, Outcome::Taken);
    auto running = InstanceLock::take({config, data}, {earlier_file}, c.lock);
    EXPECT_EQ(running.outcome, Outcome::Held);
    EXPECT_FALSE(running.stopping);

    ASSERT_TRUE(first.lock->share());
    for (int look = 0; look < 2; ++look) {  // a look leaves nothing behind
      auto stopping = InstanceLock::take({config, data}, {earlier_file}, c.lock);
      EXPECT_EQ(stopping.outcome, Outcome::Held);
      EXPECT_TRUE(stopping.stopping);
      EXPECT_FALSE(stopping.lock.has_value());
    }
    // Nor can an earlier version take its file before this process ends.
    const int earlier = ::open(earlier_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(earlier, 0);
    EXPECT_NE(::flock(earlier, LOCK_EX | LOCK_NB), 0);
    ::close(earlier);

    first.lock.reset();
    EXPECT_EQ(InstanceLock::take({config, data}, {earlier_file}, c.lock).outcome, Outcome::Taken);
    fs::remove_all(root_);
  }
}

TEST_F(InstanceLockTest, AStartWhileTheProgramOnItsFoldersStopsWaitsForItToEndAndThenClaimsThem) {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", TRUE);  // no bus
  g_setenv("HOME", root_.c_str(), TRUE);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) g_unsetenv(name);
  const std::vector<std::string> folders = {(root_ / ".config/com.example.app").string(),
                                            (root_ / ".local/share/com.example.app").string()};
  const pid_t stopping = holder(folders, Then::StopAndEnd).pid;

  ::testing::internal::CaptureStderr();
  auto claimed = claim_instance("com.example.app", "Example");
  const std::string said = ::testing::internal::GetCapturedStderr();
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Instance>>(claimed));
  EXPECT_NE(said.find(" is stopping; this start goes on once it has ended\n"), std::string::npos) << said;
  int status = 0;
  EXPECT_EQ(::waitpid(stopping, &status, 0), stopping);
  for (const std::string& f : folders) EXPECT_EQ(InstanceLock::take({f}).outcome, Outcome::Held) << f;
}

TEST_F(InstanceLockTest, AFolderRefusedWhoseLockFileCannotBeOpenedIsSaidAndTheOthersLockServes) {
  const std::string config = folder("config"), data = folder("data");
  fs::create_directories(fs::path(config) / "instance.lock");  // cannot be opened for writing, even by root
  auto attempt = InstanceLock::take({config, data}, {}, nfs_lock);
  EXPECT_EQ(attempt.outcome, Outcome::Taken);
  EXPECT_NE(attempt.error.find("cannot lock " + config + ": Bad file descriptor, nor open " + config +
                               "/instance.lock: Is a directory"),
            std::string::npos)
      << attempt.error;
  EXPECT_EQ(InstanceLock::take({data}, {}, nfs_lock).outcome, Outcome::Held);
}

// A session bus of the test's own; stopped, it still accepts connections but
// answers none, as a hung desktop bus does.
class PrivateBus {
 public:
  PrivateBus() {
    GError* error = nullptr;
    daemon_ = g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               &error, "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                               nullptr);
    if (!daemon_) {
      ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    address_ = line ? line : "";
    g_free(line);
    g_object_unref(out);
  }
  ~PrivateBus() {
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  const std::string& address() const { return address_; }
  void stop() { g_subprocess_send_signal(daemon_, SIGSTOP); }

 private:
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cairn-bus-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "run");
    g_setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), TRUE);  // no bus socket there
  }
  void TearDown() override {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(SessionBusTest, AStoppedBusIsSilentWithinTheLimitAndOthersAreToldApart) {
  PrivateBus bus;
  ASSERT_NE(bus.address(), "");
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  EXPECT_EQ(probe_session_bus(2000), SessionBus::Answering);

  bus.stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_session_bus(200), SessionBus::Silent);
  // Not a measure of speed: without its own limit it would wait on the bus for good.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  for (const char* refused : {"unix:path=/dev/null", "unix:path=/nonexistent/bus"}) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", refused, TRUE);
    EXPECT_EQ(probe_session_bus(2000), SessionBus::Absent) << refused;
  }
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(probe_session_bus(2000), SessionBus::Absent);
}

TEST_F(SessionBusTest, AfterASilentBusNothingReachesItAndTheFolderLocksAloneClaimTheStart) {
  PrivateBus bus;
  ASSERT_NE(bus.address(), "");
  bus.stop();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  g_setenv("HOME", root_.c_str(), TRUE);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) g_unsetenv(name);

  ::testing::internal::CaptureStderr();
  avoid_a_silent_session_bus();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "cairn: the session bus did not answer within 2 s; going on without it\n");
  // What GTK, the web view and the host's own calls would each reach.
  GError* error = nullptr;
  GDBusConnection* reached = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_EQ(reached, nullptr);
  if (error) g_error_free(error);

  auto claimed = claim_instance("com.example.app", "Example");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Instance>>(claimed));
  EXPECT_EQ(InstanceLock::take({(root_ / ".config/com.example.app").string()}).outcome, Outcome::Held);
}

TEST(InstanceBusName, TheIdentifierOnTheDefaultFolderAndAValidNameOfItsOwnElsewhere) {
  const std::string id = "com.vantreel.halvorn-calendar";
  const std::string home = "/home/ann/.config/" + id;
  EXPECT_EQ(instance_bus_name(id, home, home), id);

  const std::string a = instance_bus_name(id, "/tmp/run-1/config/" + id, home);
  const std::string b = instance_bus_name(id, "/tmp/run-2/config/" + id, home);
  for (const std::string& name : {a, b}) {
    EXPECT_TRUE(g_application_id_is_valid(name.c_str())) << name;
    EXPECT_EQ(name.rfind(id + ".", 0), 0u) << name;
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(a, instance_bus_name(id, "/tmp/run-1/config/" + id, home));
}

}  // namespace
}  // namespace cairn::gtk
