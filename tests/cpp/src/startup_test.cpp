// Start-up of the host: what run assembles, and how each start-up failure
// ends the process.
#include "src/lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "context/build_context.hpp"
#include "src/process.hpp"
// This test process reports failed allocations the way the host programs do.
#include "src/alloc_failure.cpp"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using halvorn::Seams;

// The tests match this line with EndsWith, which requires it to be the last output of a failed
// context build.
constexpr const char* kContextFailedLine = "error: the generated application context failed while it was being created\n";

// The real plugins are built here: they must see a temporary home, set
// before GLib first reads the folders. Death-test children start this binary
// again and inherit the parent's home; only the parent removes it.
class HomeEnvironment : public ::testing::Environment {
 public:
  // The first process creates the temporary home and publishes its path in HALVORN_TEST_HOME. A
  // re-run child finds the variable set and reuses the path without owning it. HOME and the XDG
  // folders are then pointed under that root, for example root + "/.config".
  HomeEnvironment() {
    const char* inherited = g_getenv("HALVORN_TEST_HOME");
    if (!inherited) {
      owned_ = std::make_unique<halvorn::testing::TempHome>();
      g_setenv("HALVORN_TEST_HOME", owned_->root().c_str(), TRUE);
    }
    std::string root = inherited ? inherited : owned_->root();
    g_setenv("HOME", root.c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), TRUE);
  }
  // Only a process that created owned_ removes the directory; children leave it alone.
  void TearDown() override { owned_.reset(); }

 private:
  std::unique_ptr<halvorn::testing::TempHome> owned_;
};
// The comma expression lets the registration run in a namespace-scope initializer, before any test
// starts. GoogleTest takes ownership of the environment object.
const bool home_set = (::testing::AddGlobalTestEnvironment(new HomeEnvironment), true);

// Counts calls to counted_context; the shell test expects exactly one.
std::atomic<int> contexts_built{0};
// Storing the allocation in a volatile global means the write must be performed, so the call in
// exhausting_context is kept.
void* volatile kept = nullptr;

// Matches pthread_create's signature and returns EAGAIN, which is 11 on Linux. This gives the
// "code: 11, kind: WouldBlock" text expected below.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

cairn::Context counted_context() {
  ++contexts_built;
  // This marker lets ThreadCreationFailure check that no context was built.
  std::fputs("context was built\n", stderr);
  return halvorn::build_context();
}
cairn::Context failing_context() { throw std::runtime_error("a required value was an error: unexpected end of input"); }
cairn::Context exhausting_context() {
  // 1 << 62 is 4611686018427387904, the byte count in the expected allocation failure message.
  volatile std::size_t huge = std::size_t(1) << 62;
  kept = ::operator new(huge);
  return {};
}

// The ShellError's kind and text appear in the report as "Runtime(cannot open display)".
halvorn::ShellResult no_display(cairn::Builder&&, cairn::Context) {
  return cairn::gtk::ShellError{"Runtime", "cannot open display"};
}

// Runs run_with under start_main and exits with its code. The death tests then read 101 or the
// signal.
[[noreturn]] void start(const Seams& seams) {
  std::exit(halvorn::start_main([&] { halvorn::run_with(seams); }));
}

class StartupTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs this binary for each death test, which is why HomeEnvironment
  // checks HALVORN_TEST_HOME.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Thread creation is refused before the context seam runs, so its marker must be absent from the
// output.
TEST_F(StartupTest, ThreadCreationFailure) {
  Seams seams;
  seams.create_thread = &refuse_thread;
  seams.build_context = &counted_context;
  seams.build_shell = &no_display;
  EXPECT_EXIT(start(seams), ::testing::ExitedWithCode(101),
              AllOf(HasSubstr("thread 'main' failed at src/lib.cpp:"),
                    HasSubstr(":\nunable to create thread with 8MiB stack: Os { code: 11, kind: WouldBlock, message: "),
                    Not(HasSubstr("context was built"))));
}

// The failure is reported under the context thread's name, ending with kContextFailedLine. No
// report is made for 'main'.
TEST_F(StartupTest, ContextFailure) {
  Seams seams;
  seams.build_context = &failing_context;
  seams.build_shell = &no_display;
  EXPECT_EXIT(start(seams), ::testing::ExitedWithCode(101),
              AllOf(HasSubstr("thread 'create-generated-application-context' failed at src/lib.cpp:"),
                    HasSubstr(":\na required value was an error: unexpected end of input\n"),
                    EndsWith(kContextFailedLine), Not(HasSubstr("thread 'main'"))));
}

