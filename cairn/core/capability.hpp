#pragma once
// The resolved capability: which command strings a page may call, from which
// window and page, and with which scopes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cairn {

struct PathEntry { std::string path; };
struct UrlEntry { std::string url; };
struct ProgramEntry {
  bool args = true;  // any argument list
  std::string cmd;
  std::string name;
  bool sidecar = false;
};
using ScopeEntry = std::variant<PathEntry, UrlEntry, ProgramEntry>;

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct Grant {
  bool local = true;               // local pages; otherwise `remote_pattern`
  std::string remote_pattern;      // glob over the page address
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::uint64_t> scope_id;
};

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local_page = true;
  std::string url;  // page address, for remote grants
};

struct Capability {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;

  // The grants that fit the call, or nullopt when the call is refused.
  std::optional<std::vector<const Grant*>> check(const std::string& command, const CallOrigin& from) const;
  // The command scopes named by the kept grants, in grant order.
  std::vector<const Scope*> scopes_of(const std::vector<const Grant*>& grants) const;
  // The module's global scope, or nullptr.
  const Scope* global_scope(const std::string& module) const;

  std::size_t grant_count() const;
};

}  // namespace cairn
