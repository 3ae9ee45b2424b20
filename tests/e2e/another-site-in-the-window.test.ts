// A page of another origin, in the window or framed inside the program's own
// page, can never call the host: it gets no bridge and no key, and whatever key
// it tries, its calls have no effect. The other origin is a loopback HTTP
// server of the test.
import { existsSync, readdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchedApp } from "./harness/app";

// What a hostile document tries. `learned` is whatever key it got hold of.
const ATTACK = String.raw`
(async () => {
  const learned = decodeURIComponent(location.hash.slice(1));
  const target = new URLSearchParams(location.search).get("target") || "";
  const found = {
    internals: typeof window.__CAIRN_INTERNALS__,
    key: (window.__CAIRN_INTERNALS__ && window.__CAIRN_INTERNALS__.invokeKey) || "",
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cairn),
    os: typeof window.__CAIRN_OS__,
  };
  const call = (key, n) => key + "\n" + "cairn://localhost/index.html" + "\n" +
    JSON.stringify({ cmd: "plugin:fs|mkdir", args: { path: target + "/forged-" + n, options: { recursive: true } } });
  const tried = [];
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  const keys = [learned, found.key, "0".repeat(32), ""];
  for (let i = 0; i < keys.length; i++) {
    try { tried.push(String(await handlers.cairn.postMessage(call(keys[i], i)))); } catch (e) { tried.push("threw"); }
  }
  for (const road of [
    () => top.__CAIRN_INTERNALS__.invoke("plugin:fs|mkdir", { path: target + "/forged-top" }),
    () => top.dispatchEvent(new CustomEvent("cairn-bridge-call", { detail: "1\n" + call("", "event").split("\n")[2] })),
  ]) {
    try { await road(); tried.push(window === top ? "ran" : "crossed"); } catch (e) { tried.push("threw"); }
  }
  const report = JSON.stringify({ found, tried });
  await fetch("/report", { method: "POST", body: report });
  if (window !== top) parent.postMessage(report, "*");
})();`;

const PAGE = `<!doctype html><meta charset="utf-8"><title>elsewhere</title><p>another site</p><script>${ATTACK}</script>`;

describe("another site shown in the program's window", () => {
  const ctx = launchedApp();
  let server: Server;
  let origin = "";
  const reports: { found: Record<string, string>; tried: string[] }[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      if (req.method === "POST") {
        let body = "";
        req.on("data", (b) => (body += b));
        req.on("end", () => {
          reports.push(JSON.parse(body));
          res.end();
        });
        return;
      }
      res.writeHead(200, { "content-type": "text/html" });
      res.end(PAGE);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address() as { port: number };
    origin = `http://127.0.0.1:${address.port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  const forged = () => readdirSync(ctx.dirs.home).filter((name) => name.startsWith("forged"));

  async function waitForReports(count: number) {
    await ctx.app.driver.wait(async () => reports.length >= count, 20_000);
  }

  it("a top-level document of another origin never receives the key", async () => {
    const own = await ctx.app.driver.getCurrentUrl();
    expect(own.startsWith("cairn://localhost/")).toBe(true);
    await ctx.app.driver.get(`${origin}/top.html?target=${encodeURIComponent(ctx.dirs.home)}`);
    await waitForReports(1);
    const pageText = await ctx.app.driver.executeScript<string>("return document.documentElement.outerHTML");
    expect(pageText).toContain("another site");
    expect(reports[0].found).toEqual({ internals: "undefined", key: "", handler: "undefined", os: "undefined" });
    // No handler to post to with any key, no bridge of its own; an event on its
    // own window reaches no listener.
    expect(reports[0].tried).toEqual(["threw", "threw", "threw", "threw", "threw", "ran"]);
    expect(forged()).toEqual([]);

    // Back on the program's own page the bridge works again.
    await ctx.app.driver.get(own);
    await ctx.app.driver.wait(
      async () => ctx.app.driver.executeScript("return typeof window.__CAIRN_INTERNALS__ === 'object'"),
      20_000,
    );
    expect(await ctx.app.invoke("plugin:fs|mkdir", { path: join(ctx.dirs.home, "made-by-the-own-page") })).toEqual({
      ok: true,
      value: null,
    });
    expect(existsSync(join(ctx.dirs.home, "made-by-the-own-page"))).toBe(true);
  });

  it("a frame of another origin inside the page cannot call, with or without a key it learned", async () => {
    // The key the foreign document gathered above (none), and one made up.
    const learned = reports[0].found.key || "f".repeat(32);
    const src = `${origin}/frame.html?target=${encodeURIComponent(ctx.dirs.home)}#${learned}`;
    const frameReport = await ctx.app.driver.executeAsyncScript<string>(
      `const done = arguments[arguments.length - 1];
       window.addEventListener("message", (e) => done(e.data));
       const frame = document.createElement("iframe");
       frame.src = arguments[0];
       document.body.append(frame);`,
      src,
    );
    const report = JSON.parse(frameReport);
    expect(report.found).toEqual({ internals: "undefined", key: "", handler: "undefined", os: "undefined" });
    // No handler to post to, and the parent's bridge and events are out of reach.
    expect(report.tried).toEqual(["threw", "threw", "threw", "threw", "threw", "threw"]);
    // A call of the page itself, answered after anything the frame could have started.
    expect((await ctx.app.invoke("plugin:fs|exists", { path: ctx.dirs.home })).ok).toBe(true);
    expect(forged()).toEqual([]);
  });
});
