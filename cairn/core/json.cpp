#include "cairn/core/json.hpp"

#include "cairn/core/errors.hpp"

namespace cairn {

MessageTooDeep::MessageTooDeep() : std::runtime_error(errors::nested_too_deep(kMaxMessageNesting)) {}

json parse_message(std::string_view text) {
  // `depth` counts the containers around the value now starting; the
  // parser itself keeps its own stack on the heap, so only the tree we keep
  // could ever recurse.
  auto guard = [](int depth, json::parse_event_t event, json&) {
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth + 1 > kMaxMessageNesting) throw MessageTooDeep();
    return true;
  };
  return json::parse(text.begin(), text.end(), guard);
}

}  // namespace cairn
