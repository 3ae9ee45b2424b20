#pragma once
// The built-in "path" module: base folders by number and plain POSIX path
// arithmetic. Nothing here touches the disk.
#include <memory>
#include <string>
#include <string_view>

#include "cairn/core/paths.hpp"
#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

// Commands (all answered at once):
//   resolve_directory {directory, path?}  the base folder, `path` joined; never created
//   basename {path, ext?}   last component, `ext` ("." included) cut off when it ends it
//   dirname {path}          everything before the last component ("." or "/" at the top)
//   extname {path}          the last component's extension without the dot, "" for none
//   is_absolute {path}      starts with "/"
//   join {paths}            the parts joined with "/", normalized
//   normalize {path}        "." and empty components dropped, ".." folded
//   resolve {paths}         joined from the right until absolute, from the working folder
std::unique_ptr<Plugin> make_path_module();

// Lexical normalization: repeated "/" and "." components dropped, ".." folded
// into its parent ("/.." stays "/"; a relative path keeps leading ".."), no
// trailing "/". "" gives ".".
std::string normalize_path(std::string_view path);

// The folder of a base-directory number. An unknown number is an argument
// refusal for `key`; a folder this system lacks throws std::runtime_error.
std::string base_directory(const Args& args, const std::string& key, const Paths& paths, std::int64_t number);

}  // namespace cairn::plugins
