// The real program on a display (e.g. Xvfb), stopped by the signals a desktop
// sends: once its page has finished, it ends as each signal ends a program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "src/process.hpp"

namespace {

namespace fs = std::filesystem;

// The page has started its storage: the database file exists.
bool page_started(const std::string& home) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "metadata.db") return true;
  }
  return false;
}

TEST(StopSignals, TheProgramEndsAsTheSignalDoes) {
  if (!g_getenv("DISPLAY")) GTEST_SKIP() << "no display";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    halvorn::testing::TempHome home;
    GSubprocessLauncher* l = home.launcher(G_SUBPROCESS_FLAGS_STDERR_SILENCE, {"WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER"});
    g_subprocess_launcher_setenv(l, "GSETTINGS_BACKEND", "memory", TRUE);
    g_subprocess_launcher_setenv(l, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorn-test-bus", TRUE);
    GError* error = nullptr;
    const std::string path = halvorn::testing::program("halvorn-calendar");
    GSubprocess* p = g_subprocess_launcher_spawn(l, &error, path.c_str(), nullptr);
    g_object_unref(l);
    ASSERT_NE(p, nullptr) << error->message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!page_started(home.root()) && std::chrono::steady_clock::now() < deadline) g_usleep(20'000);
    EXPECT_TRUE(page_started(home.root()));
    g_subprocess_send_signal(p, signal);
    // The stop's own limits end it within seconds; the harness kills a hang.
    g_subprocess_wait(p, nullptr, nullptr);
    EXPECT_TRUE(g_subprocess_get_if_signaled(p));
    if (g_subprocess_get_if_signaled(p)) EXPECT_EQ(g_subprocess_get_term_sig(p), signal);
    g_object_unref(p);
  }
}

}  // namespace
