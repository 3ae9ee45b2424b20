/*
 * Stores a plugin's commands in a map keyed by name, wrapping both handler forms into one
 * AsyncHandler so every command is called the same way. Registering a name again replaces the
 * earlier command.
 */
#include "cairn/core/plugin.hpp"

#include <exception>

namespace cairn {

const Command* Plugin::find(const std::string& command_name) const {
  auto it = commands_.find(command_name);
  return it == commands_.end() ? nullptr : &it->second;
}

void Plugin::add(const std::string& name, Mode mode, SyncHandler handler) {
  commands_[name] = Command{mode, [handler = std::move(handler)](CommandContext& ctx, Responder done) {
                              Reply reply;
                              try {
                                // Any std::exception from the handler becomes a failure reply, so
                                // done runs once whether or not the handler throws.
                                reply = handler(ctx);
                              } catch (const std::exception& e) {  // ArgError carries its full text
                                reply = Reply::fail(e.what());
                              }
                              done(std::move(reply));
                            }};
}

void Plugin::add_async(const std::string& name, Mode mode, AsyncHandler handler) {
  commands_[name] = Command{mode, [handler = std::move(handler)](CommandContext& ctx, Responder done) {
                              try {
                                // Only exceptions thrown while handler runs on this thread become
                                // a failure here. Work it hands to other threads must send its own
                                // reply through done.
                                handler(ctx, done);
                              } catch (const std::exception& e) {
                                done(Reply::fail(e.what()));
                              }
                            }};
}

}  // namespace cairn