TEST_F(StartupTest, ShellBuildFailure) {
  Seams seams;
  seams.build_shell = &no_display;
  EXPECT_EXIT(start(seams), ::testing::ExitedWithCode(101),
              AllOf(HasSubstr("thread 'main' failed at src/lib.cpp:"),
                    EndsWith(":\nerror while running the application: Runtime(cannot open display)\n")));
}

// Allocation failure aborts with SIGABRT rather than exiting with 101, and the context-failed line
// is not printed.
TEST_F(StartupTest, MemoryExhaustionInTheContextAborts) {
  Seams seams;
  seams.build_context = &exhausting_context;
  seams.build_shell = &no_display;
  EXPECT_EXIT(start(seams), ::testing::KilledBySignal(SIGABRT),
              AllOf(HasSubstr("memory allocation of 4611686018427387904 bytes failed\n"),
                    Not(HasSubstr(kContextFailedLine))));
}

// Thrown from the shell seam to leave run_with once its checks are recorded, without starting a
// real shell.
struct ShellBuilt {};

TEST_F(StartupTest, TheShellGetsThePluginsInOrderTheHandlerAndTheWholeContext) {
  contexts_built = 0;
  std::vector<std::string> plugins;
  cairn::Context received;
  std::string greeting;
  Seams seams;
  seams.build_context = &counted_context;
  // The seam records plugin names and a copy of the context. It then builds an App on a stub host
  // and sends "greet" with the builder's invoke key.
  seams.build_shell = [&](cairn::Builder&& builder, cairn::Context context) -> halvorn::ShellResult {
    for (const auto& p : builder.plugins()) plugins.push_back(p->name());
    received = context;
    struct : cairn::Host {
      void dispatch(std::function<void()>) override {}
      cairn::DialogHost& dialogs() override { throw std::logic_error("none"); }
    } host;
    std::string key = builder.invoke_key();
    cairn::App app(std::move(builder), std::move(context), host);
    cairn::CommandCall call;
    call.command = "greet";
    call.payload = cairn::json{{"name", "run"}};
    call.invoke_key = key;
    app.handle(call, [&](cairn::Reply r) { greeting = r.value.get<std::string>(); });
    throw ShellBuilt{};
  };
  ::testing::internal::CaptureStderr();
  // Stderr is captured only to keep it out of the test output; its contents are discarded.
  EXPECT_THROW(halvorn::run_with(seams), ShellBuilt);
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(plugins, (std::vector<std::string>{"opener", "dialog", "fs", "sql", "shell", "os"}));
  EXPECT_EQ(greeting, "Hello, run! You've been greeted from C++!");
  EXPECT_EQ(contexts_built, 1);
  // The fresh context is compared field by field against what the seam received.
  const cairn::Context fresh = halvorn::build_context();
  EXPECT_EQ(received.identity.product_name, fresh.identity.product_name);
  EXPECT_EQ(received.identity.identifier, fresh.identity.identifier);
  EXPECT_EQ(received.package.version, fresh.package.version);
  EXPECT_TRUE(received.windows == fresh.windows);
  EXPECT_EQ(received.capability.grant_count(), fresh.capability.grant_count());
  EXPECT_EQ(received.capability.allowed.size(), fresh.capability.allowed.size());
  ASSERT_EQ(received.assets.entries.size(), fresh.assets.entries.size());
  EXPECT_EQ(received.assets.entries.data(), fresh.assets.entries.data());  // constants, not copies
  EXPECT_EQ(received.default_window_icon.rgba.data(), fresh.default_window_icon.rgba.data());
}

// The real programs, started as a user would, without a display.
TEST(StartupProgramTest, StartFailuresEndWith101) {
  struct Case {
    const char* program;
    const char* report;  // the failure report's first line
    const char* text;    // what follows it
    bool text_is_last;
  } cases[] = {
      {"halvorn-calendar", "thread 'main' failed at src/lib.cpp:", ":\nerror while running the application: ", false},
      {"halvorn-calendar-broken-context", "thread 'create-generated-application-context' failed at src/lib.cpp:",
       kContextFailedLine, true},
  };
  for (const auto& c : cases) {
    halvorn::testing::TempHome home;
    // DISPLAY and WAYLAND_DISPLAY are the variables named for the child's environment.
    auto run = halvorn::testing::run_to_end(home, {halvorn::testing::program(c.program)}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_TRUE(run.exited) << c.program;
    EXPECT_EQ(run.code, 101) << c.program;
    EXPECT_THAT(run.err, HasSubstr(c.report)) << c.program;
    // The broken-context report must end with kContextFailedLine. For halvorn-calendar, only the
    // start of the error line is matched.
    if (c.text_is_last)
      EXPECT_THAT(run.err, EndsWith(c.text)) << c.program;
    else
      EXPECT_THAT(run.err, HasSubstr(c.text)) << c.program;
  }
}

}  // namespace
