// The key and chat host as the page keeps them, against a recording bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge, type RecordingHandler } from "../bridge/testing/recording";
import { captureConsole, deferred } from "../storage/testkit";

let bridge: RecordingBridge | undefined;
let out: ReturnType<typeof captureConsole>;

// A fresh module each time: the in-memory key starts empty.
async function fresh(handler: RecordingHandler) {
  vi.resetModules();
  bridge = installRecordingBridge(handler);
  return import("./settings");
}

beforeEach(() => {
  localStorage.clear();
  out = captureConsole();
});
afterEach(() => {
  bridge?.uninstall();
  out.restore();
});

const SECRET = "gsk_live_0123456789";
const neverLogged = () => expect(out.texts().join("\n")).not.toContain(SECRET);

describe("loading the settings", () => {
  it("reads the key and the chat host from the host and answers from memory", async () => {
    const s = await fresh((cmd) => (cmd === "load_api_key" ? SECRET : "http://127.0.0.1:9"));
    expect([s.getGroqApiKey(), s.hasGroqApiKey()]).toEqual(["", false]);
    await s.loadAssistantSettings();
    expect(bridge!.calls).toEqual([
      { cmd: "load_api_key", args: {} },
      { cmd: "chat_host", args: {} },
    ]);
    expect([s.getGroqApiKey(), s.hasGroqApiKey()]).toEqual([SECRET, true]);
    expect(s.GROQ_API_URL).toBe("http://127.0.0.1:9/openai/v1/chat/completions");
    expect(out.texts()).toEqual([]);
  });

  it("a key an earlier version left in plain text is moved into the protected store and its entry removed", async () => {
    localStorage.setItem("groq_api_key", SECRET);
    const s = await fresh((cmd) => (cmd === "chat_host" ? "https://api.groq.com" : null));
    await s.loadAssistantSettings();
    expect(bridge!.calls.map((c) => c.cmd).sort()).toEqual(["chat_host", "store_api_key"]);
    expect(bridge!.calls.find((c) => c.cmd === "store_api_key")!.args).toEqual({ key: SECRET });
    expect(localStorage.getItem("groq_api_key")).toBeNull();
    expect(s.getGroqApiKey()).toBe(SECRET);
    expect(out.texts()).toEqual(["🔐 Moved the API key into the protected store"]);
  });

  it("when the move fails the plain entry stays, the key still works, and nothing logs the key", async () => {
    localStorage.setItem("groq_api_key", SECRET);
    const s = await fresh((cmd) => {
      if (cmd === "store_api_key") throw "could not store the API key in the secret service: locked";
      return "https://api.groq.com";
    });
    await s.loadAssistantSettings();
    expect(localStorage.getItem("groq_api_key")).toBe(SECRET);
    expect(s.getGroqApiKey()).toBe(SECRET);
    expect(out.of("warn")).toEqual([
      "⚠️ Could not move the API key into the protected store; it stays where it was: could not store the API key in the secret service: locked",
    ]);
    neverLogged();
  });

  it("failures leave no key and no chat host, and never reject", async () => {
    const s = await fresh(() => {
      throw "no answer";
    });
    await expect(s.loadAssistantSettings()).resolves.toBeUndefined();
    expect(s.getGroqApiKey()).toBe("");
    // Only a service that did not answer may still hold a key; any other failure asks for one, and keeps why.
    expect(s.groqApiKeyLookup()).toEqual({ state: "unreadable", reason: "no answer" });
    // A host the user may have named is never replaced by the public one.
    expect([s.GROQ_API_URL, s.chatHostProblem()]).toEqual(["", "no answer"]);
    expect(out.of("warn")).toEqual(["⚠️ Could not read the chat host setting: no answer", "⚠️ Could not read the API key: no answer"]);
  });
});

