#pragma once
// The shell's built-in modules ("app", "path", "event", "window", ...), fresh
// for each App; the builder hands them to the core (Builder::builtins).
#include <memory>
#include <vector>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::vector<std::unique_ptr<Plugin>> builtin_modules();

}  // namespace cairn::plugins
