// The command road: key check, bare commands, capability, module and command
// lookup, scopes, and where each kind of command runs.
#include "cairn/core/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/builtins.hpp"

namespace {

using cairn::json;
using cairn::Reply;

class QueueHost : public cairn::Host {
 public:
  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cairn::DialogHost& dialogs() override { throw std::logic_error("no dialogs here"); }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

struct Seen {
  std::mutex mutex;
  std::thread::id now_thread, later_thread;
  std::size_t scopes = 0;
  bool global = false;
};

class Probe : public cairn::Plugin {
 public:
  explicit Probe(Seen& seen) : Plugin("probe") {
    add("now", cairn::Mode::AtOnce, [&seen](cairn::CommandContext&) {
      std::lock_guard lock(seen.mutex);
      seen.now_thread = std::this_thread::get_id();
      return Reply::ok("now");
    });
    add("later", cairn::Mode::Task, [&seen](cairn::CommandContext&) {
      std::lock_guard lock(seen.mutex);
      seen.later_thread = std::this_thread::get_id();
      return Reply::ok("later");
    });
    add("scoped", cairn::Mode::AtOnce, [&seen](cairn::CommandContext& ctx) {
      std::lock_guard lock(seen.mutex);
      seen.scopes = ctx.command_scopes.size();
      seen.global = ctx.global_scope != nullptr;
      return Reply::ok(ctx.name);
    });
    add("path", cairn::Mode::Task, [](cairn::CommandContext& ctx) { return Reply::ok(ctx.args.string("path")); });
    add("throws", cairn::Mode::Task, [](cairn::CommandContext&) -> Reply { throw std::runtime_error("it broke"); });
    add_async("twice", cairn::Mode::AtOnce, [](cairn::CommandContext&, cairn::Responder done) {
      done(Reply::ok(1));
      done(Reply::ok(2));
    });
    add_async("deferred", cairn::Mode::AtOnce, [this](cairn::CommandContext& ctx, cairn::Responder done) {
      // Answers later from another thread, reading its arguments then.
      std::thread([&ctx, done] { done(Reply::ok(ctx.args.string("path"))); }).detach();
    });
  }
};

cairn::Grant main_grant(std::optional<std::uint64_t> scope = std::nullopt) {
  cairn::Grant g;
  g.windows = {"main"};
  g.scope_id = scope;
  return g;
}

cairn::Context test_context() {
  cairn::Context ctx;
  ctx.identity = {"Halvorn Calendar", "0.1.0", "com.vantreel.halvorn-calendar.test", "tessivar-temp"};
  ctx.package.name = "Halvorn Calendar";
  ctx.package.version = cairn::SemVer{0, 1, 0, "", ""};
  auto& cap = ctx.capability;
  for (const char* c : {"now", "later", "path", "throws", "twice", "deferred", "missing"})
    cap.allowed[std::string("plugin:probe|") + c] = {main_grant()};
  cap.allowed["plugin:probe|scoped"] = {main_grant(), main_grant(7)};
  cap.command_scopes[7].allow.emplace_back(std::in_place_type<cairn::PathEntry>, "**");
  cap.global_scopes["probe"];  // an empty global scope
  cap.allowed["plugin:nosuch|thing"] = {main_grant()};
  for (const char* c : {"name", "version", "identifier", "cairn_version", "bundle_type", "register_listener"})
    cap.allowed[std::string("plugin:app|") + c] = {main_grant()};
  cap.allowed["plugin:window|title"] = {main_grant()};
  return ctx;
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    cairn::Builder builder;
    builder.plugin(std::make_unique<Probe>(seen_));
    builder.builtins(cairn::plugins::builtin_modules());
    builder.invoke_handler([this](cairn::Invocation& inv) {
      ++handled_;
      if (inv.command != "hello") return false;
      inv.respond(Reply::ok("hi"));
      return true;
    });
    key_ = builder.invoke_key();
    app_ = std::make_unique<cairn::App>(std::move(builder), test_context(), host_);
  }

  // All replies that arrive for one call within a short while.
  std::vector<Reply> send(cairn::CommandCall call, std::size_t expect = 1) {
    auto state = std::make_shared<Replies>();
    app_->handle(std::move(call), [state](Reply r) {
      std::lock_guard lock(state->mutex);
      state->replies.push_back(std::move(r));
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return state->replies.size() >= expect; });
    if (expect > 0) state->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->replies.size() > expect; });
    return state->replies;
  }

  cairn::CommandCall call(std::string command, cairn::Payload payload = json::object()) {
    cairn::CommandCall c;
    c.command = std::move(command);
    c.payload = std::move(payload);
    c.invoke_key = key_;
    return c;
  }

  Reply one(cairn::CommandCall c) {
    auto replies = send(std::move(c));
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply::fail("<no reply>") : replies.front();
  }

  std::string error_of(const std::string& command, cairn::Payload payload = json::object()) {
    Reply r = one(call(command, std::move(payload)));
    EXPECT_TRUE(r.is_error()) << command;
    return r.error;
  }

  struct Replies {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Reply> replies;
  };

  Seen seen_;
  std::atomic<int> handled_{0};
  std::string key_;
  QueueHost host_;
  std::unique_ptr<cairn::App> app_;
};

