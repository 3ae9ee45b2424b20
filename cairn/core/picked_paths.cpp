/*
 * Records picks as escaped glob patterns in a list guarded by a shared mutex. The add methods
 * resolve links, escape the path and append under an exclusive lock, while allows and patterns
 * read under a shared one. Because picks are stored resolved, allows expects a path that has
 * already been resolved.
 */
#include "cairn/core/picked_paths.hpp"

#include "cairn/core/glob.hpp"
#include "cairn/core/scope.hpp"

namespace cairn {

namespace {
std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Kept as the place the system reaches, the way every check resolves the path
// it is asked about.
std::string resolved(const std::string& path) { return resolve_path(path).value_or(path); }
}  // namespace

void PickedPaths::add_file(const std::string& path) {
  std::unique_lock lock(mutex_);
  patterns_.push_back(glob::escape(resolved(path)));
}

void PickedPaths::add_folder(const std::string& path, bool recursive) {
  std::string folder = glob::escape(without_trailing_separator(resolved(path)));
  std::string entries = folder == "/" ? folder : folder + "/";
  entries += recursive ? "**" : "*";
  std::unique_lock lock(mutex_);
  // The folder pattern is pushed as well, so the picked folder itself is allowed along with its
  // entries.
  patterns_.push_back(folder);
  patterns_.push_back(std::move(entries));
}

bool PickedPaths::allows(const std::string& path) const {
  std::shared_lock lock(mutex_);
  for (const auto& pattern : patterns_)
    if (glob::match_path(pattern, path)) return true;
  return false;
}

std::vector<std::string> PickedPaths::patterns() const {
  std::shared_lock lock(mutex_);
  return patterns_;
}

}  // namespace cairn
