/*
 * Decides whether a call to a command string goes through, and under which grants. Deny grants are
 * tested first, and any one that fits refuses the call; then every allowed grant that fits is
 * kept. scopes_of and global_scope map the kept grants, or a module name, to their scope records.
 */
#include "cairn/core/capability.hpp"

#include <algorithm>

#include "cairn/core/glob.hpp"

namespace cairn {

namespace {

bool fits(const Grant& grant, const CallOrigin& from) {
  // A local grant fits only calls from the shell's own pages, and a remote grant fits only other
  // pages whose address matches its glob. After that, either the web-view label or the window
  // label must match one of the grant's patterns.
  bool context = grant.local ? from.local_page
                             : !from.local_page && glob::match_text(grant.remote_pattern, from.url);
  if (!context) return false;
  auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob::match_text(p, label); });
  };
  return matches(grant.webviews, from.webview_label) || matches(grant.windows, from.window_label);
}

}  // namespace

std::optional<std::vector<const Grant*>> Capability::check(const std::string& command,
                                                           const CallOrigin& from) const {
  if (auto d = denied.find(command); d != denied.end())
    for (const auto& grant : d->second)
      if (fits(grant, from)) return std::nullopt;

  auto a = allowed.find(command);
  if (a == allowed.end()) return std::nullopt;
  std::vector<const Grant*> kept;
  for (const auto& grant : a->second)
    if (fits(grant, from)) kept.push_back(&grant);
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::vector<const Scope*> Capability::scopes_of(const std::vector<const Grant*>& grants) const {
  std::vector<const Scope*> out;
  for (const Grant* grant : grants) {
    if (!grant->scope_id) continue;
    auto it = command_scopes.find(*grant->scope_id);
    if (it == command_scopes.end()) continue;
    // Several grants may name the same scope id; the pointer check keeps that scope once, at its
    // first position.
    if (std::find(out.begin(), out.end(), &it->second) == out.end()) out.push_back(&it->second);
  }
  return out;
}

const Scope* Capability::global_scope(const std::string& module) const {
  auto it = global_scopes.find(module);
  return it == global_scopes.end() ? nullptr : &it->second;
}

std::size_t Capability::grant_count() const {
  std::size_t n = 0;
  for (const auto& [command, grants] : allowed) n += grants.size();
  return n;
}

}  // namespace cairn
