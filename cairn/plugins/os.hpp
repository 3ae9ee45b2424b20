#pragma once
// The OS information plugin ("os"): facts about the running system, and the
// page script that defines them as window.__CAIRN_OS__.
#include <memory>

#include "cairn/core/json.hpp"
#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::unique_ptr<cairn::Plugin> make_os_plugin();

// The OS values object: {eol, os_type, platform, family, version, arch,
// exe_extension}, read from the running system.
cairn::json os_values();

}  // namespace cairn::plugins
