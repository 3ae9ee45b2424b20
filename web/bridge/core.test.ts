import { afterEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "./testing/recording";
import { Channel, invoke, transformCallback } from "./core";

let bridge: RecordingBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

describe("invoke", () => {
  it("leaves out keys whose value is undefined, at every depth", async () => {
    bridge = installRecordingBridge();
    await invoke("plugin:fs|exists", { path: "x", options: undefined });
    await invoke("plugin:dialog|message", { message: "m", title: undefined, nested: { a: undefined, b: 1 } });
    expect(bridge.calls.map((c) => c.args)).toEqual([{ path: "x" }, { message: "m", nested: { b: 1 } }]);
  });

  it("sends an empty object when there are no arguments", async () => {
    bridge = installRecordingBridge();
    await invoke("greet");
    expect(bridge.calls).toEqual([{ cmd: "greet", args: {} }]);
  });

  it("resolves with the reply, null when the command returns nothing", async () => {
    bridge = installRecordingBridge((cmd) => (cmd === "greet" ? "Hello, Ada!" : undefined));
    await expect(invoke("greet", { name: "Ada" })).resolves.toBe("Hello, Ada!");
    await expect(invoke("plugin:fs|mkdir", { path: "/x" })).resolves.toBeNull();
  });

  it("rejects with the host's text as a plain string", async () => {
    bridge = installRecordingBridge(async () => {
      throw "Command plugin:shell|open not allowed by ACL";
    });
    const error = await invoke("plugin:shell|open", { path: "https://x" }).catch((e: unknown) => e);
    expect(error).toBe("Command plugin:shell|open not allowed by ACL");
  });

  it("rejects with a string when no bridge is there", async () => {
    await expect(invoke("plugin:sql|load", { db: "sqlite:metadata.db" })).rejects.toBe(
      "command bridge unavailable: plugin:sql|load",
    );
  });

  it("the bridge is the same object as window's", () => {
    bridge = installRecordingBridge();
    expect(window.__CAIRN_INTERNALS__).toBe(globalThis.__CAIRN_INTERNALS__);
    expect(window.__CAIRN_OS__?.platform).toBe("linux");
    expect(Object.isFrozen(window.__CAIRN_OS__)).toBe(true);
  });
});

describe("callbacks and channels", () => {
  const call = (id: number, payload: unknown) =>
    (globalThis as unknown as Record<string, ((p: unknown) => void) | undefined>)[`_${id}`]?.(payload);

  it.each([
    ["with the host's registry", true],
    ["without it", false],
  ])("a once-callback runs a single time %s", (_name, withBridge) => {
    if (withBridge) bridge = installRecordingBridge();
    const seen: unknown[] = [];
    const id = transformCallback((p) => seen.push(p), true);
    call(id, 1);
    call(id, 2);
    expect(seen).toEqual([1]);
  });

  it("a channel serialises as its reference and delivers to the current onmessage", () => {
    bridge = installRecordingBridge();
    const first: unknown[] = [];
    const later: unknown[] = [];
    const channel = new Channel<string>((m) => first.push(m));
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    call(channel.id, "a");
    channel.onmessage = (m) => later.push(m);
    call(channel.id, "b");
    call(channel.id, "c");
    expect([first, later]).toEqual([["a"], ["b", "c"]]);
  });
});
