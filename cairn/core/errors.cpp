/*
 * Builds the error strings the page receives, each by joining fixed words with the given names in
 * a set order, so a caller only chooses the kind and fills in the names.
 */
#include "cairn/core/errors.hpp"

#include <glib.h>

namespace cairn::errors {

namespace {
// Concatenates the pieces in order with no separators; for example, missing_key("greet", "name")
// yields "command greet missing required key name".
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}
}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string missing_key(std::string_view command, std::string_view key) {
  return cat({"command ", command, " missing required key ", key});
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return cat({"command ", command, " expected a value for key ", key,
              " but the IPC call used a bytes payload"});
}

std::string command_not_found(std::string_view command) { return cat({"Command ", command, " not found"}); }

std::string not_allowed_by_acl(std::string_view command) {
  return cat({"Command ", command, " not allowed by ACL"});
}

std::string not_own_page() { return "the command bridge serves only the program's own pages"; }

std::string plugin_not_found(std::string_view module) { return cat({"plugin ", module, " not found"}); }

std::string forbidden_path(std::string_view path) { return cat({"forbidden path: ", path}); }

std::string traversal_reason() { return "cannot traverse directory, rewrite the path without the use of `../`"; }

// For example, nested_too_deep(128) gives "JSON nested deeper than 128 levels".
std::string nested_too_deep(int levels) {
  return cat({"JSON nested deeper than ", std::to_string(levels), " levels"});
}

// Takes the system's text for the errno value from g_strerror and appends the number, giving
// "<text> (os error N)".
std::string os_error(int errno_value) { return os_error(g_strerror(errno_value), errno_value); }

std::string os_error(std::string_view message, int code) {
  return cat({message, " (os error ", std::to_string(code), ")"});
}

std::string unsupported(std::string_view command) {
  return cat({"command ", command, " is not available on this platform"});
}

}  // namespace cairn::errors
