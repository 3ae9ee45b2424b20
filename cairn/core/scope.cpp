#include "cairn/core/scope.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>

#include "cairn/core/glob.hpp"
#include "cairn/core/gobject.hpp"

namespace cairn {

const ScopeEntry* scope_find(const std::vector<const Scope*>& scopes,
                             const std::function<bool(const ScopeEntry&)>& matches) {
  for (const Scope* scope : scopes)
    if (scope && std::any_of(scope->deny.begin(), scope->deny.end(), matches)) return nullptr;
  for (const Scope* scope : scopes) {
    if (!scope) continue;
    auto found = std::find_if(scope->allow.begin(), scope->allow.end(), matches);
    if (found != scope->allow.end()) return &*found;
  }
  return nullptr;
}

bool scope_allows(const std::vector<const Scope*>& scopes, const std::function<bool(const ScopeEntry&)>& matches) {
  return scope_find(scopes, matches) != nullptr;
}

namespace {

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

void push_components(std::deque<std::string>& todo, std::string_view text) {
  std::deque<std::string> parts;
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t end = std::min(text.find('/', i), text.size());
    if (end > i) parts.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string parent_of(const std::string& path) {
  std::size_t cut = path.rfind('/');
  return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return std::string(GChars(g_get_current_dir()).get()) + "/" + std::string(path);
}

// Follows every link, the last component's too.
std::optional<std::string> resolve_all(const std::string& path) {
  std::deque<std::string> todo;
  push_components(todo, path);
  std::string done = "/";
  bool missing = false;  // `done` no longer exists: the rest is taken as written
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Below a missing folder the system finds nothing; no text may pass.
      if (missing) return std::nullopt;
      done = parent_of(done);
      continue;
    }
    std::string next = joined(done, name);
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // Missing, not a folder, or not searchable: the system cannot go on
      // through it either.
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    GChars target(g_file_read_link(next.c_str(), nullptr));
    if (!target) return std::nullopt;
    std::string_view t = target.get();
    if (!t.empty() && t.front() == '/') done = "/";
    push_components(todo, t);
  }
  return done;
}

// "[*]" and the like, as glob::escape writes them, back to their character;
// nullopt when the component holds a real wildcard.
std::optional<std::string> literal_component(std::string_view c) {
  std::string out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '[' && i + 2 < c.size() && c[i + 2] == ']' && std::string_view("*?[]").find(c[i + 1]) != std::string_view::npos) {
      out += c[i + 1];
      i += 2;
    } else if (c[i] == '*' || c[i] == '?' || c[i] == '[') {
      return std::nullopt;
    } else {
      out += c[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_path(std::string_view path, LastLink last) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string full = absolute(path);
  if (last == LastLink::Keep) {
    // The link itself is the object: resolve its folder, keep its name. A
    // trailing separator or a dot name makes the system follow it anyway.
    std::size_t cut = full.rfind('/');
    std::string_view name = std::string_view(full).substr(cut + 1);
    if (!name.empty() && name != "." && name != "..") {
      auto folder = resolve_all(full.substr(0, cut));
      if (!folder) return std::nullopt;
      return joined(*folder, name);
    }
  }
  return resolve_all(full);
}

std::string resolve_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') return std::string(pattern);
  std::string literal;
  std::size_t i = 1;
  while (i <= pattern.size()) {
    std::size_t end = std::min(pattern.find('/', i), pattern.size());
    auto part = literal_component(pattern.substr(i, end - i));
    if (!part) break;
    literal += "/" + *part;
    i = end + 1;
  }
  if (literal.empty()) return std::string(pattern);
  auto resolved = resolve_all(literal);
  if (!resolved) return std::string(pattern);
  std::string out = glob::escape(*resolved);
  if (i <= pattern.size()) {
    if (out != "/") out += "/";
    out += pattern.substr(i);
  }
  return out;
}

bool path_allowed(const std::vector<const Scope*>& scopes, const Paths& paths, const PickedPaths* picked,
                  std::string_view path, LastLink last) {
  auto resolved = resolve_path(path, last);
  if (!resolved) return false;
  if (picked && picked->allows(*resolved)) return true;
  // The program's scope repeats its entries: resolve each pattern once.
  std::map<std::string, std::string, std::less<>> patterns;
  return scope_allows(scopes, [&](const ScopeEntry& entry) {
    const auto* p = std::get_if<PathEntry>(&entry);
    if (!p) return false;
    auto [at, fresh] = patterns.try_emplace(p->path);
    if (fresh) at->second = resolve_pattern(paths.expand_variables(p->path));
    return glob::match_path(at->second, *resolved);
  });
}

}  // namespace cairn
