#pragma once
// The file-system plugin ("fs"): scoped access to files and folders. Every
// path passes the file-system check (URL form, no "..", base folder, scopes
// or the picked-path list) before the disk is touched.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/core/capability.hpp"
#include "cairn/core/paths.hpp"
#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::unique_ptr<Plugin> make_fs_plugin();

// True when an allow entry of any of `scopes` matches and no deny entry
// does. Null scopes are skipped.
bool scope_allows(const std::vector<const Scope*>& scopes, const std::function<bool(const ScopeEntry&)>& matches);

// True when an allow path entry of any of `scopes` matches `path` (after the
// scope variables are expanded) and no deny path entry does. Null scopes are
// skipped. URL and program entries play no part.
bool path_scope_allows(const std::vector<const Scope*>& scopes, const Paths& paths, const std::string& path);

}  // namespace cairn::plugins
