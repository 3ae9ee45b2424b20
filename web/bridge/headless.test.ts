// The bindings against the real host program, without a window.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { headlessAvailable, headlessProgram, startHeadlessBridge, type HeadlessBridge } from "./testing/headless";
import { invoke } from "./core";
import { appDataDir, BaseDirectory } from "./path";
import { exists, mkdir, readFile, stat, writeFile, writeTextFile } from "./fs";
import { message, open } from "./dialog";
import { Database } from "./sql";

const available = headlessAvailable();
if (!available) {
  console.warn(`headless bridge tests skipped: ${headlessProgram()} is not built (set HALVORN_HEADLESS)`);
}

describe.skipIf(!available)("bindings against halvorn-headless", () => {
  let host: HeadlessBridge;
  beforeAll(async () => {
    host = await startHeadlessBridge();
  });
  afterAll(async () => {
    await host?.stop();
  });

  it("resolves the application data directory without creating it, then creates the storage folders", async () => {
    const dir = await appDataDir();
    expect(dir).toBe(host.dirs.appData);
    expect(existsSync(dir)).toBe(false);

    const appData = { baseDir: BaseDirectory.AppData };
    await expect(exists("storage", appData)).resolves.toBe(false);
    await mkdir("storage/files", { ...appData, recursive: true });
    // A second recursive mkdir of an existing folder is no error.
    await mkdir("storage/files", { ...appData, recursive: true });
    await expect(exists("storage/files", appData)).resolves.toBe(true);
    expect(existsSync(join(dir, "storage", "files"))).toBe(true);
  });

  it("writes raw bytes and UTF-8 text and reads them back byte for byte", async () => {
    const dir = await appDataDir();
    await mkdir(dir, { recursive: true });
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const binPath = join(dir, "all bytes #1.bin");
    await writeFile(binPath, bytes);
    expect([...(await readFile(binPath))]).toEqual([...bytes]);
    expect([...readFileSync(binPath)]).toEqual([...bytes]);

    const textPath = join(dir, "manifest.json");
    const text = '{"name":"Nöte ✓"}';
    await writeTextFile(textPath, text);
    expect(readFileSync(textPath, "utf8")).toBe(text);

    const info = await stat(textPath);
    expect(info).toMatchObject({ isFile: true, isDirectory: false, size: Buffer.byteLength(text) });
    expect(info.mtime).toBeInstanceOf(Date);
    expect(Math.abs(Date.now() - info.mtime!.getTime())).toBeLessThan(60_000);
  });

  it("runs SQL on a real database in the configuration directory", async () => {
    const db = await Database.load("sqlite:metadata.db");
    expect(db.path).toBe("sqlite:metadata.db");
    expect(existsSync(join(host.dirs.appConfig, "metadata.db"))).toBe(true);

    await db.execute("CREATE TABLE IF NOT EXISTS t (id TEXT PRIMARY KEY, n INTEGER, flag TEXT, x REAL)");
    await expect(db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", ["a", 1, true, 1.5])).resolves.toMatchObject({
      rowsAffected: 1,
    });
    await expect(db.select("SELECT * FROM t")).resolves.toEqual([{ id: "a", n: 1, flag: "true", x: 1.5 }]);
    await expect(db.select("SELECT * FROM t WHERE id = ?", ["none"])).resolves.toEqual([]);
    await expect(db.execute("ALTER TABLE t ADD COLUMN n INTEGER")).rejects.toBe(
      "error returned from database: (code: 1) duplicate column name: n",
    );
    await expect(db.close()).resolves.toBe(true);
  });

  it("refuses what the capability does not grant, with the host's texts", async () => {
    await expect(invoke("plugin:shell|open", { path: "https://example.com" })).rejects.toBe(
      "Command plugin:shell|open not allowed by ACL",
    );
    await expect(stat("/etc/passwd")).rejects.toBe("forbidden path: /etc/passwd");
  });

  it("a picked file outside the scope becomes readable; the dialog's answers come from the queue", async () => {
    const outside = join(host.dirs.root, "elsewhere");
    mkdirSync(outside, { recursive: true });
    const file = join(outside, "notes.txt");
    writeFileSync(file, "abc");
    await expect(stat(file)).rejects.toBe(`forbidden path: ${file}`);

    await host.queuePick(null);
    await expect(open({ multiple: true, directory: false })).resolves.toBeNull();
    await host.queuePick([file]);
    await expect(open({ multiple: true, directory: false })).resolves.toEqual([file]);
    await expect(stat(file)).resolves.toMatchObject({ isFile: true, size: 3 });
  });

  it("records message boxes with the product name as title", async () => {
    await message("End time must be after start time");
    expect(await host.messages()).toContainEqual({
      title: "Halvorn Calendar",
      text: "End time must be after start time",
    });
  });

  it("runs a granted program through the on-demand shell module", async () => {
    const { Command } = await import("./shell");
    const result = await Command.create("git", ["--version"]).execute();
    expect(result).toMatchObject({ code: 0, signal: null });
    expect(result.stdout).toMatch(/^git version /);
    const { platform } = await import("./os");
    expect(platform()).toBe("linux");
  });
});
