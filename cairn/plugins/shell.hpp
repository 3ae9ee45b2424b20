#pragma once
// The shell plugin ("shell"): runs the programs that the call's command scopes
// name, and the page script that hands "_blank" web links to the opener.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::unique_ptr<cairn::Plugin> make_shell_plugin();

// nullopt when `bytes` is valid UTF-8; otherwise the decoder's text for the
// first fault: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace cairn::plugins
