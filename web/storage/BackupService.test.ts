import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import type { BackupService } from "./BackupService";
import { captureConsole, freshServices } from "./testkit";

// Five hours behind UTC, no daylight saving.
process.env.TZ = "Etc/GMT+5";

const ROOT = "/home/me/.local/share/com.vantreel.halvorn-calendar";
const BACKUPS = `${ROOT}/backups`;
const text = (s: string) => new TextEncoder().encode(s);

/** Files and folders by absolute path, answering the fs commands like the host. */
function memoryDisk() {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>();
  const disk = {
    files,
    dirs,
    refuse: undefined as undefined | ((cmd: string, path: string) => string | undefined),
    dropWrites: false,
    put(path: string, content: string) {
      files.set(path, text(content));
      disk.mkdirs(path.slice(0, path.lastIndexOf("/")));
    },
    mkdirs(path: string) {
      for (let p = path; p && !dirs.has(p); p = p.slice(0, p.lastIndexOf("/"))) dirs.add(p);
    },
    read: (path: string) => new TextDecoder().decode(files.get(path)),
    handler(cmd: string, args: unknown, options?: { headers?: Record<string, string> }): unknown {
      const a = (args ?? {}) as Record<string, unknown>;
      const path = options?.headers ? decodeURIComponent(options.headers.path) : String(a.path ?? a.fromPath ?? a.oldPath);
      const refusal = disk.refuse?.(cmd, path);
      if (refusal) throw refusal;
      switch (cmd) {
        case "plugin:fs|exists":
          return files.has(path) || dirs.has(path);
        case "plugin:fs|mkdir":
          disk.mkdirs(path);
          return null;
        case "plugin:fs|read_file":
          if (!files.has(path)) throw `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;
          return files.get(path);
        case "plugin:fs|write_file":
        case "plugin:fs|write_text_file":
          if (!disk.dropWrites) files.set(path, args as Uint8Array);
          return null;
        case "plugin:fs|copy_file":
          files.set(String(a.toPath), files.get(path)!);
          return null;
        case "plugin:fs|rename": {
          if (disk.dropWrites) return null;
          const from = String(a.oldPath);
          if (!files.has(from)) throw `failed to rename old path: ${from} to new path: ${a.newPath} with error: No such file or directory (os error 2)`;
          files.set(String(a.newPath), files.get(from)!);
          files.delete(from);
          return null;
        }
        default:
          throw `unexpected ${cmd}`;
      }
    },
  };
  return disk;
}

let bridge: RecordingBridge;
let disk: ReturnType<typeof memoryDisk>;
let out: ReturnType<typeof captureConsole>;
let backup: BackupService;

beforeEach(async () => {
  disk = memoryDisk();
  bridge = installRecordingBridge((cmd, args, options) => disk.handler(cmd, args, options));
  ({ backup } = await freshServices());
  backup.setStoragePath(ROOT);
  out = captureConsole();
});

afterEach(() => {
  out.restore();
  bridge.uninstall();
  vi.useRealTimers();
});

const cmds = () => bridge.calls.map((c) => c.cmd);

describe("backup names", () => {
  it.each([
    // local date and time, in a zone five hours behind UTC
    [new Date(2025, 2, 11, 14, 5, 9), "report.docx_2025-03-11_14-05-09"],
    // UTC has the next day already.
    [new Date(2025, 2, 10, 23, 30, 0), "report.docx_2025-03-10_23-30-00"],
    [new Date(2026, 11, 17, 21, 30, 2), "report.docx_2026-12-17_21-30-02"],
    [new Date(2025, 0, 1, 0, 0, 1), "report.docx_2025-01-01_00-00-01"],
  ])("at %s local: %s", (at, expected) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(at);
    expect(backup.generateBackupName("report.docx")).toBe(expected);
    expect(backup.generateBackupName("report.docx")).toBe(expected);
  });

  // The suffix takes 20 bytes of the 255 a folder name may hold, leaving 235 for the name.
  it.each([
    ["a name that just fits", "n".repeat(235), "n".repeat(235)],
    ["one byte over", "n".repeat(236), "n".repeat(235)],
    ["a 240-character name with its extension", `${"n".repeat(240)}.txt`, "n".repeat(235)],
    ["two-byte characters", "é".repeat(118), "é".repeat(117)],
    ["three-byte characters", "€".repeat(79), "€".repeat(78)],
    ["surrogate pairs", `a${"😀".repeat(59)}`, `a${"😀".repeat(58)}`],
    ["a short multi-byte name", "Überblick 😀.txt", "Überblick 😀.txt"],
  ])("%s: the name part is cut between characters, the date and time stay", (_, name, kept) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 2, 11, 14, 5, 9));
    const backupName = backup.generateBackupName(name);
    expect(backupName).toBe(`${kept}_2025-03-11_14-05-09`);
    expect(new TextEncoder().encode(backupName).length).toBeLessThanOrEqual(255);
  });

  it("a further copy of the second is numbered after the time, its number kept whole within the limit", () => {
    const at = new Date(2025, 2, 11, 14, 5, 9);
    expect([1, 2, 10].map((copy) => backup.generateBackupName("report.docx", at, copy))).toEqual([
      "report.docx_2025-03-11_14-05-09",
      "report.docx_2025-03-11_14-05-09_2",
      "report.docx_2025-03-11_14-05-09_10",
    ]);
    const long = backup.generateBackupName("n".repeat(240), at, 1000);
    expect(long).toBe(`${"n".repeat(230)}_2025-03-11_14-05-09_1000`);
    expect(new TextEncoder().encode(long).length).toBe(255);
  });
});

describe("change detection and statistics", () => {
  const f = (relative_path: string, file_hash: string, file_size = 10) => ({ relative_path, file_hash, file_size, extra: "ignored" });

  it.each([
    {
      name: "unchanged, added, deleted",
      current: [f("a", "h1"), f("b", "h2")],
      previous: [f("a", "h1"), f("c", "h3", 30)],
      expected: [["a", "h1", 10, "unchanged"], ["b", "h2", 10, "added"], ["c", "h3", 30, "deleted"]],
    },
    {
      name: "modified carries the new hash",
      current: [f("a", "h4"), f("b", "h2")],
      previous: [f("a", "h1"), f("c", "h3")],
      expected: [["a", "h4", 10, "modified"], ["b", "h2", 10, "added"], ["c", "h3", 10, "deleted"]],
    },
    { name: "no previous files", current: [f("a", "h1")], previous: [], expected: [["a", "h1", 10, "added"]] },
    { name: "no current files", current: [], previous: [f("a", "h1", 7)], expected: [["a", "h1", 7, "deleted"]] },
    {
      name: "a path listed twice: the later previous one counts",
      current: [f("a", "h2")],
      previous: [f("a", "h1"), f("a", "h2")],
      expected: [["a", "h2", 10, "unchanged"]],
    },
  ])("$name", ({ current, previous, expected }) => {
    const changes = backup.detectChanges(current, previous);
    expect(changes.map((c) => Object.keys(c))).toEqual(expected.map(() => ["relative_path", "file_hash", "file_size", "change_type"]));
    expect(changes.map((c) => Object.values(c))).toEqual(expected);
  });

  it("counts by change type and adds every size", () => {
    expect(backup.getBackupStats([])).toEqual({ added: 0, modified: 0, unchanged: 0, deleted: 0, totalSize: 0 });
    const stats = backup.getBackupStats([
      { relative_path: "a", file_hash: "1", file_size: 5, change_type: "added" },
      { relative_path: "b", file_hash: "2", file_size: 7, change_type: "deleted" },
      { relative_path: "c", file_hash: "3", change_type: "modified", source: "current" },
      { relative_path: "d", file_hash: "4", file_size: 0, change_type: "renamed", source: "current" },
    ]);
    expect(stats).toEqual({ added: 1, modified: 1, unchanged: 0, deleted: 1, totalSize: 12 });
    expect(Object.keys(stats)).toEqual(["added", "modified", "unchanged", "deleted", "totalSize"]);
  });
});

describe("content-addressed copies", () => {
  const dir = `${BACKUPS}/snap-1`;
  const hash = "0123456789abcdef";

  it("copies a hash once; the second call only tests and returns the same path", async () => {
    disk.put("/home/me/work/a.txt", "alpha");
    disk.mkdirs(`${dir}/files`);
    const first = await backup.copyFileToBackup("/home/me/work/a.txt", hash, dir);
    expect(first).toBe(`${dir}/files/${hash}`);
    expect(disk.read(first)).toBe("alpha");
    expect(cmds()).toEqual([
      "plugin:fs|exists",
      "plugin:fs|exists",
      "plugin:fs|read_file",
      "plugin:fs|write_file",
      "plugin:fs|rename",
      "plugin:fs|exists",
    ]);
    expect(bridge.calls[3].options).toEqual({ headers: { path: encodeURIComponent(`${first}.partial`) } });
    expect(bridge.calls[4].args).toEqual({ oldPath: `${first}.partial`, newPath: first });
    expect([...disk.files.keys()].filter((p) => p.endsWith(".partial"))).toEqual([]);
    expect(out.texts()).toEqual(["Copying: a.txt -> 01234567...", "  ✓ Copied successfully"]);

    bridge.reset();
    out.clear();
    expect(await backup.copyFileToBackup("/home/me/work/a.txt", hash, dir)).toBe(first);
    expect(cmds()).toEqual(["plugin:fs|exists", "plugin:fs|exists"]);
    expect(out.texts()).toEqual([]);
  });

  it("reports a missing source as a failure, not as a copied path", async () => {
    await expect(backup.copyFileToBackup("/home/me/gone.txt", hash, dir)).rejects.toThrow("Source file does not exist: /home/me/gone.txt");
    expect(out.of("warn")).toEqual(["Source file does not exist: /home/me/gone.txt"]);
    expect(out.of("error")[0]).toBe(`Failed to copy file: /home/me/gone.txt -> ${dir}/files/${hash} Source file does not exist: /home/me/gone.txt`);
    expect(disk.files.has(`${dir}/files/${hash}`)).toBe(false);
  });

  it("reports a write that left no file as a failure", async () => {
    disk.put("/home/me/a.txt", "alpha");
    disk.dropWrites = true;
    await expect(backup.copyFileToBackup("/home/me/a.txt", hash, dir)).rejects.toThrow(/destination file does not exist/);
    expect(out.of("error")[0]).toBe("  ✗ Copy failed - destination file does not exist");
  });

  it("a write cut short leaves nothing under the hash, so the next call copies again", async () => {
    disk.put("/home/me/a.txt", "alpha");
    disk.refuse = (cmd) => (cmd === "plugin:fs|rename" ? "failed to rename: No space left on device (os error 28)" : undefined);
    await expect(backup.copyFileToBackup("/home/me/a.txt", hash, dir)).rejects.toBe(
      "failed to rename: No space left on device (os error 28)",
    );
    expect(disk.files.has(`${dir}/files/${hash}`)).toBe(false);

    disk.refuse = undefined;
    expect(await backup.copyFileToBackup("/home/me/a.txt", hash, dir)).toBe(`${dir}/files/${hash}`);
    expect(disk.read(`${dir}/files/${hash}`)).toBe("alpha");
  });

  it("a refused read logs both error lines and rejects with the host's text", async () => {
    disk.put("/home/me/a.txt", "alpha");
    disk.refuse = (cmd) => (cmd === "plugin:fs|read_file" ? "forbidden path: /home/me/a.txt" : undefined);
    await expect(backup.copyFileToBackup("/home/me/a.txt", hash, dir)).rejects.toBe("forbidden path: /home/me/a.txt");
    expect(out.of("error")).toEqual([
      "  ✗ Copy error: forbidden path: /home/me/a.txt",
      `Failed to copy file: /home/me/a.txt -> ${dir}/files/${hash} forbidden path: /home/me/a.txt`,
    ]);
  });

  it.each(["../../../.bashrc", "a/b", "..", ""])("refuses the hash %j before sending anything", async (bad) => {
    await expect(backup.copyFileToBackup("/home/me/a.txt", bad, dir)).rejects.toThrow(/Invalid file hash/);
    expect(bridge.calls).toEqual([]);
  });

  it("makes a backup folder with its files folder, and refuses a name that is not one component", async () => {
    expect(await backup.createBackupDirectory("snap-1")).toBe(dir);
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { path: dir, options: { recursive: true } },
      { path: `${dir}/files`, options: { recursive: true } },
    ]);
    expect(out.texts()).toEqual(["  ✓ Created backup directory: snap-1"]);

    bridge.reset();
    for (const bad of ["../../.ssh", "/tmp/x"]) {
      await expect(backup.createBackupDirectory(bad)).rejects.toThrow(/Invalid backup name/);
    }
    expect(bridge.calls).toEqual([]);
  });

  // The names files a\b.txt and c:notes.txt get off Windows, where "\" and "c:" are part of a name;
  // on Windows one separates and the other names a drive.
  it.each([
    ["linux", "a\\b.txt", true],
    ["macos", "a\\b.txt", true],
    ["windows", "a\\b.txt", false],
    ["linux", "c:notes.txt", true],
    ["macos", "c:notes.txt", true],
    ["windows", "c:notes.txt", false],
  ])("on %s a backup name of %s is one component: %s", async (platform, item, plain) => {
    bridge.setOs({ platform });
    const name = `${item}_2025-03-11_14-05-09`;
    const made = backup.createBackupDirectory(name);
    if (plain) {
      expect(await made).toBe(`${BACKUPS}/${name}`);
    } else {
      await expect(made).rejects.toThrow(/Invalid backup name/);
      await expect(backup.copyFileToBackup("/home/me/a.txt", item, dir)).rejects.toThrow(/Invalid file hash/);
    }
  });
});

describe("manifests", () => {
  const dir = `${BACKUPS}/snap-1`;

  it("writes two-space JSON in key order and reads it back", async () => {
    const manifest = {
      file_count: 3,
      parent_backup: "snap-0",
      files: [{ relative_path: "a/b.txt", file_hash: "h1", change_type: "added", source: "current", file_size: 4 }],
    };
    await backup.createManifest(dir, manifest);
    const written = disk.read(`${dir}/manifest.json`);
    expect(written).toBe(
      [
        "{",
        '  "file_count": 3,',
        '  "parent_backup": "snap-0",',
        '  "files": [',
        "    {",
        '      "relative_path": "a/b.txt",',
        '      "file_hash": "h1",',
        '      "change_type": "added",',
        '      "source": "current",',
        '      "file_size": 4',
        "    }",
        "  ]",
        "}",
      ].join("\n"),
    );
    expect(bridge.calls[0].cmd).toBe("plugin:fs|write_text_file");
    expect(out.texts()).toEqual(["  ✓ Created manifest: 3 files"]);
    expect(await backup.readManifest(dir)).toEqual(manifest);
  });

  it("drops a byte-order mark; gives null for a missing or broken manifest", async () => {
    disk.files.set(`${dir}/manifest.json`, new Uint8Array([0xef, 0xbb, 0xbf, ...text('{"file_count":0,"files":[]}')]));
    expect(await backup.readManifest(dir)).toEqual({ file_count: 0, files: [] });

    disk.put(`${dir}/manifest.json`, "{ not json");
    expect(await backup.readManifest(dir)).toBeNull();
    expect(await backup.readManifest(`${BACKUPS}/none`)).toBeNull();
    expect(out.of("error").map((t) => t.split(":")[0])).toEqual(["Failed to read manifest", "Failed to read manifest"]);
  });

  it("a refused write rejects before the log line", async () => {
    disk.refuse = () => "failed to open file at path";
    await expect(backup.createManifest(dir, { file_count: 1, files: [] })).rejects.toBe("failed to open file at path");
    expect(out.texts()).toEqual([]);
  });
});

describe("reconstruction", () => {
  const dir = `${BACKUPS}/snap-2`;
  const target = `${dir}/RECONSTRUCTED`;
  const entry = (relative_path: string, file_hash: string, source = "current", change_type = "added") => ({
    relative_path,
    file_hash,
    change_type,
    source,
  });
  const manifest = (files: object[], parent_backup?: string) =>
    disk.put(`${dir}/manifest.json`, JSON.stringify({ file_count: files.length, parent_backup, files }));

  it("rebuilds from its own copies and its parent's, skipping deleted entries", async () => {
    disk.put(`${dir}/files/h1`, "one");
    disk.put(`${BACKUPS}/snap-1/files/h2`, "two");
    manifest(
      [entry("a/b/c.txt", "h1"), entry("top.txt", "h2", "parent", "unchanged"), entry("old.txt", "h9", "current", "deleted")],
      "snap-1",
    );
    expect(await backup.reconstructBackup("snap-2")).toBe(target);
    expect(disk.read(`${target}/a/b/c.txt`)).toBe("one");
    expect(disk.read(`${target}/top.txt`)).toBe("two");
    expect(disk.files.has(`${target}/old.txt`)).toBe(false);
    const folderFor = (file: string) => {
      const i = bridge.calls.findIndex((c) => (c.args as { toPath?: string }).toPath === file);
      return bridge.calls[i - 1].args;
    };
    expect(folderFor(`${target}/a/b/c.txt`)).toEqual({ path: `${target}/a/b`, options: { recursive: true } });
    expect(folderFor(`${target}/top.txt`)).toEqual({ path: target, options: { recursive: true } });
    expect(out.texts()).toEqual([
      "🔄 Reconstructing backup: snap-2",
      "  ✅ Reconstructed 2 files (1 skipped)",
      `  📁 Location: ${target}`,
    ]);
  });

  it("skips a parent entry without a parent, an unknown source and a missing copy, with their warnings", async () => {
    disk.put(`${dir}/files/h1`, "one");
    manifest([entry("a.txt", "h1"), entry("b.txt", "h2", "parent"), entry("c.txt", "h3", "elsewhere"), entry("d.txt", "h4"), entry("e.txt", "h5", "current", "deleted")]);
    await backup.reconstructBackup("snap-2");
    expect(out.of("warn")).toEqual([
      "  ⚠️  File b.txt references parent but no parent exists",
      "  ⚠️  Unknown source: elsewhere",
      `  ⚠️  Source file not found: ${dir}/files/h4`,
    ]);
    expect(out.texts()).toContain("  ✅ Reconstructed 1 files (4 skipped)");
  });

  it("fails without a manifest even when the tree exists", async () => {
    disk.mkdirs(target);
    await expect(backup.reconstructBackup("snap-2")).rejects.toThrow(/^Manifest not found$/);
    expect(out.texts()[0]).toBe("🔄 Reconstructing backup: snap-2");
  });

  it("a finished tree is returned as it is; a tree from a failed run is completed", async () => {
    disk.put(`${dir}/files/h1`, "one");
    disk.put(`${dir}/files/h2`, "two");
    manifest([entry("a.txt", "h1"), entry("b.txt", "h2")]);

    // The first run is refused half-way: its tree must not count as final.
    disk.refuse = (cmd, path) => (cmd === "plugin:fs|copy_file" && path.endsWith("/h2") ? "No space left on device (os error 28)" : undefined);
    await backup.reconstructBackup("snap-2");
    expect(out.of("warn")).toEqual(["  ⚠️  Failed to copy b.txt: No space left on device (os error 28)"]);
    expect(disk.files.has(`${target}/b.txt`)).toBe(false);

    disk.refuse = undefined;
    out.clear();
    await backup.reconstructBackup("snap-2");
    expect(disk.read(`${target}/b.txt`)).toBe("two");
    expect(out.texts()).toContain("  ✅ Reconstructed 2 files (0 skipped)");

    // Now complete: nothing is copied again, even for entries the tree lacks.
    manifest([entry("a.txt", "h1"), entry("b.txt", "h2"), entry("new.txt", "h1")]);
    bridge.reset();
    out.clear();
    expect(await backup.reconstructBackup("snap-2")).toBe(target);
    expect(cmds()).not.toContain("plugin:fs|copy_file");
    expect(out.texts()).toEqual(["🔄 Reconstructing backup: snap-2", `  ✓ Already reconstructed at: ${target}`]);
  });

  it.each([
    ["a relative path climbing out", entry("../../../.bashrc", "h1")],
    ["a relative path climbing out half-way", entry("a/../../x", "h1")],
    ["an absolute relative path", entry("/home/me/.bashrc", "h1")],
    ["a drive-prefixed relative path", entry("C:\\Users\\me\\x", "h1")],
    ["a backslash climb", entry("a\\..\\..\\x", "h1")],
    ["an empty relative path", entry("", "h1")],
    ["a hash that climbs", entry("x.txt", "../../../../.ssh/id_rsa")],
    ["a hash with a folder", entry("x.txt", "sub/h1")],
  ])("skips %s from a tampered manifest", async (_name, bad) => {
    disk.put(`${dir}/files/h1`, "one");
    manifest([bad, entry("ok.txt", "h1")]);
    await backup.reconstructBackup("snap-2");
    const touched = bridge.calls.flatMap((c) => {
      const a = c.args as { path?: string; fromPath?: string; toPath?: string };
      return [a.path, a.fromPath, a.toPath].filter((p): p is string => typeof p === "string");
    });
    expect(touched.every((p) => p.startsWith(`${dir}/`))).toBe(true);
    expect([...disk.files.keys()].filter((p) => p.startsWith(`${target}/`))).toEqual([`${target}/ok.txt`]);
    expect(out.of("warn")).toHaveLength(1);
    expect(out.of("warn")[0]).toMatch(/^ {2}⚠️ {2}Unsafe manifest entry skipped: /);
  });

  it.each(["../snap-1", "/home/me", "a/b"])("refuses the parent backup name %j before touching the tree", async (parent) => {
    manifest([entry("a.txt", "h1", "parent")], parent);
    await expect(backup.reconstructBackup("snap-2")).rejects.toThrow(/Invalid parent backup name/);
    expect(cmds()).toEqual(["plugin:fs|read_file"]);
  });

  it("refuses a backup name that is not one component before sending anything", async () => {
    await expect(backup.reconstructBackup("../../..")).rejects.toThrow(/Invalid backup name/);
    expect(bridge.calls).toEqual([]);
  });
});
