#pragma once
#include "cairn/core/app.hpp"

namespace halvorn {

// Registers the program's six plugins in their fixed order: opener, dialog,
// file system, SQL (no migrations), shell, OS information; and the shell's
// built-in modules.
void add_plugins(cairn::Builder& builder);

}  // namespace halvorn
