#pragma once
// The builder the host fills in, and the built application core: context,
// plugins in registration order, the command road and the task runtime.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/core/context.hpp"
#include "cairn/core/host.hpp"
#include "cairn/core/invoke.hpp"
#include "cairn/core/paths.hpp"
#include "cairn/core/picked_paths.hpp"
#include "cairn/core/plugin.hpp"
#include "cairn/core/tasks.hpp"

namespace cairn {

// A bare command as the host's command handler receives it.
struct Invocation {
  std::string command;
  Payload payload;
  Responder respond;
  // The program's folders and worker threads, for commands that keep files
  // or must not block the UI thread; null only where no App made the call.
  const Paths* paths = nullptr;
  TaskRuntime* tasks = nullptr;
  // The call came from a page the shell served itself.
  bool local_page = true;
};

// Returns true when it took the call (and then replies exactly once).
using CommandHandler = std::function<bool(Invocation&)>;

class Builder {
 public:
  Builder();  // fresh invoke key; a handler that takes nothing; no plugins

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The shell's built-in modules ("app", "path", "event", "window", ...):
  // found like plugins, set up after them, and without start-up scripts.
  Builder& builtins(std::vector<std::unique_ptr<Plugin>> modules);
  Builder& invoke_handler(CommandHandler handler);

  const std::string& invoke_key() const { return invoke_key_; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

 private:
  friend class App;
  std::string invoke_key_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::unique_ptr<Plugin>> builtins_;
};

class App {
 public:
  // Takes the builder's plugins and handler. `host` is the backend; it
  // outlives the App. Runs every plugin's setup() in registration order,
  // then the built-in modules'.
  App(Builder&& builder, Context context, Host& host);
  ~App();

  // The command road. `respond` is called exactly once unless the call is
  // dropped at the key check.
  void handle(CommandCall call, Responder respond);

  const Context& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  const Paths& paths() const { return paths_; }
  PickedPaths& picked_paths() { return picked_; }
  Host& host() { return host_; }
  TaskRuntime& tasks() { return *tasks_; }
  const Plugin* plugin(const std::string& module) const;
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Every plugin's and built-in module's stop(), in registration order.
  void stop_plugins();

  // Every plugin's start-up script, in registration order. The backend puts
  // its own bridge script before them.
  std::vector<std::string> plugin_scripts() const;

 private:
  Context context_;
  std::string invoke_key_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::unique_ptr<Plugin>> builtins_;  // app, path, ... modules
  Paths paths_;
  PickedPaths picked_;
  Host& host_;
  std::unique_ptr<TaskRuntime> tasks_;
};

}  // namespace cairn
