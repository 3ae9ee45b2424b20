// The Windows copy road (robocopy, exit codes 0 to 7 are success) against the
// real host program. This machine has no robocopy: a stand-in that speaks the
// same arguments and exit codes sits first on the host's PATH.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { headlessAvailable } from "../bridge/testing/headless";
import { beforeCommand, captureConsole, startedStorageOnHost, tree } from "./testkit";

const testdata = join(dirname(fileURLToPath(import.meta.url)), "testdata");

describe.skipIf(!headlessAvailable())("tracked files on the real host, Windows copy road", () => {
  const ctx = startedStorageOnHost({ env: { PATH: `${testdata}:${process.env.PATH}` } });
  let out: ReturnType<typeof captureConsole>;
  const backups = () => join(ctx.host.dirs.appData, "backups");

  beforeAll(() => {
    const os = Object.getOwnPropertyDescriptor(globalThis, "__CAIRN_OS__")!.value;
    Object.defineProperty(globalThis, "__CAIRN_OS__", {
      value: Object.freeze({ ...os, platform: "windows", os_type: "windows", family: "windows" }),
      configurable: true,
    });
  });
  beforeEach(() => {
    out = captureConsole();
  });
  afterEach(() => out.restore());

  it("copies a file with robocopy; its exit code 1 (files copied) counts as success", async () => {
    const docs = join(ctx.host.dirs.home, "Documents");
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, "plan.txt"), "plan");
    writeFileSync(join(docs, "other.txt"), "not linked");

    const row = await ctx.storage.trackFile("s-win", join(docs, "plan.txt"));
    expect(row).toMatchObject({ file_type: "file", is_full_backup: 1 });
    expect(tree(join(backups(), row.backup_name!))).toEqual(["plan.txt"]);
    expect(out.texts()).toContain("  ✅ File backup created successfully");
  });

  it("copies a folder without the folders named .git, keeping files that only start so", async () => {
    const project = join(ctx.host.dirs.home, "site");
    for (const [file, text] of [
      [".git/HEAD", "ref"],
      ["lib/.git/HEAD", "ref"],
      ["lib/.gitkeep", ""],
      ["index.html", "<p>"],
    ]) {
      mkdirSync(join(project, file, ".."), { recursive: true });
      writeFileSync(join(project, file), text);
    }
    const row = await ctx.storage.trackFile("s-win", project);
    expect(row).toMatchObject({ file_type: "folder", is_full_backup: 1 });
    expect(tree(join(backups(), row.backup_name!))).toEqual(["index.html", "lib/", "lib/.gitkeep"]);
    expect(out.texts()).toContain("  ✅ Backup created successfully");
  });

  it("a robocopy failure (16) records the row without a backup", async () => {
    // The file's folder goes after its status was read: robocopy cannot read it.
    const folder = join(ctx.host.dirs.home, "late");
    mkdirSync(folder);
    writeFileSync(join(folder, "late.txt"), "x");
    const restore = beforeCommand("plugin:shell|execute", () => rmSync(folder, { recursive: true, force: true }));
    try {
      const row = await ctx.storage.trackFile("s-win", join(folder, "late.txt"));
      expect(row).toMatchObject({ backup_name: null, is_full_backup: 0 });
      expect(out.of("error")).toContain("  ❌ Copy failed with code 16");
    } finally {
      restore();
    }
  });
});
