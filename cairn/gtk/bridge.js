// The page side of the command bridge, in the page's own script world. The
// shell runs it at document start in the top frame of the documents it serves
// itself, before any script of the page, and it defines
// window.__CAIRN_INTERNALS__.
//
// This world holds neither the invoke key nor the native message channel:
// both live in the shell's own script world (bridge_world.js), which the page
// and every other frame cannot reach. A call goes over the shared DOM as an
// event to that world, which adds the key and the sender's address, posts it
// and answers with another event:
//   call:  CALL_EVENT, detail id + "\n" + the call text
//   reply: REPLY_EVENT, detail id + "\n" + the reply text
// The call text:
//   JSON call:  {"cmd", "args"}
//   raw body:   "R" + {"cmd", "headers"} + "\n" + base64 of the bytes
// The reply is a text whose first character tells its kind:
//   "J" + JSON text, "R" + base64 of raw bytes, "E" + the error message.
// Before the program ends, the shell's world sends STOP_EVENT; the page's
// stop handler (setStopHandler) runs, and STOP_DONE_EVENT follows once it has
// settled, whether it finished or failed.
(function () {
  "use strict";

  // Replaced by the shell (each quoted placeholder as a whole) per window.
  const WINDOW_LABEL = "__CAIRN_WINDOW_LABEL__";
  const WEBVIEW_LABEL = "__CAIRN_WEBVIEW_LABEL__";
  const CALL_EVENT = "__CAIRN_CALL_EVENT__";
  const REPLY_EVENT = "__CAIRN_REPLY_EVENT__";
  const STOP_EVENT = "__CAIRN_STOP_EVENT__";
  const STOP_DONE_EVENT = "__CAIRN_STOP_DONE_EVENT__";

  // Taken now, so that later changes by the page cannot redirect calls.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const CustomEventCtor = CustomEvent;
  const dispatch = window.dispatchEvent.bind(window);
  const listen = window.addEventListener.bind(window);
  const isArray = Array.isArray;
  const fromBase64 = typeof Uint8Array.fromBase64 === "function"
    ? Uint8Array.fromBase64.bind(Uint8Array) : null;
  const toBase64 = typeof Uint8Array.prototype.toBase64 === "function"
    ? Uint8Array.prototype.toBase64 : null;
  const decodeBase64 = atob;
  const encodeBase64 = btoa;
  const fromCharCode = String.fromCharCode;

  // Calls waiting for their reply, by id.
  const waiting = new MapCtor();
  let lastId = 0;

  listen(REPLY_EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    const id = Number(detail.slice(0, cut));
    const settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    settle(detail.slice(cut + 1));
  });

  // Hands the call text to the shell's world; the promise settles with the
  // reply text. The other world takes the event by cancelling it.
  function post(text) {
    return new PromiseCtor((resolve, reject) => {
      const id = ++lastId;
      waiting.set(id, resolve);
      const taken = !dispatch(new CustomEventCtor(CALL_EVENT, { detail: id + "\n" + text, cancelable: true }));
      if (!taken) {
        waiting.delete(id);
        reject("the command bridge is not available in this page");
      }
    });
  }

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function base64ToBuffer(text) {
    if (fromBase64) return fromBase64(text).buffer;
    const chars = decodeBase64(text);
    const bytes = new Uint8Array(chars.length);
    for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
    return bytes.buffer;
  }

  function settle(reply) {
    if (typeof reply !== "string" || reply.length === 0) {
      throw "the command was not answered";
    }
    const body = reply.slice(1);
    switch (reply[0]) {
      case "J": return parse(body);
      case "R": return base64ToBuffer(body);
      case "E": throw body;
      default: throw "malformed reply from the shell";
    }
  }

  function bytesToBase64(bytes) {
    if (toBase64) return toBase64.call(bytes);
    let chars = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      chars += fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return encodeBase64(chars);
  }

  // The bytes of an ArrayBuffer or of any view on one, or null.
  function rawBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function isByteList(value) {
    if (!isArray(value)) return false;
    for (const n of value) {
      if (!Number.isInteger(n) || n < 0 || n > 255) return false;
    }
    return true;
  }

  function headerMap(headers) {
    const out = {};
    if (!headers) return out;
    const put = (name, value) => { out[String(name).toLowerCase()] = String(value); };
    if (typeof headers.forEach === "function" && !isArray(headers)) {
      headers.forEach((value, name) => put(name, value));
    } else if (isArray(headers)) {
      for (const [name, value] of headers) put(name, value);
    } else {
      for (const name of Object.keys(headers)) put(name, headers[name]);
    }
    return out;
  }

  function message(cmd, args, options) {
    const headers = options && options.headers;
    let bytes = rawBytes(args);
    if (!bytes && headers && isByteList(args)) bytes = new Uint8Array(args);
    if (bytes) {
      return "R" + stringify({ cmd, headers: headerMap(headers) }) + "\n" + bytesToBase64(bytes);
    }
    // Values JSON cannot carry (functions, symbols) travel as null.
    const argsText = args === undefined ? "{}" : stringify(args);
    return `{"cmd":${stringify(cmd)},"args":${argsText === undefined ? "null" : argsText}}`;
  }

  function invoke(cmd, args = {}, options = {}) {
    return new PromiseCtor((resolve, reject) => {
      let payload;
      try {
        payload = message(String(cmd), args, options);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      post(payload).then(
        (reply) => {
          try {
            resolve(settle(reply));
          } catch (e) {
            reject(errorText(e));
          }
        },
        (e) => reject(errorText(e)));
    });
  }

  // Callbacks the native side (or an event system) can reach by a number.
  function transformCallback(callback, once = false) {
    const id = crypto.getRandomValues(new Uint32Array(1))[0];
    const name = `_${id}`;
    Object.defineProperty(window, name, {
      value: (result) => {
        if (once) Reflect.deleteProperty(window, name);
        return callback && callback(result);
      },
      writable: false,
      configurable: true,
    });
    return id;
  }

  function unregisterCallback(id) {
    Reflect.deleteProperty(window, `_${id}`);
  }

  let stopHandler = null;

  function setStopHandler(handler) {
    stopHandler = typeof handler === "function" ? handler : null;
  }

  // Taken only while a handler is set, so the shell does not wait for a page
  // that has nothing to finish.
  listen(STOP_EVENT, (event) => {
    const handler = stopHandler;
    if (!handler) return;
    event.preventDefault();
    const done = () => dispatch(new CustomEventCtor(STOP_DONE_EVENT));
    PromiseCtor.resolve().then(() => handler()).then(done, done);
  });

  const internals = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    setStopHandler,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: WINDOW_LABEL }),
      currentWebview: Object.freeze({ windowLabel: WINDOW_LABEL, label: WEBVIEW_LABEL }),
    }),
  });

  Object.defineProperty(window, "__CAIRN_INTERNALS__", {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
