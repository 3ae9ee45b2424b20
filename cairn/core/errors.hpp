#pragma once
// Every error text the page can see is built here, one function per kind.
#include <string>
#include <string_view>

namespace cairn::errors {

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command CMD missing required key KEY"
std::string missing_key(std::string_view command, std::string_view key);
// "command CMD expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);
// "Command CMD not found"
std::string command_not_found(std::string_view command);
// "Command CMD not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);
// The refusal of a bridge call from a document the shell did not serve.
std::string not_own_page();
// "plugin MODULE not found"
std::string plugin_not_found(std::string_view module);
// "forbidden path: PATH"
std::string forbidden_path(std::string_view path);
// "cannot traverse directory, rewrite the path without the use of `../`"
std::string traversal_reason();
// "JSON nested deeper than N levels": a message refused before it is built
std::string nested_too_deep(int levels);
// "<system message> (os error N)" for an errno value
std::string os_error(int errno_value);
// The same from a message and a code already known.
std::string os_error(std::string_view message, int code);
// "<what> command is not available on this platform" style refusal for granted
// commands with no meaning in this shell.
std::string unsupported(std::string_view command);

}  // namespace cairn::errors
