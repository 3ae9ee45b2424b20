/*
 * Decodes the text a page's call arrives as, encodes the one reply, fills the embedded scripts'
 * placeholders, and tells the shell's own addresses from others. decode_call splits off the key
 * and sender lines, then decode_body picks the JSON or raw form. Both forms go through
 * parse_envelope, which turns parse failures and a missing string `cmd` into a BadCall. Replies
 * are tagged by their first character, and placeholders are replaced as JSON string literals.
 */
#include "cairn/gtk/bridge.hpp"

#include <glib.h>

#include <memory>

#include "cairn/core/gobject.hpp"
#include "cairn/core/text.hpp"

namespace cairn::embedded {
extern const char* const gtk_bridge_js;
extern const char* const gtk_bridge_world_js;
extern const char* const gtk_stop_request_js;
}

namespace cairn::gtk {
namespace {

BadCall bad(std::string_view why) { return BadCall{"invalid bridge message: " + std::string(why)}; }

// The fields every call carries; the JSON value stays parsed for the caller.
std::variant<json, BadCall> parse_envelope(std::string_view text) {
  json envelope;
  try {
    envelope = parse_message(text);
  } catch (const MessageTooDeep& e) {
    return bad(e.what());
  } catch (const json::exception&) {
    return bad("not JSON");
  }
  if (!envelope.is_object()) return bad("not an object");
  auto cmd = envelope.find("cmd");
  if (cmd == envelope.end() || !cmd->is_string()) return bad("`cmd` must be a string");
  return envelope;
}

void replace_literal(std::string& script, std::string_view placeholder, std::string_view value) {
  // The placeholder is a quoted string literal; the value goes in as a JSON
  // string, so quotes, backslashes and line breaks cannot break the script.
  const std::string quoted = "\"" + std::string(placeholder) + "\"";
  const std::string literal = json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
  // The search resumes after the inserted literal, so text inside a value is never scanned again;
  // every occurrence is replaced.
  for (auto at = script.find(quoted); at != std::string::npos; at = script.find(quoted, at + literal.size())) {
    script.replace(at, quoted.size(), literal);
  }
}

Bytes decode_base64(std::string_view text) {
  // Every 4 base64 characters give at most 3 bytes, plus room for a trailing partial group. For 10
  // characters the buffer is 9 bytes, and the 7 bytes decoded are what the resize keeps.
  Bytes bytes(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  bytes.resize(g_base64_decode_step(text.data(), text.size(), bytes.data(), &state, &save));
  return bytes;
}

std::variant<PageCall, BadCall> decode_raw_call(std::string_view meta, std::string_view base64) {
  auto parsed = parse_envelope(meta);
  if (auto* error = std::get_if<BadCall>(&parsed)) return *error;
  json& envelope = std::get<json>(parsed);
  RawBody body;
  auto headers = envelope.find("headers");
  if (headers != envelope.end()) {
    if (!headers->is_object()) return bad("`headers` must be an object");
    for (auto& [name, value] : headers->items()) {
      if (!value.is_string()) return bad("header values must be strings");
      body.headers[name] = value.get<std::string>();
    }
  }
  body.bytes = decode_base64(base64);
  PageCall call;
  // Safe to read: parse_envelope has already checked that `cmd` is a string.
  call.command = envelope["cmd"].get<std::string>();
  call.payload = std::move(body);
  return call;
}

// The call text as bridge.js writes it.
std::variant<PageCall, BadCall> decode_body(std::string_view text) {
  // Raw form: "R", the meta JSON up to the first line break, then the base64 bytes, e.g.
  // "R{\"cmd\":\"save\"}\nAAEC".
  if (text.starts_with('R')) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return bad("raw body without bytes");
    return decode_raw_call(text.substr(1, end - 1), text.substr(end + 1));
  }
  auto parsed = parse_envelope(text);
  if (auto* error = std::get_if<BadCall>(&parsed)) return *error;
  json& envelope = std::get<json>(parsed);
  PageCall call;
  call.command = envelope["cmd"].get<std::string>();
  auto args = envelope.find("args");
  // A call without `args` gets an empty object rather than null.
  call.payload = args == envelope.end() ? json::object() : std::move(*args);
  return call;
}

}  // namespace

std::variant<PageCall, BadCall> decode_call(std::string_view text) {
  // The two lines the shell's own world puts first.
  std::string_view lines[2];
  // The first line is the key and the second the sender; a text with fewer than two line breaks is
  // refused before the body is looked at.
  for (auto& line : lines) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return bad("no invoke key and sender address");
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  std::variant<PageCall, BadCall> decoded = decode_body(text);
  // Key and sender are attached only to a call that decoded; a BadCall carries just its message.
  if (auto* call = std::get_if<PageCall>(&decoded)) {
    call->key = std::string(lines[0]);
    call->sender = std::string(lines[1]);
  }
  return decoded;
}

std::string encode_reply(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Json:
      // Text that is not valid UTF-8 (a file name, a program's output) must
      // not abort the reply: such bytes become U+FFFD.
      return "J" + reply.value.dump(-1, ' ', false, json::error_handler_t::replace);
    case Reply::Kind::JsonText:
      // Taken as JSON text already and sent unchanged.
      return "J" + reply.text;
    case Reply::Kind::Raw: {
      GChars encoded(g_base64_encode(reply.raw.data(), reply.raw.size()));
      return "R" + std::string(encoded.get());
    }
    case Reply::Kind::Error:
      // Passed through lossy_utf8 so an error built from raw bytes still gives a valid UTF-8
      // reply.
      return "E" + text::lossy_utf8(reply.error);
  }
  // Reached only for a kind value outside the enum.
  return "Eunknown reply kind";
}

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  std::string script = embedded::gtk_bridge_js;
  replace_literal(script, "__CAIRN_WINDOW_LABEL__", window_label);
  replace_literal(script, "__CAIRN_WEBVIEW_LABEL__", webview_label);
  replace_literal(script, "__CAIRN_CALL_EVENT__", kCallEvent);
  replace_literal(script, "__CAIRN_REPLY_EVENT__", kReplyEvent);
  replace_literal(script, "__CAIRN_STOP_EVENT__", kStopEvent);
  replace_literal(script, "__CAIRN_STOP_DONE_EVENT__", kStopDoneEvent);
  return script;
}

