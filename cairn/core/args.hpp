#pragma once
// Decoding a call's named arguments, with the bridge's exact rejection texts.
#include <optional>
#include <stdexcept>
#include <string>

#include "cairn/core/invoke.hpp"

namespace cairn {

// Thrown by Args; the command road turns it into a rejection with what().
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `command` is the name used in the texts: the bare command ("greet") or, for
// plugin commands, the command name alone ("stat").
class Args {
 public:
  Args(std::string command, const Payload& payload);
  // Args keeps a reference to the payload: a temporary would dangle.
  Args(std::string command, Payload&& payload) = delete;

  const std::string& command() const { return command_; }
  bool is_raw() const;
  const RawBody& raw() const;     // throws std::logic_error when not raw
  const json* object() const;     // nullptr for raw bodies and non-objects
  // The JSON arguments whatever their kind (list bodies of file writes); nullptr for raw bodies.
  const json* json_value() const { return std::get_if<json>(&payload_); }

  // Required values: missing key / bytes payload / type mismatch all throw
  // ArgError with the full invalid-args text.
  std::string string(const std::string& key) const;
  json value(const std::string& key) const;
  bool boolean(const std::string& key) const;
  double number(const std::string& key) const;
  std::int64_t integer(const std::string& key) const;
  // Optional values: absent or null give nullopt (a raw body has none); a
  // wrong type still throws.
  std::optional<std::string> opt_string(const std::string& key) const;
  std::optional<json> opt_value(const std::string& key) const;
  std::optional<bool> opt_boolean(const std::string& key) const;
  std::optional<std::int64_t> opt_integer(const std::string& key) const;

  // ArgError for `key` with a given reason.
  ArgError error(const std::string& key, const std::string& reason) const;

 private:
  std::string command_;
  const Payload& payload_;
};

// The JSON decoder's type message, e.g. "invalid type: integer `5`, expected a string".
std::string type_message(const json& found, std::string_view expected);

}  // namespace cairn
