#pragma once
// The host's own commands: those whose command string has no "plugin:" prefix.
#include "cairn/core/app.hpp"

namespace halvorn {

// Takes "greet" and answers it; returns false for anything else, untouched.
bool command_handler(cairn::Invocation& invocation);

}  // namespace halvorn