std::string stop_request_script() {
  std::string script = embedded::gtk_stop_request_js;
  replace_literal(script, "__CAIRN_SCHEME__", kScheme);
  replace_literal(script, "__CAIRN_HOST__", kHost);
  replace_literal(script, "__CAIRN_STOP_EVENT__", kStopEvent);
  replace_literal(script, "__CAIRN_STOP_DONE_EVENT__", kStopDoneEvent);
  return script;
}

std::string bridge_world_script(std::string_view invoke_key) {
  std::string script = embedded::gtk_bridge_world_js;
  replace_literal(script, "__CAIRN_INVOKE_KEY__", invoke_key);
  replace_literal(script, "__CAIRN_SCHEME__", kScheme);
  replace_literal(script, "__CAIRN_HOST__", kHost);
  replace_literal(script, "__CAIRN_HANDLER__", kHandlerName);
  replace_literal(script, "__CAIRN_CALL_EVENT__", kCallEvent);
  replace_literal(script, "__CAIRN_REPLY_EVENT__", kReplyEvent);
  return script;
}

bool is_own_address(std::string_view uri) {
  const std::string text(uri);
  UriPtr owned(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  GUri* parsed = owned.get();
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return scheme && host && g_ascii_strcasecmp(scheme, std::string(kScheme).c_str()) == 0 &&
         std::string_view(host) == kHost && g_uri_get_port(parsed) == -1 &&
         g_uri_get_userinfo(parsed) == nullptr;
}

}  // namespace cairn::gtk
