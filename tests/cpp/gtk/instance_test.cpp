// The lock that keeps one program per config and data folder, on real folders
// and with real processes, and the bus name that keeps programs on other
// folders apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

  // A child process that takes the lock on `folders`, says so, and waits to be
  // killed; optionally it first starts a program of its own that outlives it.
  Holder holder(const std::vector<std::string>& folders, bool start_program = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto attempt = InstanceLock::take(folders);
      Holder self{::getpid(), 0};
      if (start_program) {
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
      if (::write(ready[1], &self, sizeof self) != sizeof self) ::_exit(1);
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
  const Holder first = holder({where}, /*start_program=*/true);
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
