/*
 * Reads a command's named arguments out of a call payload and turns every missing key, raw-body
 * payload or wrong type into an ArgError whose text comes from the errors module. Required getters
 * go through required() and optional ones through optional(). Both share lookup(), and the as_*
 * helpers then check the JSON kind and convert. Args holds only a reference to the payload, so the
 * payload must outlive every Args built on it.
 */
#include "cairn/core/args.hpp"

#include <limits>
#include <stdexcept>

#include "cairn/core/errors.hpp"

namespace cairn {

// Names the found value the way the decoder's messages do: scalars carry their dumped text and
// containers only their kind. For example, the integer 5 checked against "a string" gives "invalid
// type: integer `5`, expected a string", and a string shows with its quotes.
std::string type_message(const json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case json::value_t::null: what = "null"; break;
    case json::value_t::boolean: what = "boolean `" + found.dump() + "`"; break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
    case json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
    case json::value_t::string: what = "string " + found.dump(); break;
    case json::value_t::array: what = "sequence"; break;
    case json::value_t::object: what = "map"; break;
    case json::value_t::binary: what = "byte array"; break;
    case json::value_t::discarded: what = "unit"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

Args::Args(std::string command, const Payload& payload) : command_(std::move(command)), payload_(payload) {}

bool Args::is_raw() const { return std::holds_alternative<RawBody>(payload_); }

const RawBody& Args::raw() const {
  if (!is_raw()) throw std::logic_error("the call carries JSON arguments, not a raw body");
  return std::get<RawBody>(payload_);
}

// A JSON payload that is an array or a scalar has no named keys, so it reads as nullptr, just like
// a raw body.
const json* Args::object() const {
  const json* v = std::get_if<json>(&payload_);
  return v && v->is_object() ? v : nullptr;
}

ArgError Args::error(const std::string& key, const std::string& reason) const {
  return ArgError(errors::invalid_args(key, command_, reason));
}

namespace {

// The value under `key`, or nullptr when the arguments have no such key.
// A raw body has no keys at all: that is its own rejection.
const json* lookup(const Args& args, const std::string& key) {
  // Throws before any key is read, so a raw body is refused with the bytes-payload text for every
  // required key; optional() avoids this by checking is_raw first.
  if (args.is_raw()) throw args.error(key, errors::bytes_payload(args.command(), key));
  const json* obj = args.object();
  if (!obj) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

const json& required(const Args& args, const std::string& key) {
  const json* v = lookup(args, key);
  if (!v) throw args.error(key, errors::missing_key(args.command(), key));
  return *v;
}

// A raw body simply has no optional values.
const json* optional(const Args& args, const std::string& key) {
  if (args.is_raw()) return nullptr;
  const json* v = lookup(args, key);
  // A JSON null counts as absent here, so {"k": null} gives nullopt. required() instead passes
  // null on to its as_* check, which throws "invalid type: null, expected ...".
  return v && !v->is_null() ? v : nullptr;
}

std::string as_string(const Args& a, const std::string& key, const json& v) {
  if (!v.is_string()) throw a.error(key, type_message(v, "a string"));
  return v.get<std::string>();
}

bool as_boolean(const Args& a, const std::string& key, const json& v) {
  if (!v.is_boolean()) throw a.error(key, type_message(v, "a boolean"));
  return v.get<bool>();
}

std::int64_t as_integer(const Args& a, const std::string& key, const json& v) {
  // Values above the int64 range arrive as unsigned. For example, 9223372036854775808 is one past
  // the maximum, so it is refused with an "expected i64" text rather than cast to a negative
  // number.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw a.error(key, "invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_number_integer()) throw a.error(key, type_message(v, "i64"));
  return v.get<std::int64_t>();
}

}  // namespace

std::string Args::string(const std::string& key) const { return as_string(*this, key, required(*this, key)); }

json Args::value(const std::string& key) const { return required(*this, key); }

bool Args::boolean(const std::string& key) const { return as_boolean(*this, key, required(*this, key)); }

double Args::number(const std::string& key) const {
  const json& v = required(*this, key);
  // Any JSON number is accepted here, integers included, and is converted to double.
  if (!v.is_number()) throw error(key, type_message(v, "f64"));
  return v.get<double>();
}

std::int64_t Args::integer(const std::string& key) const { return as_integer(*this, key, required(*this, key)); }

std::optional<std::string> Args::opt_string(const std::string& key) const {
  const json* v = optional(*this, key);
  if (!v) return std::nullopt;
  return as_string(*this, key, *v);
}

std::optional<json> Args::opt_value(const std::string& key) const {
  const json* v = optional(*this, key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<bool> Args::opt_boolean(const std::string& key) const {
  const json* v = optional(*this, key);
  if (!v) return std::nullopt;
  return as_boolean(*this, key, *v);
}

std::optional<std::int64_t> Args::opt_integer(const std::string& key) const {
  const json* v = optional(*this, key);
  if (!v) return std::nullopt;
  return as_integer(*this, key, *v);
}

}  // namespace cairn
