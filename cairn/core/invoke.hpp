#pragma once
// What travels over the command bridge: a call from the page and its one reply.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "cairn/core/json.hpp"

namespace cairn {

using Bytes = std::vector<std::uint8_t>;

// A raw byte body (file writes), with the call's headers ("path", "options").
struct RawBody {
  Bytes bytes;
  std::map<std::string, std::string> headers;
};

// The arguments of a call: a JSON value, or a raw byte body.
using Payload = std::variant<json, RawBody>;

// Exactly one reply per call. Errors are always message texts.
struct Reply {
  enum class Kind { Json, JsonText, Raw, Error };
  Kind kind = Kind::Json;
  json value;         // Kind::Json
  std::string text;   // Kind::JsonText: a JSON text, valid UTF-8, already written
  Bytes raw;          // Kind::Raw
  std::string error;  // Kind::Error

  static Reply ok(json v) { Reply r; r.kind = Kind::Json; r.value = std::move(v); return r; }
  // For big results written straight to text, skipping the tree of values.
  static Reply json_text(std::string t) { Reply r; r.kind = Kind::JsonText; r.text = std::move(t); return r; }
  static Reply bytes(Bytes b) { Reply r; r.kind = Kind::Raw; r.raw = std::move(b); return r; }
  static Reply fail(std::string message) { Reply r; r.kind = Kind::Error; r.error = std::move(message); return r; }
  bool is_error() const { return kind == Kind::Error; }
};

// Sends the reply of one call. May be called from any thread, exactly once;
// the backend carries it to the thread that owns the web view.
using Responder = std::function<void(Reply)>;

// A call as it arrives from the page (or from the headless host).
struct CommandCall {
  std::string command;   // "greet", "plugin:sql|execute", ...
  Payload payload;       // json object for most calls
  std::string invoke_key;
  std::string window_label = "main";
  std::string webview_label = "main";
  bool local_page = true;  // the page was served by the shell itself
  std::string origin;      // the page's origin, for remote grants
};

}  // namespace cairn
