#pragma once
// One JSON type for the whole shell. Ordered, because row objects and records
// must keep the key order in which they were built.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace cairn {
using json = nlohmann::ordered_json;

// The deepest nesting of lists and objects that a message from the page may
// carry, its envelope included. Copying and destroying a JSON value recurse
// once per level, so anything much deeper could end the process on a small
// thread stack; real calls stay within a handful of levels.
inline constexpr int kMaxMessageNesting = 128;

// A message nested deeper than kMaxMessageNesting; what() is the text the
// caller is refused with.
class MessageTooDeep : public std::runtime_error {
 public:
  MessageTooDeep();
};

// Parses JSON text that arrived from outside (a bridge message, a headless
// request line, a header). Throws json::parse_error for text that is not
// JSON and MessageTooDeep as soon as the nesting passes the limit, before
// any deeper value is built.
json parse_message(std::string_view text);

}  // namespace cairn
