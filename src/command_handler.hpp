#pragma once
// The host's own commands: those whose command string has no "plugin:" prefix.
#include "cairn/core/app.hpp"

namespace halvorn {

// Takes "greet" and the assistant's settings commands ("load_api_key",
// "store_api_key", "chat_host") and answers them; returns false for anything
// else, untouched.
bool command_handler(cairn::Invocation& invocation);

}  // namespace halvorn
