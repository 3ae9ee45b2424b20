#include "src/command_handler.hpp"

namespace halvorn {

bool command_handler(cairn::Invocation& invocation) {
  if (invocation.command != "greet") return false;
  cairn::Args args(invocation.command, invocation.payload);
  try {
    std::string name = args.string("name");
    invocation.respond(cairn::Reply::ok("Hello, " + name + "! You've been greeted from C++!"));
  } catch (const cairn::ArgError& e) {
    invocation.respond(cairn::Reply::fail(e.what()));
  }
  return true;
}

}  // namespace halvorn
