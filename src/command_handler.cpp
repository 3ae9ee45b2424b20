/*
 * Answers the host's own commands: greet replies at once, while the three settings commands are
 * looked up in a table of work functions and run as a task. The task gets copies of what it needs,
 * and any exception from the work becomes a failed reply instead of escaping. Settings commands
 * are refused unless the invocation comes from the program's local page and carries the folder
 * paths.
 */
#include "src/command_handler.hpp"

#include <functional>
#include <string_view>

#include "cairn/core/args.hpp"
#include "src/api_key.hpp"
#include "src/chat_host.hpp"

namespace halvorn {

namespace {

void greet(cairn::Invocation& invocation) {
  cairn::Args args(invocation.command, invocation.payload);
  try {
    std::string name = args.string("name");
    invocation.respond(cairn::Reply::ok("Hello, " + name + "! You've been greeted from C++!"));
  } catch (const cairn::ArgError& e) {
    // An argument error answers the call with its message instead of leaving it unanswered.
    invocation.respond(cairn::Reply::fail(e.what()));
  }
}

// The assistant's settings. The key may wait on the secret service (an unlock
// prompt, a slow bus), so these run as tasks, never on the UI thread.
using SettingsWork = std::function<cairn::Reply(const std::string& config_dir, const cairn::Args& args)>;

cairn::Reply load_api_key(const std::string& config_dir, const cairn::Args&) {
  return cairn::Reply::ok(ApiKeyStore(config_dir).load());
}

cairn::Reply store_api_key(const std::string& config_dir, const cairn::Args& args) {
  ApiKeyStore(config_dir).store(args.string("key"));
  return cairn::Reply::ok(nullptr);
}

cairn::Reply chat_host_setting(const std::string& config_dir, const cairn::Args&) {
  return cairn::Reply::ok(chat_host(config_dir));
}

// The functions are static, so the pointer returned here and the reference the task keeps to it
// stay valid for the whole run; an unknown command gives nullptr.
const SettingsWork* settings_command(std::string_view command) {
  static const SettingsWork load = load_api_key, store = store_api_key, host = chat_host_setting;
  if (command == "load_api_key") return &load;
  if (command == "store_api_key") return &store;
  if (command == "chat_host") return &host;
  return nullptr;
}

void run_settings_command(cairn::Invocation& invocation, const SettingsWork& work) {
  // The key is the user's secret: only the program's own page may ask for it.
  if (!invocation.local_page || !invocation.paths) {
    invocation.respond(cairn::Reply::fail("command " + invocation.command + " is only answered to the program's own page"));
    return;
  }
  // Everything the task uses is copied or moved in, because the invocation may be gone by the time
  // the task runs; the payload is moved, so the invocation no longer holds it.
  auto job = [command = invocation.command, payload = std::move(invocation.payload), respond = invocation.respond,
              config_dir = invocation.paths->app_config(), &work] {
    cairn::Args args(command, payload);
    try {
      respond(work(config_dir, args));
    } catch (const std::exception& e) {
      respond(cairn::Reply::fail(e.what()));
    }
  };
  // Without a task runner the work runs right here, before this call returns.
  if (invocation.tasks)
    invocation.tasks->spawn(std::move(job));
  else
    job();
}

}  // namespace

bool command_handler(cairn::Invocation& invocation) {
  if (invocation.command == "greet") {
    greet(invocation);
    return true;
  }
  if (const SettingsWork* work = settings_command(invocation.command)) {
    run_settings_command(invocation, *work);
    return true;
  }
  return false;
}

}  // namespace halvorn
