// The stop road in a real window and web view (needs an X display): a close
// by the window manager or by the page, and a signal, let the page's stop
// handler finish before the loop ends, within the limit; a second request,
// a page that is gone or of another address is not waited for. From the
// stop's start the program's claim says it is ending, and a hand-over does
// not bring its window back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cairn/gtk/backend.hpp"
#include "gtk/gtk_testkit.hpp"

namespace cairn::gtk {
namespace {

using namespace testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::mutex g_seen_mutex;
std::vector<std::string> g_seen;

std::vector<std::string> seen() {
  std::lock_guard lock(g_seen_mutex);
  return g_seen;
}

class RecordPlugin : public Plugin {
 public:
  RecordPlugin() : Plugin("test") {
    add("record", Mode::Task, [](CommandContext& c) {
      std::lock_guard lock(g_seen_mutex);
      g_seen.push_back(c.args.string("what"));
      return Reply::ok(nullptr);
    });
  }
};

Context test_context() {
  static const Bytes index = brotli("<!doctype html><html><body><p>stop test</p></body></html>");
  static std::vector<AssetEntry> entries = {{"/index.html", index.data(), index.size()}};
  Context context = one_window_context({"Cairn Stop Test", "1.0.0", "com.example.cairn-stop-test", "cairn-stop-test"},
                                       "Cairn Stop Test", entries);
  Grant grant;
  grant.windows = {"main"};
  context.capability.allowed["plugin:test|record"].push_back(grant);
  return context;
}

// Runs a function body in the page's own world; true once it has settled.
bool page(WebKitWebView* view, const std::string& body) {
  bool done = false;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          ADD_FAILURE() << error->message;
          g_error_free(error);
        }
        *static_cast<bool*>(data) = true;
      },
      &done);
  return spin_until([&] { return done; });
}

// The page's stop handlers: each records that it started through the
// command road, then ends as its name says.
const char* const kAnswers = R"(
  const record = (what) => window.__CAIRN_INTERNALS__.invoke("plugin:test|record", { what });
  window.__CAIRN_INTERNALS__.setStopHandler(async () => {
    await record("asked");
    await new Promise((r) => setTimeout(r, 100));
    await record("finished");
  });)";
const char* const kNeverAnswers = R"(
  window.__CAIRN_INTERNALS__.setStopHandler(() => {
    window.__CAIRN_INTERNALS__.invoke("plugin:test|record", { what: "asked" });
    return new Promise(() => {});
  });)";
const char* const kThrows = R"(
  window.__CAIRN_INTERNALS__.setStopHandler(async () => {
    await window.__CAIRN_INTERNALS__.invoke("plugin:test|record", { what: "asked" });
    throw new Error("it broke");
  });)";

class GtkStopTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("cairn-gtk-stop-test-" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    {
      std::lock_guard lock(g_seen_mutex);
      g_seen.clear();
    }
    open();
  }

  // A shell on the test's window, holding `instance` as a start's claim.
  void open(std::unique_ptr<Instance> instance = nullptr) {
    Builder builder;
    builder.plugin(std::make_unique<RecordPlugin>());
    shell_ = std::make_unique<GtkShell>(std::move(builder), test_context(), std::move(instance));
    ASSERT_TRUE(spin_until([&] {
      const char* uri = webkit_web_view_get_uri(view());
      return uri && std::string_view(uri) == "cairn://localhost/index.html" && !webkit_web_view_is_loading(view());
    }));
  }

  void TearDown() override { shell_.reset(); }

  WebKitWebView* view() { return shell_->view("main"); }
  GtkWindow* window() { return shell_->window("main"); }

  // Runs the loop, starting `stop` once it runs; a watchdog ends a loop that
  // would wait past any limit the test set. The loop's exit code.
  int run(std::function<void()> stop) {
    watchdog_fired_ = false;
    const guint watchdog = g_timeout_add_seconds(30, +[](gpointer self) -> gboolean {
      auto* test = static_cast<GtkStopTest*>(self);
      test->watchdog_fired_ = true;
      test->shell_->quit(99);
      return G_SOURCE_REMOVE;
    }, this);
    const int code = shell_->run_loop([&](Event e) {
      if (e == Event::Ready) stop();
    });
    if (!watchdog_fired_) g_source_remove(watchdog);
    EXPECT_FALSE(watchdog_fired_) << "the stop waited past its limit";
    return code;
  }

  std::unique_ptr<GtkShell> shell_;
  bool watchdog_fired_ = false;
  static inline fs::path home_;
};

TEST_F(GtkStopTest, EveryStopLetsAnAnsweringPageFinishFirst) {
  // The window manager's close, the page's window.close(), and a signal.
  struct Case {
    const char* name;
    std::function<void(GtkStopTest&)> stop;
    int signal;
  };
  const Case cases[] = {
      {"window manager's close", [](GtkStopTest& t) { gtk_window_close(t.window()); }, 0},
      {"page's window.close()", [](GtkStopTest& t) { page(t.view(), "setTimeout(() => window.close(), 0);"); }, 0},
      {"SIGTERM", [](GtkStopTest&) { std::raise(SIGTERM); }, SIGTERM},
      {"SIGHUP", [](GtkStopTest&) { std::raise(SIGHUP); }, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!shell_) SetUp();
    ASSERT_TRUE(page(view(), kAnswers));
    EXPECT_EQ(run([&] { c.stop(*this); }), 0);
    EXPECT_EQ(seen(), (std::vector<std::string>{"asked", "finished"}));
    EXPECT_EQ(shell_->stop_signal(), c.signal);
    EXPECT_EQ(window(), nullptr);
    TearDown();
  }
}

