// The shell's half of the command bridge, in a script world of its own that
// no script of the page and no other frame can reach. It holds the invoke key
// and the native message channel, takes calls from bridge.js over the shared
// DOM, and posts each as
//   key + "\n" + this document's address + "\n" + the call text
// The shell runs it at document start in the top frame only, and only for
// documents it served itself; it checks that again before it listens.
(function () {
  "use strict";

  // Replaced by the shell (each quoted placeholder as a whole) per launch.
  const INVOKE_KEY = "__CAIRN_INVOKE_KEY__";
  const OWN_PROTOCOL = "__CAIRN_SCHEME__" + ":";
  const OWN_HOST = "__CAIRN_HOST__";
  const HANDLER = "__CAIRN_HANDLER__";
  const CALL_EVENT = "__CAIRN_CALL_EVENT__";
  const REPLY_EVENT = "__CAIRN_REPLY_EVENT__";

  if (window !== window.top) return;
  if (location.protocol !== OWN_PROTOCOL || location.host !== OWN_HOST) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function answer(id, reply) {
    // A call dropped unanswered settles with an empty reply.
    const text = typeof reply === "string" ? reply : "";
    window.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: id + "\n" + text }));
  }

  window.addEventListener(CALL_EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    if (cut < 0) return;
    event.preventDefault();
    const id = detail.slice(0, cut);
    // The address is read here, where the page cannot change what it says.
    post(INVOKE_KEY + "\n" + location.href + "\n" + detail.slice(cut + 1)).then(
      (reply) => answer(id, reply),
      (e) => answer(id, "E" + errorText(e)));
  });
})();
