#pragma once
// The one scope rule that every scoped command asks: the allow/deny walk over
// the scopes a call carries, and for paths, the path the system would really
// reach, links resolved, matched against patterns resolved the same way.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/core/capability.hpp"
#include "cairn/core/paths.hpp"
#include "cairn/core/picked_paths.hpp"

namespace cairn {

// The first allow entry of `scopes` that `matches`, or nullptr; nullptr too
// when a deny entry of any of them matches. Null scopes are skipped.
const ScopeEntry* scope_find(const std::vector<const Scope*>& scopes,
                             const std::function<bool(const ScopeEntry&)>& matches);
bool scope_allows(const std::vector<const Scope*>& scopes, const std::function<bool(const ScopeEntry&)>& matches);

// Whether a link in the last component is followed, as the operation does:
// removing or renaming a link, or its lstat, touches the link itself.
enum class LastLink { Follow, Keep };

// The place the system reaches for `path`: absolute (relative to the working
// folder), every existing component with its links resolved, "." and repeated
// separators gone; the part that does not exist yet kept as written (a
// dangling link resolves to its target). nullopt when that place cannot be
// told: a link loop, or ".." below something that does not exist.
std::optional<std::string> resolve_path(std::string_view path, LastLink last = LastLink::Follow);

// A path pattern with its literal leading components resolved like a path,
// so "$HOME/**" still matches when the home folder lies behind a link.
std::string resolve_pattern(std::string_view pattern);

// The file-system rule: `path`, resolved, matches the picked-path list (when
// given), or an allow path entry of `scopes` and no deny path entry, their
// variables expanded and the patterns resolved.
bool path_allowed(const std::vector<const Scope*>& scopes, const Paths& paths, const PickedPaths* picked,
                  std::string_view path, LastLink last = LastLink::Follow);

}  // namespace cairn
