#pragma once
// Glob matching for scopes and window labels.
#include <string>
#include <string_view>

namespace cairn::glob {

// Path patterns: "*" is any run of characters inside one component, "**" any
// number of whole components. '/' separates components (and '\\' as well when
// `backslash_separates`, which only the Windows backend turns on).
bool match_path(std::string_view pattern, std::string_view path, bool backslash_separates = false);

// Plain text patterns (URLs, window labels): "*" is any run of characters,
// "?" one character; no separators.
bool match_text(std::string_view pattern, std::string_view text);

// Checks that a pattern compiles (balanced brackets and the like).
bool valid(std::string_view pattern);

// `text` as a pattern that matches exactly itself ("*?[]" each put in brackets),
// for folders and picked paths that become part of a pattern.
std::string escape(std::string_view text);

}  // namespace cairn::glob
