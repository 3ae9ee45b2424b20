#pragma once
// The file-system plugin ("fs"): scoped access to files and folders. Every
// path passes the file-system check (URL form, no "..", base folder, then the
// scope rule on the resolved path) before the disk is touched.
#include <memory>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace cairn::plugins
