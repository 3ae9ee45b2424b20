import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "./testing/recording";
import { appConfigDir, appDataDir, BaseDirectory, homeDir, join, resolveDirectory } from "./path";
import { copyFile, exists, mkdir, readFile, rename, stat } from "./fs";
import { ask, confirm, message, open } from "./dialog";
import { openPath, openUrl, revealItemInDir } from "./opener";
import { Database } from "./sql";

let bridge: RecordingBridge;

// Replies shaped like the host's, so every binding can finish its call.
function reply(cmd: string): unknown {
  switch (cmd) {
    case "plugin:sql|load":
      return "sqlite:metadata.db";
    case "plugin:sql|execute":
      return [0, 0];
    case "plugin:sql|select":
      return [];
    case "plugin:fs|stat":
      return { mtime: null, atime: null, birthtime: null };
    case "plugin:fs|read_file":
      return new Uint8Array();
    default:
      return null;
  }
}

beforeEach(() => {
  bridge = installRecordingBridge(reply);
});
afterEach(() => bridge.uninstall());

const db = new Database("sqlite:metadata.db");

describe("each binding sends its command with exactly these arguments", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["resolveDirectory", () => resolveDirectory(BaseDirectory.AppData), "plugin:path|resolve_directory", { directory: 14 }],
    ["appDataDir", () => appDataDir(), "plugin:path|resolve_directory", { directory: 14 }],
    ["appConfigDir", () => appConfigDir(), "plugin:path|resolve_directory", { directory: 13 }],
    ["homeDir", () => homeDir(), "plugin:path|resolve_directory", { directory: 21 }],
    ["join", () => join("/a", "b", "c.txt"), "plugin:path|join", { paths: ["/a", "b", "c.txt"] }],

    ["exists, relative", () => exists("storage", { baseDir: BaseDirectory.AppData }), "plugin:fs|exists", { path: "storage", options: { baseDir: 14 } }],
    ["exists, absolute", () => exists("/home/u/x"), "plugin:fs|exists", { path: "/home/u/x" }],
    ["mkdir, relative", () => mkdir("storage/files", { baseDir: BaseDirectory.AppData, recursive: true }), "plugin:fs|mkdir", { path: "storage/files", options: { baseDir: 14, recursive: true } }],
    ["mkdir, absolute", () => mkdir("/b/backups", { recursive: true }), "plugin:fs|mkdir", { path: "/b/backups", options: { recursive: true } }],
    ["stat", () => stat("/home/u/Notes"), "plugin:fs|stat", { path: "/home/u/Notes" }],
    ["readFile", () => readFile("/b/m.json"), "plugin:fs|read_file", { path: "/b/m.json" }],
    ["copyFile", () => copyFile("/a/x", "/b/y"), "plugin:fs|copy_file", { fromPath: "/a/x", toPath: "/b/y" }],
    ["rename", () => rename("/a/x.partial", "/a/x"), "plugin:fs|rename", { oldPath: "/a/x.partial", newPath: "/a/x" }],

    ["open, files", () => open({ multiple: true, directory: false }), "plugin:dialog|open", { options: { multiple: true, directory: false } }],
    ["open, folder", () => open({ multiple: false, directory: true }), "plugin:dialog|open", { options: { multiple: false, directory: true } }],
    ["open, no options", () => open(), "plugin:dialog|open", { options: {} }],
    ["message", () => message("End time must be after start time"), "plugin:dialog|message", { message: "End time must be after start time" }],
    ["message, titled", () => message("Saved", "Halvorn Calendar"), "plugin:dialog|message", { message: "Saved", title: "Halvorn Calendar" }],
    ["confirm", () => confirm("Delete?"), "plugin:dialog|confirm", { message: "Delete?" }],
    ["ask", () => ask("Go on?", { kind: "warning", yesLabel: "Yes" }), "plugin:dialog|ask", { message: "Go on?", kind: "warning", yesButtonLabel: "Yes" }],

    ["openPath", () => openPath("/b/backups/Notes_2025-01-02_10-11-12"), "plugin:opener|open_path", { path: "/b/backups/Notes_2025-01-02_10-11-12" }],
    ["openPath with", () => openPath("/x.txt", "gedit"), "plugin:opener|open_path", { path: "/x.txt", with: "gedit" }],
    ["openUrl", () => openUrl("https://console.groq.com/keys"), "plugin:opener|open_url", { url: "https://console.groq.com/keys" }],
    ["revealItemInDir", () => revealItemInDir("/x.txt"), "plugin:opener|reveal_item_in_dir", { paths: ["/x.txt"] }],

    ["Database.load", () => Database.load("sqlite:metadata.db"), "plugin:sql|load", { db: "sqlite:metadata.db" }],
    ["execute", () => db.execute("INSERT INTO t VALUES (?, ?)", ["a", 1]), "plugin:sql|execute", { db: "sqlite:metadata.db", query: "INSERT INTO t VALUES (?, ?)", values: ["a", 1] }],
    ["execute, no values", () => db.execute("DELETE FROM t"), "plugin:sql|execute", { db: "sqlite:metadata.db", query: "DELETE FROM t", values: [] }],
    ["select", () => db.select("SELECT * FROM t WHERE id = ?", [null]), "plugin:sql|select", { db: "sqlite:metadata.db", query: "SELECT * FROM t WHERE id = ?", values: [null] }],
    ["select, no values", () => db.select("SELECT 1"), "plugin:sql|select", { db: "sqlite:metadata.db", query: "SELECT 1", values: [] }],
    ["close, every database", () => db.close(), "plugin:sql|close", {}],
    ["close, one database", () => db.close("sqlite:metadata.db"), "plugin:sql|close", { db: "sqlite:metadata.db" }],
  ])("%s", async (_name, call, cmd, args) => {
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });
});

