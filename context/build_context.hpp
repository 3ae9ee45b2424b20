#pragma once
// The application context of Halvorn Calendar, built from constants compiled
// into the program.
#include "cairn/core/context.hpp"

namespace halvorn {

// Builds the whole context; reads no file, setting or environment value.
// Throws std::runtime_error ("a required value was an error: ...") when one
// of the compiled-in texts it parses (the development-server address, the
// version, the window pattern) does not parse; nothing partial escapes.
cairn::Context build_context();

}  // namespace halvorn
