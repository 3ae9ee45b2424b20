#pragma once
// The wire format between bridge.js and the shell: decoding a page's call,
// encoding its one reply, and the page script with its per-launch values.
// No GTK here, so the format can be tested on its own.
#include <string>
#include <string_view>
#include <variant>

#include "cairn/core/invoke.hpp"

namespace cairn::gtk {

// Name of the script-message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kHandlerName = "cairn";
// The shell's own URI scheme; pages are "cairn://localhost/<path>".
inline constexpr std::string_view kScheme = "cairn";
inline constexpr std::string_view kHost = "localhost";

struct PageCall {
  std::string command;
  std::string key;
  Payload payload;
};

// A malformed message: the text the page's promise rejects with.
struct BadCall {
  std::string message;
};

// A call as bridge.js sends it: the JSON text {"cmd", "key", "args"}, or for
// a raw body "R" + {"cmd", "key", "headers"} + "\n" + base64 of the bytes.
std::variant<PageCall, BadCall> decode_call(std::string_view text);

// "J" + JSON, "R" + base64 bytes, "E" + message. Always valid UTF-8.
std::string encode_reply(const Reply& reply);

// bridge.js with its placeholders filled in.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label,
                          std::string_view webview_label);

// True for addresses the shell serves itself ("cairn://localhost/...").
bool is_own_address(std::string_view uri);

}  // namespace cairn::gtk
