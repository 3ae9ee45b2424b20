#pragma once
// The wire format between bridge.js and the shell: decoding a page's call,
// encoding its one reply, and the page script with its per-launch values.
// No GTK here, so the format can be tested on its own.
#include <string>
#include <string_view>
#include <variant>

#include "cairn/core/invoke.hpp"

namespace cairn::gtk {

// Name of the script-message handler (window.webkit.messageHandlers.<name>),
// and of the script world it and bridge_world.js live in: the page's own
// world and other frames never see either.
inline constexpr std::string_view kHandlerName = "cairn";
inline constexpr std::string_view kWorldName = "cairn";
// The DOM events by which bridge.js and bridge_world.js talk.
inline constexpr std::string_view kCallEvent = "cairn-bridge-call";
inline constexpr std::string_view kReplyEvent = "cairn-bridge-reply";
// The shell's world asks the page to finish before the program ends, and the
// page says it has.
inline constexpr std::string_view kStopEvent = "cairn-stop";
inline constexpr std::string_view kStopDoneEvent = "cairn-stop-done";
// The shell's own URI scheme; pages are "cairn://localhost/<path>".
inline constexpr std::string_view kScheme = "cairn";
inline constexpr std::string_view kHost = "localhost";

struct PageCall {
  std::string command;
  std::string key;
  std::string sender;  // the address of the document that sent the call
  Payload payload;
};

// A malformed message: the text the page's promise rejects with.
struct BadCall {
  std::string message;
};

// A call as bridge_world.js posts it: the key and the sender's address, each
// on a line, then bridge.js's call text: the JSON text {"cmd", "args"}, or
// for a raw body "R" + {"cmd", "headers"} + "\n" + base64 of the bytes.
// Nesting beyond kMaxMessageNesting is refused before it is built.
std::variant<PageCall, BadCall> decode_call(std::string_view text);

// "J" + JSON, "R" + base64 bytes, "E" + message. Always valid UTF-8.
std::string encode_reply(const Reply& reply);

// bridge.js (the page's world) and bridge_world.js (the shell's world) with
// their placeholders filled in. Only the second holds the key.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);
std::string bridge_world_script(std::string_view invoke_key);
// The body of the async function the shell runs in its own world to ask the
// page to finish (stop_request.js); it settles with what came of it.
std::string stop_request_script();

// True for addresses the shell serves itself ("cairn://localhost/...").
bool is_own_address(std::string_view uri);

}  // namespace cairn::gtk
