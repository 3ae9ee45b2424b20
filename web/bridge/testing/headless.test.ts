// The headless bridge's side of the line protocol, against a stand-in host.
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startHeadlessBridge, type HeadlessBridge } from "./headless";
import { invoke } from "../core";
import { readFile, writeFile } from "../fs";

// Answers every request with what it received, with a few commands of its own.
const fakeHost = `#!/usr/bin/env node
const rl = require("node:readline").createInterface({ input: process.stdin });
const out = (o) => process.stdout.write(JSON.stringify(o) + "\\n");
process.stdout.write("a log line that is not a reply\\n");
rl.on("line", (line) => {
  const r = JSON.parse(line);
  if (r.control === "os") return out({ id: r.id, ok: true, value: { platform: "linux", os_type: "linux", eol: "\\n", family: "unix", version: "x", arch: "x86_64", exe_extension: "" } });
  if (r.control) return out({ id: r.id, ok: true, value: r });
  if (r.cmd === "env") return out({ id: r.id, ok: true, value: { data: process.env.XDG_DATA_HOME, config: process.env.XDG_CONFIG_HOME, cache: process.env.XDG_CACHE_HOME, home: process.env.HOME } });
  if (r.cmd === "plugin:fs|read_file") return out({ id: r.id, ok: true, raw: Buffer.from([0, 1, 254, 255]).toString("base64") });
  if (r.cmd === "fail") return out({ id: r.id, ok: false, error: "no such thing" });
  if (r.cmd === "nothing") return out({ id: r.id, ok: true });
  if (r.cmd === "crash") { process.stderr.write("boom\\n"); process.exit(3); }
  out({ id: r.id, ok: true, value: r });
});
`;

let folder: string;
let program: string;
beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "fake-host-"));
  program = join(folder, "fake-host.cjs");
  writeFileSync(program, fakeHost);
  chmodSync(program, 0o755);
});
afterAll(() => rmSync(folder, { recursive: true, force: true }));

let host: HeadlessBridge | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

describe("headless bridge", () => {
  it("starts the program with fresh folders and installs the page globals", async () => {
    host = await startHeadlessBridge({ program });
    const { dirs } = host;
    expect(await invoke("env")).toEqual({ data: dirs.data, config: dirs.config, cache: dirs.cache, home: dirs.home });
    expect(globalThis.__CAIRN_OS__?.platform).toBe("linux");
    expect(Object.isFrozen(globalThis.__CAIRN_OS__)).toBe(true);
  });

  it("sends JSON arguments as args and raw bodies as base64 with their headers", async () => {
    host = await startHeadlessBridge({ program });
    expect(await invoke("plugin:sql|close", { db: undefined })).toEqual({ id: expect.any(Number), cmd: "plugin:sql|close", args: {} });
    expect(await invoke("plugin:fs|write_file", new Uint8Array([104, 105]), { headers: { path: "%2Fx" } })).toEqual({
      id: expect.any(Number),
      cmd: "plugin:fs|write_file",
      raw: "aGk=",
      headers: { path: "%2Fx" },
    });
    await writeFile("/x", new Uint8Array([1]));
  });

  it("delivers raw replies as bytes, empty values as null and errors as strings", async () => {
    host = await startHeadlessBridge({ program });
    expect([...(await readFile("/x"))]).toEqual([0, 1, 254, 255]);
    await expect(invoke("nothing")).resolves.toBeNull();
    await expect(invoke("fail")).rejects.toBe("no such thing");
  });

  it("sends the control requests", async () => {
    host = await startHeadlessBridge({ program });
    await host.queuePick(["/a", "/b"]);
    await host.queuePick(null);
    await host.queueConfirm(false);
    expect(await host.messages()).toMatchObject({ control: "messages" });
  });

  it("rejects calls in flight when the program dies, naming its error output", async () => {
    host = await startHeadlessBridge({ program });
    const error = await invoke("crash").catch((e: unknown) => e);
    expect(error).toMatch(/^halvorn-headless: exited \(code 3/);
    expect(error).toContain("boom");
    await expect(invoke("nothing")).rejects.toMatch(/^halvorn-headless: exited/);
  });

  it("stop ends the program, removes the folders and the globals", async () => {
    host = await startHeadlessBridge({ program });
    const { root } = host.dirs;
    await host.stop();
    host = undefined;
    expect(existsSync(root)).toBe(false);
    expect(globalThis.__CAIRN_INTERNALS__).toBeUndefined();
    expect(globalThis.__CAIRN_OS__).toBeUndefined();
  });

  it("fails plainly when the program is missing", async () => {
    await expect(startHeadlessBridge({ program: join(folder, "missing") })).rejects.toThrow("halvorn-headless not found");
  });
});