describe("setting the key", () => {
  it("answers at once and writes the keys to the host one after another, in call order", async () => {
    const stored: string[] = [];
    const release: Array<() => void> = [];
    const s = await fresh(async (cmd, args) => {
      if (cmd !== "store_api_key") return "";
      await new Promise<void>((done) => release.push(done));
      stored.push((args as { key: string }).key);
      return null;
    });
    s.setGroqApiKey("first");
    s.setGroqApiKey("second");
    expect(s.getGroqApiKey()).toBe("second");
    await vi.waitFor(() => expect(release).toHaveLength(1));
    // The second write waits for the first, so the host cannot store them out of order.
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge!.calls).toHaveLength(1);
    release[0]();
    await vi.waitFor(() => expect(release).toHaveLength(2));
    release[1]();
    await s.whenGroqApiKeySaved();
    expect(stored).toEqual(["first", "second"]);
    expect(localStorage.length).toBe(0);
  });

  it("a failed write is logged without the key; the key stays usable", async () => {
    const s = await fresh(() => {
      throw "could not write the API key file: No space left on device";
    });
    s.setGroqApiKey(SECRET);
    await expect(s.whenGroqApiKeySaved()).rejects.toBe("could not write the API key file: No space left on device");
    expect(s.hasGroqApiKey()).toBe(true);
    expect(out.of("error")).toEqual(["❌ Failed to save the API key: could not write the API key file: No space left on device"]);
    neverLogged();
  });
});

describe("looking the key up beside the calendar", () => {
  const SILENT = "the secret service did not answer within 10 seconds";

  it("a lookup the service did not answer keeps its reason and no key; the next read tries again, and a known key is not looked up again", async () => {
    let answers = [SILENT, SECRET];
    const s = await fresh((cmd) => {
      if (cmd !== "load_api_key") return "https://api.groq.com";
      const [next, ...rest] = answers;
      answers = rest;
      if (next === SILENT) throw SILENT;
      return next;
    });
    const seen: string[] = [];
    s.subscribeGroqApiKey(() => seen.push(s.groqApiKeyLookup().state));
    expect(s.groqApiKeyLookup()).toEqual({ state: "looking" });
    await s.loadAssistantSettings();
    expect(s.groqApiKeyLookup()).toEqual({ state: "unanswered", reason: SILENT });
    expect(s.hasGroqApiKey()).toBe(false);

    await s.readGroqApiKey();
    expect([s.groqApiKeyLookup(), s.getGroqApiKey()]).toEqual([{ state: "known" }, SECRET]);
    await s.readGroqApiKey();
    expect(bridge!.calls.filter((c) => c.cmd === "load_api_key")).toHaveLength(2);
    expect(seen).toEqual(["unanswered", "looking", "known"]);
    expect(out.of("warn")).toEqual([`⚠️ Could not read the API key: ${SILENT}`]);
    neverLogged();
  });

  it("a key given while the lookup waits is not replaced by what the lookup finds", async () => {
    const stored = deferred<string>();
    const s = await fresh((cmd) => (cmd === "load_api_key" ? stored.promise : null));
    const lookup = s.readGroqApiKey();
    expect(s.readGroqApiKey()).toBe(lookup); // one lookup at a time
    s.setGroqApiKey("gsk_typed");
    stored.resolve(SECRET);
    await lookup;
    expect([s.groqApiKeyLookup(), s.getGroqApiKey()]).toEqual([{ state: "known" }, "gsk_typed"]);
  });
});

describe("apiKeyProblem", () => {
  it.each([
    ["gsk_AZaz09-._~!", null],
    ["gsk\u200b_abc", "it holds U+200B at position 4, and a key can hold only visible ASCII characters"],
    ["gsk_€uro", 'it holds "€" (U+20AC) at position 5, and a key can hold only visible ASCII characters'],
    ["gsk_ab cd", "it holds U+0020 at position 7, and a key can hold only visible ASCII characters"],
    ["gsk_😀", 'it holds "😀" (U+1F600) at position 5, and a key can hold only visible ASCII characters'],
    ["gsk_\u00e9", 'it holds "é" (U+00E9) at position 5, and a key can hold only visible ASCII characters'],
  ])("%j: %s", async (key, problem) => {
    const s = await fresh(() => null);
    expect(s.apiKeyProblem(key)).toBe(problem);
  });
});
