#pragma once
// A plugin: a module name, an optional start-up script for every page, and
// its commands, each answered at once or as a task.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/core/args.hpp"
#include "cairn/core/capability.hpp"
#include "cairn/core/invoke.hpp"

namespace cairn {

class App;

enum class Mode {
  AtOnce,  // inside the bridge's handler, on the UI thread
  Task,    // on the async runtime's workers
};

// Everything a command gets: its decoded arguments, its scopes, the app.
struct CommandContext {
  std::string command;  // full command string
  std::string name;     // command name alone ("stat")
  Args args;            // decoding with the bridge's texts
  std::vector<const Scope*> command_scopes;  // of the kept grants, in order
  const Scope* global_scope = nullptr;       // of the module, or nullptr
  App* app = nullptr;

  CommandContext(std::string cmd, std::string short_name, const Payload& payload)
      : command(std::move(cmd)), name(short_name), args(std::move(short_name), payload) {}
};

// Asynchronous form: the command sends its reply through `done` when ready
// (from any thread). Most commands use the synchronous form below.
using AsyncHandler = std::function<void(CommandContext& ctx, Responder done)>;
using SyncHandler = std::function<Reply(CommandContext& ctx)>;

struct Command {
  Mode mode = Mode::Task;
  AsyncHandler run;
};

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  virtual ~Plugin() = default;

  const std::string& name() const { return name_; }
  // JavaScript run at document start in every page; empty for none.
  virtual std::string startup_script() const { return {}; }
  // Called once when the app is built, before any page loads.
  virtual void setup(App& /*app*/) {}
  // The program is about to end: end what this plugin started (programs it
  // runs), within a short limit of its own. Called once, on the UI thread,
  // before the page is asked to finish.
  virtual void stop() {}

  const Command* find(const std::string& command_name) const;
  const std::map<std::string, Command>& commands() const { return commands_; }

 protected:
  // Registers a command. A thrown ArgError becomes its rejection text; any
  // other exception becomes a rejection with what().
  void add(const std::string& name, Mode mode, SyncHandler handler);
  void add_async(const std::string& name, Mode mode, AsyncHandler handler);

 private:
  std::string name_;
  std::map<std::string, Command> commands_;
};

}  // namespace cairn
