#pragma once
// A real App for plugin tests: the plugins under test, a capability built by
// the test, a fake host with scripted dialogs, and calls that wait for their
// one reply. HOME and the XDG folders point into a temporary folder for the
// whole test process (GLib reads them once).
#include <ftw.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cairn/core/app.hpp"
#include "cairn/core/capability.hpp"
#include "cairn/core/context.hpp"
#include "cairn/core/host.hpp"
#include "cairn/plugins/builtins.hpp"

namespace cairn::testing {

// ---- the process's folders -------------------------------------------------

struct TestFolders {
  std::string root;     // the temporary folder itself
  std::string home;     // $HOME; the XDG folders lie below it, as usual
  std::string outside;  // a folder outside $HOME (another drive, so to say)
};

inline const TestFolders& test_folders() {
  static const TestFolders folders = [] {
    char* made = g_dir_make_tmp("cairn-plugins-XXXXXX", nullptr);
    if (!made) std::abort();
    TestFolders f{made, std::string(made) + "/home", std::string(made) + "/outside"};
    g_free(made);
    for (const char* sub : {"/home/.local/share", "/home/.config", "/home/.cache", "/outside"})
      g_mkdir_with_parents((f.root + sub).c_str(), 0700);
    g_setenv("HOME", f.home.c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (f.home + "/.local/share").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (f.home + "/.config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (f.home + "/.cache").c_str(), TRUE);
    return f;
  }();
  return folders;
}

// Sets the folders up before main() and removes them after the last test.
class FoldersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    nftw(test_folders().root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
};
inline const bool folders_ready = (test_folders(), ::testing::AddGlobalTestEnvironment(new FoldersEnvironment), true);

// A fresh, unique name below the root (not created).
inline std::string fresh_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(++counter);
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- capability ---------------------------------------------------------------

// Grants the commands of one module to the window "main" on local pages.
inline void grant(Capability& cap, const std::string& module, std::initializer_list<const char*> commands,
                  std::optional<std::uint64_t> scope_id = std::nullopt) {
  for (const char* name : commands) {
    Grant g;
    g.windows = {"main"};
    g.scope_id = scope_id;
    cap.allowed["plugin:" + module + "|" + name].push_back(g);
  }
}

inline Scope path_scope(std::initializer_list<const char*> allow, std::initializer_list<const char*> deny = {}) {
  Scope s;
  for (const char* p : allow) s.allow.push_back(PathEntry{p});
  for (const char* p : deny) s.deny.push_back(PathEntry{p});
  return s;
}

// ---- the fake backend ---------------------------------------------------------

// Dialogs answered from scripts; every request is recorded.
class FakeDialogs : public DialogHost {
 public:
  struct Message {
    std::string title, text;
    MessageKind kind;
    std::optional<std::string> ok_label;
  };

  void script_pick(std::optional<std::vector<std::string>> answer) {
    std::lock_guard lock(mutex_);
    picks_.push_back(std::move(answer));
  }
  void script_confirm(bool answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
  }
  std::vector<OpenDialogOptions> pick_requests() const {
    std::lock_guard lock(mutex_);
    return pick_requests_;
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::pair<std::string, std::string>> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

  std::optional<std::vector<std::string>> pick(const OpenDialogOptions& options) override {
    std::lock_guard lock(mutex_);
    pick_requests_.push_back(options);
    if (picks_.empty()) return std::nullopt;  // unscripted: the user cancels
    std::optional<std::vector<std::string>> answer;
    answer.swap(picks_.front());
    picks_.pop_front();
    return answer;
  }
  void message(const std::string& title, const std::string& text, MessageKind kind,
               const std::optional<std::string>& ok_label) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({title, text, kind, ok_label});
  }
  bool confirm(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.emplace_back(title, text);
    if (answers_.empty()) return false;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> picks_;
  std::deque<bool> answers_;
  std::vector<OpenDialogOptions> pick_requests_;
  std::vector<Message> messages_;
  std::vector<std::pair<std::string, std::string>> questions_;
};

// Work sent to the "UI thread" runs while a test waits for a reply.
class FakeHost : public Host {
 public:
  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  DialogHost& dialogs() override { return dialogs_; }
  FakeDialogs& fake_dialogs() { return dialogs_; }

  void run_pending() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  FakeDialogs dialogs_;
};

// ---- the harness --------------------------------------------------------------

struct HarnessOptions {
  std::string identifier;  // empty: a fresh one, so that every App starts with no folders
  std::string product_name = "Halvorn Calendar";
};

class Harness {
 public:
  Harness(std::vector<std::unique_ptr<Plugin>> plugins, Capability capability, HarnessOptions options = {}) {
    test_folders();
    Context context;
    context.identity.product_name = options.product_name;
    context.identity.identifier =
        options.identifier.empty() ? fresh_name("com.vantreel.halvorn-calendar.test") : options.identifier;
    context.identity.version = "0.1.0";
    context.capability = std::move(capability);
    Builder builder;
    for (auto& p : plugins) builder.plugin(std::move(p));
    builder.builtins(plugins::builtin_modules());
    app_ = std::make_unique<App>(std::move(builder), std::move(context), host_);
  }

  // Sends one call from the window "main" of a local page and waits for the reply.
  Reply call(const std::string& command, Payload payload = json::object(),
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto slot = std::make_shared<Slot>();
    CommandCall c;
    c.command = command;
    c.payload = std::move(payload);
    c.invoke_key = app_->invoke_key();
    app_->handle(std::move(c), [slot](Reply reply) {
      std::lock_guard lock(slot->mutex);
      slot->replies.push_back(std::move(reply));
      slot->changed.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(slot->mutex);
    while (slot->replies.empty()) {
      lock.unlock();
      host_.run_pending();
      lock.lock();
      if (!slot->replies.empty()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << command << " sent no reply in time";
        return Reply::fail("<no reply>");
      }
      slot->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    Reply reply = std::move(slot->replies.front());
    if (reply.kind == Reply::Kind::JsonText) {  // tests compare values
      // As the tree encoder would hold them: whole numbers as signed.
      reply.value = json::parse(reply.text, [](int, json::parse_event_t, json& parsed) {
        if (parsed.is_number_unsigned() && parsed.get<std::uint64_t>() <= INT64_MAX)
          parsed = parsed.get<std::int64_t>();
        return true;
      });
      reply.kind = Reply::Kind::Json;
    }
    return reply;
  }

  // The error text of a call that must fail (the value's dump when it did not).
  std::string error_of(const std::string& command, Payload payload = json::object()) {
    Reply r = call(command, std::move(payload));
    EXPECT_TRUE(r.is_error()) << command << " succeeded with " << r.value.dump();
    return r.is_error() ? r.error : r.value.dump();
  }

  // The JSON result of a call that must succeed.
  json value_of(const std::string& command, Payload payload = json::object()) {
    Reply r = call(command, std::move(payload));
    EXPECT_FALSE(r.is_error()) << command << " failed: " << r.error;
    return r.value;
  }

  App& app() { return *app_; }
  FakeDialogs& dialogs() { return host_.fake_dialogs(); }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> replies;
  };

  FakeHost host_;  // outlives the App
  std::unique_ptr<App> app_;
};

}  // namespace cairn::testing