describe("shell commands (on-demand module)", () => {
  it("execute sends the program, its arguments and empty options", async () => {
    const { Command } = await import("./shell");
    await Command.create("rsync", ["-a", "--exclude", ".git", "/src/", "/dst/"]).execute();
    await Command.create("git").execute();
    expect(bridge.calls).toEqual([
      { cmd: "plugin:shell|execute", args: { program: "rsync", args: ["-a", "--exclude", ".git", "/src/", "/dst/"], options: {} } },
      { cmd: "plugin:shell|execute", args: { program: "git", args: [], options: {} } },
    ]);
  });

  it("hands back the process result record as the host sent it", async () => {
    bridge.uninstall();
    const result = { code: 23, signal: null, stdout: "", stderr: "rsync: change_dir failed\n" };
    bridge = installRecordingBridge(() => result);
    const { Command } = await import("./shell");
    await expect(Command.create("rsync", []).execute()).resolves.toEqual(result);
  });

  it("a refused program rejects with the host's text", async () => {
    bridge.uninstall();
    bridge = installRecordingBridge(() => {
      throw "program not allowed on the configured shell scope: cp";
    });
    const { Command } = await import("./shell");
    await expect(Command.create("cp", ["a", "b"]).execute()).rejects.toBe(
      "program not allowed on the configured shell scope: cp",
    );
  });

  it("spawn passes its event channel as a reference and routes events to the listener", async () => {
    bridge.uninstall();
    bridge = installRecordingBridge((cmd) => (cmd === "plugin:shell|spawn" ? 4242 : null));
    const { Command } = await import("./shell");
    const events: unknown[] = [];
    const child = await Command.create("git", ["status"]).spawn((e) => events.push(e));
    expect(child.pid).toBe(4242);

    const sent = bridge.calls[0].args as { onEvent: string };
    expect(sent.onEvent).toMatch(/^__CHANNEL__:\d+$/);
    const id = sent.onEvent.split(":")[1];
    const deliver = (globalThis as unknown as Record<string, (m: unknown) => void>)[`_${id}`];
    deliver({ event: "Stdout", payload: "clean\n" });
    expect(events).toEqual([{ event: "Stdout", payload: "clean\n" }]);

    await child.write("y\n");
    await child.kill();
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: "plugin:shell|stdin_write", args: { pid: 4242, buffer: "y\n" } },
      { cmd: "plugin:shell|kill", args: { cmd: "killChild", pid: 4242 } },
    ]);
  });
});

describe("OS values (on-demand module)", () => {
  it("reads the values object synchronously and sends no command", async () => {
    const os = await import("./os");
    expect([os.platform(), os.type(), os.family(), os.arch(), os.eol(), os.exeExtension()]).toEqual([
      "linux", "linux", "unix", "x86_64", "\n", "",
    ]);
    bridge.setOs({ platform: "windows", os_type: "windows", eol: "\r\n", exe_extension: "exe" });
    expect([os.platform(), os.type(), os.eol(), os.exeExtension()]).toEqual(["windows", "windows", "\r\n", "exe"]);
    expect(bridge.calls).toEqual([]);
  });

  it("fails plainly where the host defined no values", async () => {
    const os = await import("./os");
    bridge.uninstall();
    expect(() => os.platform()).toThrow("OS values are not available");
    bridge = installRecordingBridge();
  });
});
