// The page side of the bridge against a recorded message channel, in Node's
// own JavaScript engine, which lacks Uint8Array's base64 methods: so this also
// covers the atob/btoa fallbacks that the web view does not take.
//   node --test cairn/gtk/
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const pageSource = readFileSync(new URL("./bridge.js", import.meta.url), "utf8");
const worldSource = readFileSync(new URL("./bridge_world.js", import.meta.url), "utf8");

function fill(source, values) {
  let script = source;
  for (const [name, value] of Object.entries(values)) {
    script = script.replaceAll(`"${name}"`, JSON.stringify(value));
  }
  return script;
}

const values = {
  __CAIRN_INVOKE_KEY__: "the-key",
  __CAIRN_WINDOW_LABEL__: "main",
  __CAIRN_WEBVIEW_LABEL__: "main",
  __CAIRN_SCHEME__: "cairn",
  __CAIRN_HOST__: "localhost",
  __CAIRN_HANDLER__: "cairn",
  __CAIRN_CALL_EVENT__: "cairn-bridge-call",
  __CAIRN_REPLY_EVENT__: "cairn-bridge-reply",
};

// A document with bridge.js in the page's world and bridge_world.js in the
// shell's, two realms that share only the window's events, as script worlds
// share only the DOM. `answer(message)` gives the native reply.
function page({ answer = () => 'J"ok"', subframe = false, href = "cairn://localhost/index.html" } = {}) {
  const sent = [];
  const events = new EventTarget();
  const url = new URL(href);
  const location = { href, protocol: url.protocol, host: url.host };
  const shared = {
    dispatchEvent: events.dispatchEvent.bind(events),
    addEventListener: events.addEventListener.bind(events),
    CustomEvent,
    location,
  };
  const world = {
    ...shared,
    webkit: {
      messageHandlers: {
        cairn: {
          postMessage(message) {
            sent.push(message);
            return Promise.resolve().then(() => answer(message));
          },
        },
      },
    },
  };
  world.window = world;
  world.top = subframe ? {} : world;
  vm.runInContext(fill(worldSource, values), vm.createContext(world));

  const window = { ...shared, atob, btoa, crypto };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(fill(pageSource, values), context);
  // Values made inside the page's own realm.
  const inPage = (code) => vm.runInContext(code, context);
  // What reached the native channel: [key, sender, call text].
  const posted = () => sent.map((m) => {
    const first = m.indexOf("\n");
    const second = m.indexOf("\n", first + 1);
    return [m.slice(0, first), m.slice(first + 1, second), m.slice(second + 1)];
  });
  return { bridge: window.__CAIRN_INTERNALS__, sent, posted, inPage };
}

test("JSON calls carry key, sender, command and arguments", async () => {
  const { bridge, posted, inPage } = page();
  const cases = [
    [["greet", { name: "Ada" }], { cmd: "greet", args: { name: "Ada" } }],
    [["greet"], { cmd: "greet", args: {} }],
    [["greet", inPage("() => 1")], { cmd: "greet", args: null }],
    [["plugin:fs|stat", [1, 2]], { cmd: "plugin:fs|stat", args: [1, 2] }],
  ];
  for (const [call] of cases) await bridge.invoke(...call);
  assert.deepEqual(
    posted().map(([key, sender, text]) => [key, sender, JSON.parse(text)]),
    cases.map(([, expected]) => ["the-key", "cairn://localhost/index.html", expected]));
});

test("raw bodies travel as base64 with lower-case headers", async () => {
  const { bridge, posted, inPage } = page();
  await bridge.invoke("plugin:fs|write_file", inPage("new Uint8Array([9, 0, 255, 128, 9]).subarray(1, 4)"), {
    headers: { Path: "%2Ftmp%2Fa", options: "{}" },
  });
  await bridge.invoke("plugin:fs|write_file", [1, 2, 3], { headers: [["path", "/x"]] });
  await bridge.invoke("plugin:fs|write_file", inPage("new Uint8Array([]).buffer"));
  const decoded = posted().map(([key, , message]) => {
    assert.equal(key, "the-key");
    assert.equal(message[0], "R");
    const cut = message.indexOf("\n");
    return [JSON.parse(message.slice(1, cut)), [...Buffer.from(message.slice(cut + 1), "base64")]];
  });
  assert.deepEqual(decoded, [
    [{ cmd: "plugin:fs|write_file", headers: { path: "%2Ftmp%2Fa", options: "{}" } }, [0, 255, 128]],
    [{ cmd: "plugin:fs|write_file", headers: { path: "/x" } }, [1, 2, 3]],
    [{ cmd: "plugin:fs|write_file", headers: {} }, []],
  ]);
});

test("replies resolve with their value and reject with plain strings", async () => {
  const replies = {
    json: 'J{"a":[1,null]}',
    bytes: "R" + Buffer.from([0, 1, 254, 255]).toString("base64"),
    error: "Eforbidden path: /etc",
    unanswered: undefined,
    garbage: "Xwhat",
  };
  const { bridge } = page({
    answer: (message) => {
      const { cmd } = JSON.parse(message.split("\n")[2]);
      if (cmd === "thrown") throw new Error("channel closed");
      return replies[cmd];
    },
  });
  assert.equal(JSON.stringify(await bridge.invoke("json")), '{"a":[1,null]}');
  const buffer = await bridge.invoke("bytes");
  assert.equal(Object.prototype.toString.call(buffer), "[object ArrayBuffer]");
  assert.deepEqual([...new Uint8Array(buffer)], [0, 1, 254, 255]);
  for (const [cmd, text] of [
    ["error", "forbidden path: /etc"],
    ["unanswered", "the command was not answered"],
    ["garbage", "malformed reply from the shell"],
    ["thrown", "channel closed"],
  ]) {
    await assert.rejects(bridge.invoke(cmd), (e) => e === text, cmd);
  }
  // Arguments JSON cannot carry reject before anything is sent.
  await assert.rejects(bridge.invoke("json", { n: 10n }), (e) => typeof e === "string");
});

test("the global cannot be replaced and holds no key", () => {
  const own = page();
  assert.ok(Object.isFrozen(own.bridge));
  const descriptor = own.inPage("Object.getOwnPropertyDescriptor(window, '__CAIRN_INTERNALS__')");
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.equal("invokeKey" in own.bridge, false);
  assert.equal(own.inPage("JSON.stringify(Object.keys(window))").includes("the-key"), false);
});

test("a subframe or a document of another origin sends nothing", async () => {
  for (const options of [
    { subframe: true },
    { href: "https://elsewhere.example/index.html" },
    { href: "cairn://elsewhere/index.html" },
  ]) {
    const { bridge, sent } = page(options);
    await assert.rejects(bridge.invoke("greet"), (e) => e === "the command bridge is not available in this page");
    assert.deepEqual(sent, [], JSON.stringify(options));
  }
});

test("callbacks are reachable by id until removed", () => {
  const { bridge, inPage } = page();
  const seen = [];
  const once = bridge.transformCallback((v) => seen.push(["once", v]), true);
  const kept = bridge.transformCallback((v) => seen.push(["kept", v]));
  inPage(`window._${once}(1); window._${kept}(2); window._${kept}(3);`);
  assert.equal(inPage(`typeof window._${once}`), "undefined");
  bridge.unregisterCallback(kept);
  assert.equal(inPage(`typeof window._${kept}`), "undefined");
  assert.deepEqual(seen, [["once", 1], ["kept", 2], ["kept", 3]]);
});
