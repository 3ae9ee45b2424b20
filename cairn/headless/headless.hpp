#pragma once
// A backend without any toolkit: the real command road and plugins driven by
// JSON lines, for integration tests of the front end's native side.
//
// Requests, one per line:
//   {"id":N,"cmd":"plugin:sql|execute","args":{...}}
//   {"id":N,"cmd":"plugin:fs|write_file","raw":"<base64>","headers":{"path":"..."}}
//   {"id":N,"control":"os"}                               the OS values object
//   {"id":N,"control":"queue_pick","paths":[...]|null}    next open dialog's answer
//   {"id":N,"control":"queue_confirm","answer":true|false}
//   {"id":N,"control":"messages"}                         message boxes shown so far
// Replies, one per line, in the order they are ready:
//   {"id":N,"ok":true,"value":...}  {"id":N,"ok":true,"raw":"<base64>"}
//   {"id":N,"ok":false,"error":"<text>"}
// A line that is not JSON, or nests deeper than kMaxMessageNesting, is
// answered {"id":null,"ok":false,"error":"bad request: ..."}; the next line is
// served as usual.
// Calls carry the launch's invoke key and come from the window "main" showing
// a local page. An open dialog with nothing queued counts as cancelled, a
// confirm with nothing queued as Cancel.
#include "cairn/core/app.hpp"
#include "cairn/core/json.hpp"

namespace cairn::headless {

struct Options {
  json os_values = json::object();
  int input_fd = 0;
  int output_fd = 1;
};

// Serves requests until the input closes and every reply is written; returns
// the exit code.
int run(Builder&& builder, Context context, Options options);

}  // namespace cairn::headless
