/*
 * Implements the path commands as string arithmetic answered at once, with normalize_path as the
 * last step of join, resolve and resolve_directory. Only resolve reads the process's working
 * folder, and only resolve_directory consults Paths, through base_directory's range check.
 */
#include "cairn/plugins/path.hpp"

#include <glib.h>

#include <stdexcept>
#include <vector>

#include "cairn/core/app.hpp"

namespace cairn::plugins {

namespace {

// A lone "/" is kept, so the root stays the root while "a//" becomes "a".
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// "/a/b/" gives "b"; "/" and "///" give "".
std::string basename_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "a/b//" gives "a"; "a" gives "."; "/a" and "//a" give "/".
std::string dirname_of(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto parent = strip_trailing_slashes(path.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

// "archive.tar.gz" gives "gz"; ".bashrc" and "a." give "".
std::string extname_of(std::string_view path) {
  std::string name = basename_of(path);
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// Empty parts are skipped: ["/a", "b/", "../c"] becomes "/a/b/../c", then "/a/c"; an empty list
// gives ".".
std::string join_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

// Works from the right and stops at the first absolute result: ["/a", "/b", "c"] gives "/b/c".
// With no absolute part, the result is taken under the working folder.
std::string resolve_parts(const std::vector<std::string>& parts) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (resolved.front() == '/') return normalize_path(resolved);
  }
  char* cwd = g_get_current_dir();
  std::string base(cwd);
  g_free(cwd);
  return normalize_path(resolved.empty() ? base : base + "/" + resolved);
}

// Refuses a non-list, or any non-string item, as an argument error naming key.
std::vector<std::string> string_list(const Args& args, const std::string& key) {
  json v = args.value(key);
  if (!v.is_array()) throw args.error(key, type_message(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) throw args.error(key, type_message(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

class PathModule : public Plugin {
 public:
  PathModule() : Plugin("path") {
    add("resolve_directory", Mode::AtOnce, [](CommandContext& c) {
      // The number comes from the same "directory" key that errors are reported against; an
      // absolute sub path still lands inside: dir + "//x" normalizes to dir/x.
      std::string dir = base_directory(c.args, "directory", c.app->paths(), c.args.integer("directory"));
      auto sub = c.args.opt_string("path");
      if (!sub || sub->empty()) return Reply::ok(dir);
      return Reply::ok(normalize_path(dir + "/" + *sub));
    });
    add("basename", Mode::AtOnce, [](CommandContext& c) {
      std::string name = basename_of(c.args.string("path"));
      auto ext = c.args.opt_string("ext");
      // The length test keeps a name from being cut to nothing: "x.txt" with ".txt" gives "x", but
      // ".txt" stays ".txt".
      if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
        name.resize(name.size() - ext->size());
      return Reply::ok(name);
    });
    add("dirname", Mode::AtOnce, [](CommandContext& c) { return Reply::ok(dirname_of(c.args.string("path"))); });
    add("extname", Mode::AtOnce, [](CommandContext& c) { return Reply::ok(extname_of(c.args.string("path"))); });
    add("is_absolute", Mode::AtOnce,
        [](CommandContext& c) { return Reply::ok(c.args.string("path").starts_with('/')); });
    add("join", Mode::AtOnce, [](CommandContext& c) { return Reply::ok(join_parts(string_list(c.args, "paths"))); });
    add("normalize", Mode::AtOnce,
        [](CommandContext& c) { return Reply::ok(normalize_path(c.args.string("path"))); });
    add("resolve", Mode::AtOnce,
        [](CommandContext& c) { return Reply::ok(resolve_parts(string_list(c.args, "paths"))); });
  }
};

}  // namespace

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  // The <= bound lets the last component (after the final slash) be read; i then passes size and
  // ends the loop.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a kept ".." stacks: "../a/.." gives ".."; in an absolute path a ".." at the
      // top is dropped, so "/a/../../b" gives "/b".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

std::string base_directory(const Args& args, const std::string& key, const Paths& paths, std::int64_t number) {
  // Numbers outside Audio through Template are argument errors for key, unlike a known number with
  // no folder, which is a runtime_error.
  if (number < static_cast<int>(BaseDirectory::Audio) || number > static_cast<int>(BaseDirectory::Template))
    throw args.error(key, "unknown base directory " + std::to_string(number));
  auto dir = paths.resolve(static_cast<int>(number));
  if (!dir) throw std::runtime_error("base directory " + std::to_string(number) + " has no folder on this system");
  return *dir;
}

std::unique_ptr<Plugin> make_path_module() { return std::make_unique<PathModule>(); }

}  // namespace cairn::plugins