TEST_F(GtkStopTest, APageThatNeverAnswersOrThrowsIsNotWaitedForPastTheLimit) {
  for (const char* handler : {kNeverAnswers, kThrows}) {
    SCOPED_TRACE(handler);
    if (!shell_) SetUp();
    shell_->set_stop_limit(500ms);
    ASSERT_TRUE(page(view(), handler));
    EXPECT_EQ(run([&] { gtk_window_close(window()); }), 0);
    EXPECT_EQ(seen(), std::vector<std::string>{"asked"});
    TearDown();
  }
}

TEST_F(GtkStopTest, ASecondRequestEndsAtOnceAsTheSignal) {
  // The limit is far beyond the watchdog: only the second request can end it.
  shell_->set_stop_limit(10min);
  ASSERT_TRUE(page(view(), kNeverAnswers));
  EXPECT_EQ(run([&] {
    gtk_window_close(window());
    g_timeout_add(200, +[](gpointer) -> gboolean {
      std::raise(SIGTERM);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{"asked"});
  EXPECT_EQ(shell_->stop_signal(), SIGTERM);
}

TEST_F(GtkStopTest, APageWhoseProcessEndsDuringTheStopIsNotWaitedForNorLoadedAgain) {
  shell_->set_stop_limit(10min);
  ASSERT_TRUE(page(view(), kNeverAnswers));
  EXPECT_EQ(run([&] {
    gtk_window_close(window());
    g_timeout_add(200, +[](gpointer v) -> gboolean {
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(v));
      return G_SOURCE_REMOVE;
    }, view());
  }), 0);
}

TEST_F(GtkStopTest, APageOfAnotherAddressIsNotAsked) {
  shell_->set_stop_limit(10min);
  // Its own stop handler, under an address the shell did not serve.
  webkit_web_view_load_html(view(), "<p>elsewhere</p>", "https://example.invalid/");
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view()); }));
  ASSERT_TRUE(page(view(), "window.__CAIRN_INTERNALS__?.setStopHandler?.(() => new Promise(() => {}));"));
  EXPECT_EQ(run([&] { gtk_window_close(window()); }), 0);
}

// Calls `look` every 10 ms on the loop until it returns true.
void every_10ms_until(std::function<bool()> look) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      new std::function<bool()>(std::move(look)), [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

TEST_F(GtkStopTest, OnceTheStopHasBegunTheClaimSaysEndingAndAHandOverBringsNoWindowBack) {
  const std::string folder = (home_ / "claimed").string();
  auto claim = InstanceLock::take({folder});
  ASSERT_EQ(claim.outcome, InstanceLock::Outcome::Taken);
  // A hand-over arrives as the application's activation; here without a bus.
  const std::string bus = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", TRUE);
  GPtr<GApplication> app = adopt(g_application_new("com.example.CairnStopTest", G_APPLICATION_NON_UNIQUE));
  const bool registered = g_application_register(app.get(), nullptr, nullptr);
  if (bus.empty()) {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
  }
  ASSERT_TRUE(registered);
  std::vector<GPtr<GApplication>> apps;
  apps.push_back(retain(app.get()));
  TearDown();
  open(std::make_unique<Instance>(std::move(claim.lock), std::move(apps)));
  ASSERT_TRUE(page(view(), kAnswers));

  // Running: the folder is held by a program that goes on, and a hand-over
  // brings a hidden window back.
  EXPECT_FALSE(InstanceLock::take({folder}).stopping);
  gtk_widget_hide(GTK_WIDGET(window()));
  g_application_activate(app.get());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));

  bool looked = false, shown_again = true;
  LockAttempt during{InstanceLock::Outcome::Unavailable, std::nullopt, {}, false, {}};
  EXPECT_EQ(run([&] {
    gtk_window_close(window());
    // The window hidden while the storage settles, the process still there.
    every_10ms_until([&] {
      if (!window() || gtk_widget_get_visible(GTK_WIDGET(window()))) return false;
      g_application_activate(app.get());
      shown_again = gtk_widget_get_visible(GTK_WIDGET(window()));
      during = InstanceLock::take({folder});
      looked = true;
      return true;
    });
  }), 0);
  ASSERT_TRUE(looked);
  EXPECT_FALSE(shown_again);
  EXPECT_EQ(during.outcome, InstanceLock::Outcome::Held);
  EXPECT_TRUE(during.stopping);
  EXPECT_EQ(seen(), (std::vector<std::string>{"asked", "finished"}));
}

}  // namespace
}  // namespace cairn::gtk
