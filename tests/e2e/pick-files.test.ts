import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answerFileChooser, answerFolderChooser, freshDirs, launch, removeDirs, type App, type Dirs } from "./harness/app";

// Starts a command from the page without waiting; `settled()` reads its outcome later.
async function start(app: App, cmd: string, args: unknown) {
  await app.driver.executeScript(
    `window.__pending = undefined;
     window.__CAIRN_INTERNALS__.invoke(arguments[0], arguments[1])
       .then((value) => (window.__pending = { ok: true, value }), (error) => (window.__pending = { ok: false, error }));`,
    cmd,
    args,
  );
  return async () => {
    await app.driver.wait(async () => app.driver.executeScript("return window.__pending !== undefined"), 20_000);
    return app.driver.executeScript<{ ok: boolean; value?: unknown; error?: unknown }>("return window.__pending");
  };
}

describe("picking files and folders outside the home folder", () => {
  let dirs: Dirs;
  let app: App;
  let outside: string;

  beforeAll(async () => {
    dirs = freshDirs();
    // Outside $HOME and the program's folders: only a pick makes it reachable.
    outside = join(dirs.root, "outside");
    mkdirSync(join(outside, "sub"), { recursive: true });
    writeFileSync(join(outside, "a.txt"), "alpha");
    writeFileSync(join(outside, "sub", "b.txt"), "beta");
    app = await launch({ dirs });
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("a folder pick allows the folder and its direct entries for this launch", async () => {
    const a = join(outside, "a.txt");
    expect(await app.invoke("plugin:fs|stat", { path: a })).toEqual({ ok: false, error: `forbidden path: ${a}` });

    const settled = await start(app, "plugin:dialog|open", { options: { multiple: false, directory: true } });
    await answerFolderChooser("Select Folder", outside);
    expect(await settled()).toEqual({ ok: true, value: outside });

    const stat = await app.invoke("plugin:fs|stat", { path: a });
    expect(stat.ok).toBe(true);
    expect(stat.value).toMatchObject({ isFile: true, isDirectory: false, size: 5 });
    const deep = join(outside, "sub", "b.txt");
    expect(await app.invoke("plugin:fs|stat", { path: deep })).toEqual({ ok: false, error: `forbidden path: ${deep}` });
  });

  it("writes raw bytes and reads them back through the bridge", async () => {
    const target = join(outside, "bytes.bin");
    const result = await app.driver.executeAsyncScript<unknown>(
      `const [path, done] = [arguments[0], arguments[arguments.length - 1]];
       const bytes = new Uint8Array([0, 1, 2, 254, 255, 10, 13]);
       const bridge = window.__CAIRN_INTERNALS__;
       bridge.invoke("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(path) } })
         .then(() => bridge.invoke("plugin:fs|read_file", { path }))
         .then((r) => done({ ok: true, bytes: Array.from(new Uint8Array(r instanceof ArrayBuffer ? r : r.buffer ?? r)) }),
               (e) => done({ ok: false, e: String(e) }));`,
      target,
    );
    expect(result).toEqual({ ok: true, bytes: [0, 1, 2, 254, 255, 10, 13] });
    expect([...readFileSync(target)]).toEqual([0, 1, 2, 254, 255, 10, 13]);
  });

  it("a multiple file pick of one file answers a list", async () => {
    const file = join(outside, "sub", "b.txt");
    const settled = await start(app, "plugin:dialog|open", { options: { multiple: true, directory: false } });
    await answerFileChooser("Open File", file);
    expect(await settled()).toEqual({ ok: true, value: [file] });
    expect((await app.invoke("plugin:fs|stat", { path: file })).ok).toBe(true);
  });

  it("the next launch has forgotten the picks", async () => {
    await app.quit();
    app = await launch({ dirs });
    const a = join(outside, "a.txt");
    expect(await app.invoke("plugin:fs|stat", { path: a })).toEqual({ ok: false, error: `forbidden path: ${a}` });
  });
});
