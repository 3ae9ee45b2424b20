/*
 * Builds and runs the command router of the app core. Builder gathers host plugins, builtin
 * modules, a host command handler and a fresh random invoke key; App takes them over and calls
 * setup on each plugin. Every incoming call must carry that key, otherwise it is dropped
 * unanswered. Names without the "plugin:" prefix go to the host handler; "plugin:module|name"
 * calls pass a capability check, a plugin and command lookup, then run at once or on the task
 * runtime. Every responder is wrapped so that only the first reply goes through.
 */
#include "cairn/core/app.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "cairn/core/errors.hpp"
#include "cairn/core/once.hpp"

namespace cairn {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// 128 bits from the kernel's generator, as 32 hex digits.
std::string fresh_invoke_key() {
  unsigned char bytes[16];
  std::size_t have = 0;
  // getrandom may return fewer bytes than asked, or fail with EINTR, so it loops until all 16 are
  // filled; any other error throws out of the Builder constructor.
  while (have < sizeof bytes) {
    ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the invoke key: " + errors::os_error(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  // Each byte becomes two digits, high nibble first: 0xA3 gives "a3".
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 0xF];
  }
  return key;
}

// A responder that passes on the first reply only, whatever a command does.
Responder once(Responder respond) {
  // The guard sits behind a shared_ptr, so every copy of the returned responder shares one state.
  auto guard = std::make_shared<Once<Reply>>(std::move(respond));
  return [guard](Reply reply) { (*guard)(std::move(reply)); };
}

// A command's call kept alive until it has replied: the arguments decoder
// refers to the payload, and asynchronous commands may answer later.
struct PendingCall {
  Payload payload;
  std::optional<CommandContext> ctx;
};

}  // namespace

// The default handler declines everything, so without invoke_handler each non-plugin command fails
// with command_not_found.
Builder::Builder() : invoke_key_(fresh_invoke_key()), handler_([](Invocation&) { return false; }) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::builtins(std::vector<std::unique_ptr<Plugin>> modules) {
  for (auto& m : modules) builtins_.push_back(std::move(m));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

App::App(Builder&& builder, Context context, Host& host)
    : context_(std::move(context)),
      invoke_key_(std::move(builder.invoke_key_)),
      handler_(std::move(builder.handler_)),
      plugins_(std::move(builder.plugins_)),
      builtins_(std::move(builder.builtins_)),
      paths_(context_.identity.identifier),
      host_(host),
      tasks_(std::make_unique<TaskRuntime>()) {
  for (auto& p : plugins_) p->setup(*this);
  for (auto& p : builtins_) p->setup(*this);
}

App::~App() {
  // Running tasks refer to the plugins: let them end first.
  tasks_.reset();
}

// Host plugins are searched before builtins, so a host plugin with a builtin's name hides it.
const Plugin* App::plugin(const std::string& module) const {
  for (const auto& p : plugins_)
    if (p->name() == module) return p.get();
  for (const auto& p : builtins_)
    if (p->name() == module) return p.get();
  return nullptr;
}

// Only host plugins contribute start-up scripts, and empty ones are skipped.
std::vector<std::string> App::plugin_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& p : plugins_)
    if (auto s = p->startup_script(); !s.empty()) scripts.push_back(std::move(s));
  return scripts;
}

void App::stop_plugins() {
  for (const auto* list : {&plugins_, &builtins_}) {
    for (const auto& p : *list) {
      // An exception from one plugin is logged and the loop goes on, so the rest are still
      // stopped.
      try {
        p->stop();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cairn: %s could not stop what it started: %s\n", p->name().c_str(), e.what());
      }
    }
  }
}

void App::handle(CommandCall call, Responder respond) {
  if (call.invoke_key != invoke_key_) {
    // Dropped unanswered; the line must not help anyone guess the key.
    std::fputs("cairn: ignored a command call with a wrong invoke key\n", stderr);
    return;
  }
  respond = once(std::move(respond));

  if (!call.command.starts_with(kPluginPrefix)) {
    Invocation invocation{call.command, std::move(call.payload), respond, &paths_, tasks_.get(), call.local_page};
    if (!handler_(invocation)) respond(Reply::fail(errors::command_not_found(call.command)));
    return;
  }

  // "plugin:sql|run" splits into module "sql" and name "run"; with no bar the name stays empty.
  std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
  std::size_t bar = rest.find('|');
  std::string module(rest.substr(0, bar));
  std::string name(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));

  CallOrigin origin{call.window_label, call.webview_label, call.local_page, call.origin};
  auto grants = context_.capability.check(call.command, origin);
  // The grant is checked before any lookup, so an unknown plugin that is not granted is reported
  // as not allowed.
  if (!grants) return respond(Reply::fail(errors::not_allowed_by_acl(call.command)));

  const Plugin* plugin = this->plugin(module);
  if (!plugin) return respond(Reply::fail(errors::plugin_not_found(module)));
  const Command* command = plugin->find(name);
  if (!command) return respond(Reply::fail(errors::command_not_found(call.command)));

  // The payload and context live in one shared block that both lambdas hold, since the context
  // refers to the payload and an asynchronous command may reply after handle returns.
  auto pending = std::make_shared<PendingCall>();
  pending->payload = std::move(call.payload);
  CommandContext& ctx = pending->ctx.emplace(call.command, name, pending->payload);
  ctx.command_scopes = context_.capability.scopes_of(*grants);
  ctx.global_scope = context_.capability.global_scope(module);
  ctx.app = this;
  Responder done = [pending, respond](Reply reply) { respond(std::move(reply)); };

  // The command is captured by reference; it belongs to a plugin the App owns, which is why the
  // destructor ends tasks first.
  auto run = [pending, done, &command = *command] {
    try {
      command.run(*pending->ctx, done);
    } catch (const std::exception& e) {
      // A throw becomes a failed reply; if the command had already replied, the once wrapper drops
      // it.
      done(Reply::fail(e.what()));
    }
  };
  // AtOnce commands run on the caller's thread before handle returns.
  if (command->mode == Mode::AtOnce)
    run();
  else
    tasks_->spawn(std::move(run));
}

}  // namespace cairn