TEST_F(AppTest, RefusalTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello", "Command Hello not found"},
      {"plugin:probe|unknown", "Command plugin:probe|unknown not allowed by ACL"},
      {"plugin:PROBE|now", "Command plugin:PROBE|now not allowed by ACL"},
      {"plugin:nosuch|thing", "plugin nosuch not found"},
      {"plugin:probe|missing", "Command plugin:probe|missing not found"},
      {"plugin:probe|throws", "it broke"},
      {"plugin:probe|path", "invalid args `path` for command `path`: command path missing required key path"},
      {"plugin:window|title", "command plugin:window|title is not available on this platform"},
      {"plugin:app|register_listener", "command plugin:app|register_listener is not available on this platform"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(error_of(command), text);
}

TEST_F(AppTest, BareCommandsGoToTheHandlerWithoutTheCapability) {
  EXPECT_EQ(one(call("hello")).value, "hi");
  EXPECT_EQ(handled_, 1);
  // A plugin command never reaches the handler, granted or not.
  one(call("plugin:probe|now"));
  one(call("plugin:probe|unknown"));
  EXPECT_EQ(handled_, 1);
}

TEST_F(AppTest, WrongOriginsAreRefused) {
  auto other_window = call("plugin:probe|now");
  other_window.window_label = other_window.webview_label = "settings";
  EXPECT_EQ(one(other_window).error, "Command plugin:probe|now not allowed by ACL");

  auto remote = call("plugin:probe|now");
  remote.local_page = false;
  remote.origin = "https://example.com";
  EXPECT_EQ(one(remote).error, "Command plugin:probe|now not allowed by ACL");
  EXPECT_EQ(seen_.now_thread, std::thread::id());  // never ran
}

TEST_F(AppTest, WrongKeyExecutesNothingAndSaysSoOnce) {
  auto bare = call("hello");
  bare.invoke_key = "not-the-key";
  auto plugin = call("plugin:probe|now");
  plugin.invoke_key = "";
  ::testing::internal::CaptureStderr();
  auto bare_replies = send(bare, 0);
  auto plugin_replies = send(plugin, 0);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(bare_replies.empty());
  EXPECT_TRUE(plugin_replies.empty());
  EXPECT_EQ(handled_, 0);
  EXPECT_EQ(seen_.now_thread, std::thread::id());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // one line per dropped call
  EXPECT_EQ(err.find(key_), std::string::npos);
  EXPECT_EQ(err.find("not-the-key"), std::string::npos);
}

TEST_F(AppTest, AtOnceRunsInlineAndTasksOnWorkers) {
  EXPECT_EQ(one(call("plugin:probe|now")).value, "now");
  EXPECT_EQ(one(call("plugin:probe|later")).value, "later");
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.now_thread, std::this_thread::get_id());
  EXPECT_NE(seen_.later_thread, std::thread::id());
  EXPECT_NE(seen_.later_thread, std::this_thread::get_id());
}

TEST_F(AppTest, CommandsGetTheirNameArgumentsAndScopes) {
  EXPECT_EQ(one(call("plugin:probe|scoped")).value, "scoped");
  EXPECT_EQ(seen_.scopes, 1u);
  EXPECT_TRUE(seen_.global);
  EXPECT_EQ(one(call("plugin:probe|path", json{{"path", "/a"}})).value, "/a");
  // The arguments outlive the handler of a command that answers later.
  EXPECT_EQ(one(call("plugin:probe|deferred", json{{"path", "/later"}})).value, "/later");
}

TEST_F(AppTest, OneReplyPerCallWhateverTheCommandDoes) {
  auto replies = send(call("plugin:probe|twice"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, 1);
}

TEST_F(AppTest, AppModule) {
  EXPECT_EQ(one(call("plugin:app|name")).value, "Halvorn Calendar");
  EXPECT_EQ(one(call("plugin:app|version")).value, "0.1.0");
  EXPECT_EQ(one(call("plugin:app|identifier")).value, "com.vantreel.halvorn-calendar.test");
  EXPECT_EQ(one(call("plugin:app|cairn_version")).value, "0.1.0");
  EXPECT_EQ(one(call("plugin:app|bundle_type")).value, "nsis");
}

TEST(BuilderTest, FreshKeyPerLaunchAndAHandlerThatTakesNothing) {
  cairn::Builder a, b;
  EXPECT_EQ(a.invoke_key().size(), 32u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());
  QueueHost host;
  std::string key = a.invoke_key();
  cairn::App app(std::move(a), test_context(), host);
  cairn::CommandCall c;
  c.command = "greet";
  c.payload = json{{"name", "x"}};
  c.invoke_key = key;
  std::optional<Reply> reply;
  app.handle(c, [&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, "Command greet not found");
}

}  // namespace
