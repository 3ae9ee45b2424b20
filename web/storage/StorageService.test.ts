import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordedCall, type RecordingBridge } from "../bridge/testing/recording";
import { captureConsole, freshServices, sql } from "./testkit";
import type { StorageService } from "./StorageService";

// A fixed zone one hour ahead of UTC, without daylight saving.
process.env.TZ = "Etc/GMT-1";

const APP_DATA = "/home/me/.local/share/com.vantreel.halvorn-calendar";
const DB = "sqlite:metadata.db";
const duplicate = (column: string) => `error returned from database: (code: 1) duplicate column name: ${column}`;

interface FakeHost {
  /** Relative storage folders that exist. */
  folders: Set<string>;
  /** Columns that the tables already have (an ALTER for them is refused). */
  columns: Set<string>;
  config: Record<string, unknown> | null;
  /** A rejection text for a command, or undefined to answer normally. */
  refuse?: (cmd: string, args: Record<string, unknown>) => string | undefined;
  /** Answers for "plugin:sql|select" other than the config row. */
  select?: (query: string, values: unknown[]) => unknown;
  stat?: (path: string) => unknown;
  shell?: (program: string, args: string[]) => unknown;
}

type Host = FakeHost & { install(): RecordingBridge };

function fakeHost(init: Partial<FakeHost> = {}): Host {
  const host: Host = {
    folders: new Set(),
    columns: new Set(["parent_metadata_id", "column_index"]),
    config: null,
    ...init,
    install: () => installRecordingBridge((cmd, args) => answer(cmd, (args ?? {}) as Record<string, unknown>)),
  };
  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    const refusal = host.refuse?.(cmd, args);
    if (refusal !== undefined) throw refusal;
    const query = String(args.query ?? "");
    switch (cmd) {
      case "plugin:path|resolve_directory":
        return APP_DATA;
      case "plugin:fs|exists":
        return host.folders.has(String(args.path));
      case "plugin:fs|mkdir": {
        const path = String(args.path);
        const recursive = (args.options as { recursive?: boolean } | undefined)?.recursive;
        if (!recursive && host.folders.has(path)) throw `failed to create directory at path: ${path} with error: File exists (os error 17)`;
        host.folders.add(path);
        return null;
      }
      case "plugin:fs|remove":
        host.folders.delete(String(args.path));
        return null;
      case "plugin:fs|stat":
        return host.stat ? host.stat(String(args.path)) : statOf({});
      case "plugin:shell|execute":
        return host.shell
          ? host.shell(String(args.program), args.args as string[])
          : { code: 0, signal: null, stdout: "", stderr: "" };
      case "plugin:sql|load":
        return args.db;
      case "plugin:sql|close":
        return true;
      case "plugin:sql|execute": {
        const alter = /^ALTER TABLE \w+ ADD COLUMN (\w+)/.exec(query);
        if (alter) {
          if (host.columns.has(alter[1])) throw duplicate(alter[1]);
          host.columns.add(alter[1]);
        }
        if (query.startsWith("INSERT OR IGNORE INTO storage_config")) {
          const path = (args.values as unknown[])[0];
          host.config = { id: 1, storage_path: path, total_size_bytes: 0, created_at: "2025-03-11 09:00:00" };
        }
        return [1, 1];
      }
      case "plugin:sql|select":
        if (query === "SELECT * FROM storage_config WHERE id = 1") return host.config ? [host.config] : [];
        return host.select ? host.select(query, args.values as unknown[]) : [];
      default:
        throw `unexpected command ${cmd}`;
    }
  };
  return host;
}

function statOf(fields: { isDirectory?: boolean; size?: number; mtime?: number | null }) {
  return {
    isFile: !fields.isDirectory,
    isDirectory: !!fields.isDirectory,
    isSymlink: false,
    size: fields.size ?? 0,
    mtime: fields.mtime === undefined ? Date.UTC(2025, 2, 1, 12, 0, 0) : fields.mtime,
    atime: null,
    birthtime: null,
    readonly: false,
    fileAttributes: null,
    dev: 1, ino: 2, mode: 0o100644, nlink: 1, uid: 0, gid: 0, rdev: 0, blksize: 4096, blocks: 8,
  };
}

const FOLDERS = ["storage", "storage/files", "storage/diffs", "git-repos", "backups"];
const SQL_EXECUTE = "plugin:sql|execute";
const executes = (calls: RecordedCall[]) => calls.filter((c) => c.cmd === SQL_EXECUTE);
const queryOf = (c: RecordedCall) => sql((c.args as { query: string }).query);
const valuesOf = (c: RecordedCall) => (c.args as { values: unknown[] }).values;

// Lines of a start after the folder lines, up to the column additions' outcome.
function schemaLines(added: (c: string) => boolean, failure: (c: string) => string): string[] {
  const col = (c: string) => (added(c) ? `  ✓ Column added: ${c}` : `  ℹ️  Column ${c} already exists or error: ${failure(c)}`);
  return [
    "🗄️  Initializing database...",
    "  ✓ Database loaded",
    "  ✓ Table created: storage_config",
    "  ✓ Table created: file_metadata",
    col("parent_metadata_id"),
    col("backup_name"),
    col("is_full_backup"),
    "  ✓ Indexes created",
    "  ✓ Table created: file_contents",
    "  ✓ Indexes created for file_contents",
    col("change_type"),
    col("backup_file_path"),
    "  ✓ Table created: sessions",
    added("column_index") ? "  ✓ Added column_index to sessions table" : "  ✓ column_index already exists in sessions table",
    "  ✓ Indexes created for sessions",
    "  ✓ Table created: timeline_projects",
    "  ✓ Table created: timeline_milestones",
    "  ✓ Table created: timeline_chat_history",
    "  ✓ Table created: timeline_chat_summaries",
    "✅ Database initialized",
  ];
}

let bridge: RecordingBridge;
let out: ReturnType<typeof captureConsole>;
let storage: StorageService;

async function start(host: Host) {
  bridge = host.install();
  ({ storage } = await freshServices());
  out = captureConsole();
}

afterEach(() => {
  out?.restore();
  bridge?.uninstall();
  vi.useRealTimers();
});

describe("storage start", () => {
  it("first start creates the folders, the schema and the config row", async () => {
    const host = fakeHost();
    await start(host);
    await storage.initialize();

    expect(storage.isInitialized()).toBe(true);
    expect(storage.getStoragePath()).toBe(APP_DATA);
    expect(out.of("error")).toEqual([]);
    expect(out.texts()).toEqual([
      "🚀 Initializing storage infrastructure...",
      `📁 App data directory: ${APP_DATA}`,
      "📂 Creating directory structure...",
      ...FOLDERS.map((f) => `  ✓ Created: ${f}`),
      "✅ Directory structure created",
      ...schemaLines((c) => !["parent_metadata_id", "column_index"].includes(c), duplicate),
      "⚙️  Checking storage configuration...",
      "  ✓ Created default storage config",
      "✅ Storage configuration verified",
      "  ✓ Backup service initialized",
      "✅ Storage infrastructure initialized successfully!",
    ]);

    const calls = bridge.calls;
    expect(calls[0]).toEqual({ cmd: "plugin:path|resolve_directory", args: { directory: 14 } });
    expect(calls.slice(1, 11)).toEqual(
      FOLDERS.flatMap((path) => [
        { cmd: "plugin:fs|exists", args: { path, options: { baseDir: 14 } } },
        { cmd: "plugin:fs|mkdir", args: { path, options: { baseDir: 14, recursive: true } } },
      ]),
    );
    expect(calls[11]).toEqual({ cmd: "plugin:sql|load", args: { db: DB } });
    const schema = calls.slice(12, 35);
    expect(schema.every((c) => c.cmd === SQL_EXECUTE && (c.args as { db: string }).db === DB)).toBe(true);
    expect(schema.map(valuesOf).every((v) => Array.isArray(v) && v.length === 0)).toBe(true);
    // The six additions sit where tables 2, 9 and 15 are already in place.
    expect(schema.map((c, i) => (queryOf(c).startsWith("ALTER") ? i + 1 : 0)).filter(Boolean)).toEqual([3, 4, 5, 13, 14, 16]);
    expect(calls.slice(35)).toEqual([
      { cmd: "plugin:sql|select", args: { db: DB, query: "SELECT * FROM storage_config WHERE id = 1", values: [] } },
      {
        cmd: SQL_EXECUTE,
        args: {
          db: DB,
          query: "INSERT OR IGNORE INTO storage_config (id, storage_path, total_size_bytes) VALUES (1, ?, 0)",
          values: [APP_DATA],
        },
      },
    ]);

    // The backup service got the path: its folders are composed under it.
    bridge.reset();
    const { BackupService } = await import("./BackupService");
    await BackupService.getInstance().createBackupDirectory("b1");
    expect(bridge.calls[0].args).toEqual({ path: `${APP_DATA}/backups/b1`, options: { recursive: true } });
  });

  it("a later start only checks, tolerates all six additions and keeps the config row", async () => {
    const host = fakeHost({
      folders: new Set(FOLDERS),
      columns: new Set(["parent_metadata_id", "backup_name", "is_full_backup", "change_type", "backup_file_path", "column_index"]),
      config: { id: 1, storage_path: "/old/place", total_size_bytes: 2048, created_at: "2025-01-01 08:00:00" },
    });
    await start(host);
    await storage.initialize();

    expect(storage.isInitialized()).toBe(true);
    expect(out.texts()).toEqual([
      "🚀 Initializing storage infrastructure...",
      `📁 App data directory: ${APP_DATA}`,
      "📂 Creating directory structure...",
      ...FOLDERS.map((f) => `  ✓ Exists: ${f}`),
      "✅ Directory structure created",
      ...schemaLines(() => false, duplicate),
      "⚙️  Checking storage configuration...",
      "  ✓ Storage config exists",
      "     Path: /old/place",
      "     Size: 2048 bytes",
      "✅ Storage configuration verified",
      "  ✓ Backup service initialized",
      "✅ Storage infrastructure initialized successfully!",
    ]);
    expect(bridge.calls.some((c) => c.cmd === "plugin:fs|mkdir")).toBe(false);
    expect(bridge.calls.at(-1)!.cmd).toBe("plugin:sql|select");

    // Once ready, initialize() is a no-op.
    bridge.reset();
    out.clear();
    await storage.initialize();
    expect(bridge.calls).toEqual([]);
    expect(out.texts()).toEqual(["✅ Storage already initialized"]);
  });

  it("overlapping calls share one run and its outcome", async () => {
    await start(fakeHost());
    const first = storage.initialize();
    const second = storage.initialize();
    await Promise.all([first, second]);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:path|resolve_directory")).toHaveLength(1);
    expect(out.texts().filter((t) => t.startsWith("⏳"))).toEqual(["⏳ Storage initialization in progress, waiting..."]);

    const failing = fakeHost({ refuse: (cmd) => (cmd === "plugin:sql|load" ? "disk I/O error" : undefined) });
    await start(failing);
    const results = await Promise.allSettled([storage.initialize(), storage.initialize()]);
    expect(results).toEqual([
      { status: "rejected", reason: "disk I/O error" },
      { status: "rejected", reason: "disk I/O error" },
    ]);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:sql|load")).toHaveLength(1);
  });

  it("a start refused at statement 9 keeps the handle, stays not ready, and a second start succeeds", async () => {
    let refusals = 1;
    const host = fakeHost({
      refuse: (cmd, args) =>
        cmd === SQL_EXECUTE && String(args.query).startsWith("CREATE TABLE IF NOT EXISTS file_contents") && refusals-- > 0
          ? "error returned from database: (code: 13) database or disk is full"
          : undefined,
    });
    await start(host);

    await expect(storage.initialize()).rejects.toBe("error returned from database: (code: 13) database or disk is full");
    expect(executes(bridge.calls)).toHaveLength(9);
    expect(storage.getDatabase()).not.toBeNull();
    expect(storage.isInitialized()).toBe(false);
    expect(out.of("error")).toEqual([
      "  ✗ Database initialization failed: error returned from database: (code: 13) database or disk is full",
      "❌ Failed to initialize storage: error returned from database: (code: 13) database or disk is full",
    ]);

    bridge.reset();
    await storage.initialize();
    expect(storage.isInitialized()).toBe(true);
    expect(bridge.calls[0].cmd).toBe("plugin:path|resolve_directory");
    expect(bridge.calls.filter((c) => c.cmd === "plugin:sql|load")).toHaveLength(1);
  });

  it("a folder that cannot be made stops the start before the database", async () => {
    const host = fakeHost({
      refuse: (cmd, args) => (cmd === "plugin:fs|mkdir" && args.path === "storage/diffs" ? "failed to create directory" : undefined),
    });
    await start(host);
    await expect(storage.initialize()).rejects.toBe("failed to create directory");
    expect(out.of("error")[0]).toBe("  ✗ Failed to create storage/diffs: failed to create directory");
    expect(bridge.calls.map((c) => c.args).filter((a) => (a as { path?: string }).path === "git-repos")).toEqual([]);
    expect(bridge.calls.some((c) => c.cmd === "plugin:sql|load")).toBe(false);
  });

  it("config row: a refused insert still starts; a refused select fails the start", async () => {
    await start(
      fakeHost({ refuse: (_cmd, args) => (String(args.query).startsWith("INSERT OR IGNORE") ? "UNIQUE constraint failed" : undefined) }),
    );
    await storage.initialize();
    expect(out.texts()).toContain("  ✓ Storage config already exists (created by concurrent initialization)");
    expect(storage.isInitialized()).toBe(true);

    await start(fakeHost({ refuse: (cmd) => (cmd === "plugin:sql|select" ? "database is locked" : undefined) }));
    await expect(storage.initialize()).rejects.toBe("database is locked");
    expect(out.of("error")[0]).toBe("  ✗ Failed to ensure storage config: database is locked");
  });

  it("close sends one close without a name, and a new start resolves the folder again", async () => {
    await start(fakeHost());
    await storage.close();
    expect(bridge.calls).toEqual([]);
    expect(out.texts()).toEqual([]);

    await storage.initialize();
    bridge.reset();
    out.clear();
    await storage.close();
    expect(bridge.calls).toEqual([{ cmd: "plugin:sql|close", args: {} }]);
    expect(out.texts()).toEqual(["✅ Storage closed"]);
    expect(storage.isInitialized()).toBe(false);
    expect(storage.getDatabase()).toBeNull();
    expect(storage.getStoragePath()).toBe(APP_DATA);
    await expect(storage.getSession("x")).rejects.toThrow("Database not initialized");

    bridge.reset();
    await storage.initialize();
    expect(bridge.calls[0].cmd).toBe("plugin:path|resolve_directory");
    expect(storage.isInitialized()).toBe(true);
  });

  it("a refused close keeps the handle and the ready state", async () => {
    const host = fakeHost();
    await start(host);
    await storage.initialize();
    host.refuse = (cmd) => (cmd === "plugin:sql|close" ? "database sqlite:metadata.db not loaded" : undefined);
    await expect(storage.close()).rejects.toBe("database sqlite:metadata.db not loaded");
    expect(storage.isInitialized()).toBe(true);
    expect(storage.getDatabase()).not.toBeNull();
  });
});

describe("without a database", () => {
  it("every data method fails before it logs or sends anything", async () => {
    await start(fakeHost());
    const calls: Array<[string, () => Promise<unknown>]> = [
      ["updateStorageSize", () => storage.updateStorageSize(1)],
      ["trackFile", () => storage.trackFile("s", "/home/me/a.txt")],
      ["getSessionFiles", () => storage.getSessionFiles("s")],
      ["deleteFileMetadata", () => storage.deleteFileMetadata("m")],
      ["deleteSessionFiles", () => storage.deleteSessionFiles("s")],
      ["findFilesByHash", () => storage.findFilesByHash("h")],
      ["findFilesByPath", () => storage.findFilesByPath("/p")],
      ["getPreviousTrackedFolders", () => storage.getPreviousTrackedFolders()],
      ["getFolderContents", () => storage.getFolderContents("f")],
      ["findFoldersWithFileHash", () => storage.findFoldersWithFileHash("h")],
      ["calculateFolderSimilarity", () => storage.calculateFolderSimilarity("a", "b")],
      ["saveSessions", () => storage.saveSessions([])],
      ["loadSessions", () => storage.loadSessions()],
      ["deleteAllSessions", () => storage.deleteAllSessions()],
      ["createTimelineProject", () => storage.createTimelineProject("P")],
      ["getTimelineMilestones", () => storage.getTimelineMilestones("p")],
      ["getTimelineMilestone", () => storage.getTimelineMilestone("m")],
      ["updateTimelineMilestone", () => storage.updateTimelineMilestone("m", { status: "completed" })],
      ["clearOldTimelineChatMessages", () => storage.clearOldTimelineChatMessages("p", 5)],
      ["saveSession", () => storage.saveSession({ id: "i", title: "t", date: "2025-03-10", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, labels: [] })],
      ["getSession", () => storage.getSession("i")],
      ["deleteSession", () => storage.deleteSession("i")],
      ["deleteSessions", () => storage.deleteSessions(["i"])],
      ["getTimelineProjects", () => storage.getTimelineProjects()],
      ["getTimelineProject", () => storage.getTimelineProject("p")],
      ["updateTimelineProject", () => storage.updateTimelineProject("p", { color: "#10B981" })],
      ["deleteTimelineProject", () => storage.deleteTimelineProject("p")],
      ["createTimelineMilestone", () => storage.createTimelineMilestone("p", "T", "2025-04-01")],
      ["deleteTimelineMilestone", () => storage.deleteTimelineMilestone("m")],
      ["addTimelineChatMessage", () => storage.addTimelineChatMessage("p", "user", "Hi")],
      ["getTimelineChatHistory", () => storage.getTimelineChatHistory("p", 50)],
      ["addTimelineChatSummary", () => storage.addTimelineChatSummary("p", "s", 1)],
      ["getTimelineChatSummaries", () => storage.getTimelineChatSummaries("p")],
    ];
    for (const [name, call] of calls) {
      await expect(call(), name).rejects.toThrow(/^Database not initialized$/);
    }
    await expect(storage.getStorageConfig()).rejects.toThrow(/^Database not initialized\. Call initialize\(\) first\.$/);
    expect(bridge.calls).toEqual([]);
    expect(out.texts()).toEqual([]);
  });
});

describe("storage config", () => {
  it("reads the row, and gives null when the select is refused", async () => {
    const host = fakeHost();
    await start(host);
    await storage.initialize();
    expect(await storage.getStorageConfig()).toMatchObject({ id: 1, storage_path: APP_DATA });

    host.refuse = (cmd) => (cmd === "plugin:sql|select" ? "database is locked" : undefined);
    out.clear();
    expect(await storage.getStorageConfig()).toBeNull();
    expect(out.of("error")).toEqual(["Failed to get storage config: database is locked"]);
  });

  it("updateStorageSize binds the count, logs it, and passes a refusal on", async () => {
    const host = fakeHost();
    await start(host);
    await storage.initialize();
    bridge.reset();
    out.clear();
    await storage.updateStorageSize(2048);
    expect(bridge.calls[0].args).toEqual({ db: DB, query: "UPDATE storage_config SET total_size_bytes = ? WHERE id = 1", values: [2048] });
    expect(out.texts()).toEqual(["Updated storage size: 2048 bytes"]);

    host.refuse = () => "attempt to write a readonly database";
    await expect(storage.updateStorageSize(1)).rejects.toBe("attempt to write a readonly database");
    expect(out.of("error")).toEqual(["Failed to update storage size: attempt to write a readonly database"]);
  });
});

async function ready(host = fakeHost()) {
  await start(host);
  await storage.initialize();
  bridge.reset();
  out.clear();
  return host;
}

describe("sessions", () => {
  const NOW = new Date("2025-03-12T10:00:00.000Z");
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(NOW);
  });

  const session = {
    id: "2025-03-10-0930-2400-Review",
    title: "Review",
    date: "2025-03-10",
    startHour: 9,
    startMinute: 30,
    endHour: 24,
    endMinute: 0,
    labels: ["Work", "Meeting"],
    notes: "",
  };

  it("saves local wall-clock times as UTC time text, and keeps the first creation time on later saves", async () => {
    await ready();
    await storage.saveSession(session);
    const [call] = executes(bridge.calls);
    expect(queryOf(call)).toBe(
      "INSERT INTO sessions (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at) " +
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, " +
        "start_time = excluded.start_time, end_time = excluded.end_time, labels = excluded.labels, " +
        "notes = excluded.notes, column_index = excluded.column_index, updated_at = excluded.updated_at",
    );
    expect(valuesOf(call)).toEqual([
      session.id,
      "Review",
      "2025-03-10T08:30:00.000Z",
      "2025-03-10T23:00:00.000Z",
      '["Work","Meeting"]',
      null,
      0,
      NOW.toISOString(),
      NOW.toISOString(),
    ]);
  });

  it("a stated creation time is written, also over an existing row", async () => {
    await ready();
    await storage.saveSession({ ...session, notes: "n", column: 1, createdAt: new Date("2025-01-01T00:00:00Z") });
    const [call] = executes(bridge.calls);
    expect(queryOf(call)).toContain("column_index = excluded.column_index, created_at = excluded.created_at, updated_at");
    expect(valuesOf(call).slice(5)).toEqual(["n", 1, "2025-01-01T00:00:00.000Z", NOW.toISOString()]);
  });

  it("saveSessions saves in order, stops at a failing element and logs both lines", async () => {
    await ready();
    await storage.saveSessions([]);
    expect(bridge.calls).toEqual([]);
    expect(out.texts()).toEqual(["✅ Saved 0 sessions to database"]);

    out.clear();
    const broken = { ...session, id: "b", date: "2025-xx-10" };
    await expect(storage.saveSessions([{ ...session, id: "a" }, broken, { ...session, id: "c" }])).rejects.toThrow(RangeError);
    // The rows before it are written (the shared times first), the later ones are not.
    expect(executes(bridge.calls).map((c) => valuesOf(c).slice(2, 3))).toEqual([["a"]]);
    expect(out.of("error").map((t) => t.split(":")[0])).toEqual(["Failed to save session", "Failed to save sessions"]);
    expect(out.of("log")).toEqual([]);
  });

  it("saveSessions sends many rows per statement; the last input of an id decides its row", async () => {
    await ready();
    await storage.saveSessions([
      { ...session, id: "a", title: "first" },
      { ...session, id: "b" },
      { ...session, id: "a", title: "second" },
      { ...session, id: "c", createdAt: new Date("2025-01-01T00:00:00Z") },
    ]);
    const calls = executes(bridge.calls);
    expect(calls).toHaveLength(2);
    const now = NOW.toISOString();
    const row = (id: string) => [id, id === "a" ? "second" : "Review", "2025-03-10T08:30:00.000Z", "2025-03-10T23:00:00.000Z", '["Work","Meeting"]', null, 0];
    expect(queryOf(calls[0])).toBe(
      "INSERT INTO sessions (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at) " +
        "SELECT column1, column2, column3, column4, column5, column6, column7, ?, ? " +
        "FROM (VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?)) WHERE true ON CONFLICT(id) DO UPDATE SET title = excluded.title, " +
        "start_time = excluded.start_time, end_time = excluded.end_time, labels = excluded.labels, " +
        "notes = excluded.notes, column_index = excluded.column_index, updated_at = excluded.updated_at",
    );
    expect(valuesOf(calls[0])).toEqual([now, now, ...row("b"), ...row("a")]);
    expect(queryOf(calls[1])).toContain("column7, column8, ? FROM (VALUES (?, ?, ?, ?, ?, ?, ?, ?)) WHERE true");
    expect(queryOf(calls[1])).toContain("column_index = excluded.column_index, created_at = excluded.created_at");
    expect(valuesOf(calls[1])).toEqual([now, ...row("c"), "2025-01-01T00:00:00.000Z"]);
    expect(out.texts()).toEqual(["✅ Saved 4 sessions to database"]);
  });

  it("reads labels back as lists, and fails a read whole on bad label text", async () => {
    const host = await ready();
    const row = (id: string, labels: string | null) => ({
      id, title: "t", start_time: "a", end_time: "b", labels, notes: null, column_index: 0, created_at: "c", updated_at: "d",
    });
    host.select = (query) => (query.includes("WHERE id = ?") ? [] : [row("1", '["Work"]'), row("2", null), row("3", ""), row("4", "[]")]);
    expect((await storage.loadSessions()).map((r) => r.labels)).toEqual([["Work"], [], [], []]);
    expect(await storage.getSession("missing")).toBeNull();
    expect(bridge.calls.map((c) => [queryOf(c), valuesOf(c)])).toEqual([
      ["SELECT * FROM sessions ORDER BY start_time ASC", []],
      ["SELECT * FROM sessions WHERE id = ?", ["missing"]],
    ]);

    host.select = () => [row("1", "[Work")];
    expect(await storage.loadSessions()).toEqual([]);
    expect(await storage.getSession("1")).toBeNull();
    expect(out.of("error").map((t) => t.split(":")[0])).toEqual(["Failed to load sessions", "Failed to get session"]);
  });

  it("deletes one, many or all sessions and logs each", async () => {
    const host = await ready();
    const many = Array.from({ length: 501 }, (_, i) => `id${i}`);
    await storage.deleteSession("nope");
    await storage.deleteSessions(many);
    await storage.deleteAllSessions();
    expect(bridge.calls.map((c) => [queryOf(c), valuesOf(c)])).toEqual([
      ["DELETE FROM sessions WHERE id = ?", ["nope"]],
      [`DELETE FROM sessions WHERE id IN (${Array(500).fill("?").join(", ")})`, many.slice(0, 500)],
      ["DELETE FROM sessions WHERE id IN (?)", ["id500"]],
      ["DELETE FROM sessions", []],
    ]);
    expect(out.texts()).toEqual([
      "✅ Deleted session nope from database",
      "✅ Deleted 501 sessions from database",
      "✅ Deleted all sessions from database",
    ]);

    host.refuse = () => "database is locked";
    await expect(storage.deleteSession("x")).rejects.toBe("database is locked");
    await expect(storage.deleteSessions(["x"])).rejects.toBe("database is locked");
    await expect(storage.deleteAllSessions()).rejects.toBe("database is locked");
    expect(out.of("error")).toEqual([
      "Failed to delete session: database is locked",
      "Failed to delete sessions: database is locked",
      "Failed to delete all sessions: database is locked",
    ]);
  });
});

describe("timeline", () => {
  const NOW = "2025-03-12T10:00:00.000Z";
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(NOW));
  });

  it("the update builder sets only listed columns, in list order, after updated_at", async () => {
    await ready();
    const cases: Array<[string, () => Promise<void>, string, unknown[]]> = [
      ["colour", () => storage.updateTimelineProject("p", { color: "#10B981" }), "UPDATE timeline_projects SET updated_at = ?, color = ? WHERE id = ?", [NOW, "#10B981", "p"]],
      ["nothing", () => storage.updateTimelineProject("p", {}), "UPDATE timeline_projects SET updated_at = ? WHERE id = ?", [NOW, "p"]],
      ["null clears", () => storage.updateTimelineProject("p", { description: null }), "UPDATE timeline_projects SET updated_at = ?, description = ? WHERE id = ?", [NOW, null, "p"]],
      [
        "foreign keys ignored",
        () => storage.updateTimelineProject("p", { "name = 'x'; DROP TABLE sessions; --": 1, id: "q", name: "N" } as never),
        "UPDATE timeline_projects SET updated_at = ?, name = ? WHERE id = ?",
        [NOW, "N", "p"],
      ],
      [
        "milestone, list order",
        () => storage.updateTimelineMilestone("m", { position: 0, agent_todo: "t", status: "done", title: "T", milestone_id: "m" } as never),
        "UPDATE timeline_milestones SET updated_at = ?, title = ?, status = ?, agent_todo = ?, position = ? WHERE id = ?",
        [NOW, "T", "done", "t", 0, "m"],
      ],
    ];
    for (const [name, run, query, values] of cases) {
      bridge.reset();
      await run();
      expect([queryOf(bridge.calls[0]), valuesOf(bridge.calls[0])], name).toEqual([query, values]);
    }
  });

  it("creates projects and milestones with their defaults and positions", async () => {
    const host = await ready();
    const project = await storage.createTimelineProject("Thesis", "", "");
    expect(project).toMatchObject({ name: "Thesis", description: null, color: "#3B82F6", created_at: NOW, updated_at: NOW });
    expect(valuesOf(bridge.calls[0])).toEqual([project.id, "Thesis", null, "#3B82F6", NOW, NOW]);
    expect(project.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const positions: Array<[unknown, number]> = [[[{ max_pos: -1 }], 0], [[{ max_pos: 4 }], 5], [[], 0]];
    for (const [reply, expected] of positions) {
      host.select = () => reply;
      bridge.reset();
      const m = await storage.createTimelineMilestone("p", "Draft", "2025-04-01", { status: "" });
      expect(m.position).toBe(expected);
      expect(m.status).toBe("pending");
      expect(valuesOf(bridge.calls[1])).toEqual([m.id, "p", "Draft", null, "2025-04-01", "pending", null, null, null, expected, NOW, NOW]);
    }

    // A given position, 0 included, is stored unchanged; the highest position is still read first.
    host.select = () => [{ max_pos: 4 }];
    bridge.reset();
    const zero = await storage.createTimelineMilestone("p", "First", "2025-04-01", { position: 0, agent_task: "plan" });
    expect(bridge.calls.map((c) => [c.cmd, queryOf(c)])).toEqual([
      ["plugin:sql|select", "SELECT COALESCE(MAX(position), -1) as max_pos FROM timeline_milestones WHERE project_id = ?"],
      [SQL_EXECUTE, expect.stringMatching(/^INSERT INTO timeline_milestones /)],
    ]);
    expect(valuesOf(bridge.calls[0])).toEqual(["p"]);
    expect(valuesOf(bridge.calls[1])[9]).toBe(0);
    expect(zero).toMatchObject({ position: 0, agent_task: "plan" });
  });

  it("deletes a project in one statement, children going by cascade", async () => {
    await ready();
    await storage.deleteTimelineProject("p");
    expect(bridge.calls.map((c) => [queryOf(c), valuesOf(c)])).toEqual([["DELETE FROM timeline_projects WHERE id = ?", ["p"]]]);
  });

  it("chat history: newest N oldest first, or everything; old messages cleared by kept ids", async () => {
    const host = await ready();
    host.select = (query) =>
      query.startsWith("SELECT id") ? [{ id: "m9" }, { id: "m8" }] : query.includes("DESC") ? [{ id: "m9" }, { id: "m8" }] : [{ id: "m1" }];
    expect((await storage.getTimelineChatHistory("p", 2)).map((m) => m.id)).toEqual(["m8", "m9"]);
    expect((await storage.getTimelineChatHistory("p", 0)).map((m) => m.id)).toEqual(["m1"]);
    await storage.clearOldTimelineChatMessages("p", 2);
    expect(bridge.calls.map((c) => [queryOf(c), valuesOf(c)])).toEqual([
      ["SELECT * FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at DESC LIMIT ?", ["p", 2]],
      ["SELECT * FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at ASC", ["p"]],
      ["SELECT id FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at DESC LIMIT ?", ["p", 2]],
      ["DELETE FROM timeline_chat_history WHERE project_id = ? AND id NOT IN (?,?)", ["p", "m9", "m8"]],
    ]);

    host.select = () => [];
    bridge.reset();
    await storage.clearOldTimelineChatMessages("p", 0);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:sql|select"]);
  });

  it("chat records carry their tool info as JSON text; refusals pass unchanged and unlogged", async () => {
    const host = await ready();
    const info = { toolCalls: [{ id: "c1", name: "add_milestone" }], toolResults: [] };
    const message = await storage.addTimelineChatMessage("p", "assistant", "Done", info);
    expect(message.tool_calls).toBe('{"toolCalls":[{"id":"c1","name":"add_milestone"}],"toolResults":[]}');
    expect(valuesOf(bridge.calls[0])).toEqual([message.id, "p", "assistant", "Done", message.tool_calls, NOW]);
    expect((await storage.addTimelineChatMessage("p", "user", "Hi")).tool_calls).toBeNull();
    const summary = await storage.addTimelineChatSummary("p", "So far", 12);
    expect(valuesOf(bridge.calls[2])).toEqual([summary.id, "p", "So far", 12, NOW]);

    host.refuse = () => "error returned from database: (code: 787) FOREIGN KEY constraint failed";
    await expect(storage.addTimelineChatMessage("nope", "user", "x")).rejects.toBe(
      "error returned from database: (code: 787) FOREIGN KEY constraint failed",
    );
    expect(out.texts()).toEqual([]);
  });
});

describe("trackFile", () => {
  const AT = new Date(2025, 2, 11, 14, 5, 9); // local time, UTC+1
  const STAMP = "2025-03-11_14-05-09";
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(AT);
  });

  it.each([
    {
      platform: "linux",
      path: "/home/me/Documents/report.docx",
      isDirectory: false,
      name: "report.docx",
      program: "rsync",
      args: (dest: string) => ["-a", "-L", "/home/me/Documents/report.docx", `${dest}/`],
      line: "  📄 Copying file (linux)...",
      done: "  ✅ File backup created successfully",
    },
    {
      platform: "linux",
      path: "/home/me/project",
      isDirectory: true,
      name: "project",
      program: "rsync",
      args: (dest: string) => ["-a", "--exclude", ".git", "/home/me/project/", `${dest}/`],
      line: "  📦 Copying folder (linux)...",
      done: "  ✅ Backup created successfully",
    },
    {
      platform: "windows",
      path: "C:\\Users\\me\\Documents\\report.docx",
      isDirectory: false,
      name: "report.docx",
      program: "robocopy",
      args: (dest: string) => ["C:\\Users\\me\\Documents", dest, "report.docx", "/NFL", "/NDL", "/NJH", "/NJS", "/NC", "/NS", "/NP"],
      line: "  📄 Copying file (windows)...",
      done: "  ✅ File backup created successfully",
    },
    {
      platform: "windows",
      path: "C:\\Users\\me\\project",
      isDirectory: true,
      name: "project",
      program: "robocopy",
      args: (dest: string) => ["C:\\Users\\me\\project", dest, "/E", "/XD", ".git", "/NFL", "/NDL", "/NJH", "/NJS", "/NC", "/NS", "/NP"],
      line: "  📦 Copying folder (windows)...",
      done: "  ✅ Backup created successfully",
    },
  ])("$platform $name: copies with $program and records the row", async (c) => {
    const host = await ready();
    host.stat = () => statOf({ isDirectory: c.isDirectory, size: c.isDirectory ? 0 : 5120 });
    bridge.setOs({ platform: c.platform });
    const backupName = `${c.name}_${STAMP}`;
    const dest = `${APP_DATA}/backups/${backupName}`;

    const row = await storage.trackFile("session-1", c.path);

    expect(bridge.calls[0]).toEqual({ cmd: "plugin:fs|stat", args: { path: c.path } });
    // The folder is made alone, before the copy program runs into it.
    expect(bridge.calls[1]).toEqual({ cmd: "plugin:fs|mkdir", args: { path: dest } });
    expect(bridge.calls[2]).toEqual({ cmd: "plugin:shell|execute", args: { program: c.program, args: c.args(dest), options: {} } });
    const insert = bridge.calls[3];
    expect(queryOf(insert)).toBe(
      "INSERT INTO file_metadata (id, session_id, file_path, file_name, file_hash, file_size, file_type, modified_at, backup_name, is_full_backup, parent_metadata_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    );
    const type = c.isDirectory ? "folder" : "file";
    const size = c.isDirectory ? 0 : 5120;
    expect(valuesOf(insert)).toEqual([row.id, "session-1", c.path, c.name, null, size, type, "2025-03-01T12:00:00.000Z", backupName, 1, null]);
    expect(bridge.calls).toHaveLength(4);
    expect(row).toEqual({
      id: row.id,
      session_id: "session-1",
      file_path: c.path,
      file_name: c.name,
      file_hash: null,
      file_size: size,
      file_type: type,
      modified_at: "2025-03-01T12:00:00.000Z",
      created_at: AT.toISOString(),
      shadow_repo_path: null,
      git_commit_hash: null,
      parent_metadata_id: null,
      backup_name: backupName,
      is_full_backup: 1,
    });
    expect(out.texts()).toEqual([
      `📎 Tracking file: ${c.path}`,
      "  📦 Skipping hash - will copy directly",
      `\n💾 Creating backup: ${backupName}`,
      `  Source: ${c.path}`,
      `  Destination: ${dest}`,
      c.line,
      c.done,
      `  ✓ File tracked with ID: ${row.id}`,
    ]);
  });

  it.each([
    { platform: "windows", code: 1, copied: true },
    { platform: "windows", code: 3, copied: true },
    { platform: "windows", code: 7, copied: true },
    { platform: "windows", code: 8, copied: false },
    { platform: "windows", code: 16, copied: false },
    { platform: "windows", code: null, copied: false },
    // A crash status (0xC0000005 as a signed code) is below 7 but no success.
    { platform: "windows", code: -1073741819, copied: false },
    { platform: "linux", code: 1, copied: false },
    { platform: "linux", code: 23, copied: false },
    { platform: "linux", code: null, copied: false },
  ])("$platform exit code $code: copied $copied", async ({ platform, code, copied }) => {
    const host = await ready();
    bridge.setOs({ platform });
    host.shell = () => ({ code, signal: null, stdout: "", stderr: "some files vanished" });
    const row = await storage.trackFile("s", "/home/me/notes.txt");
    expect([row.backup_name !== null, row.is_full_backup]).toEqual([copied, copied ? 1 : 0]);
    const insert = bridge.calls.filter((c) => c.cmd === SQL_EXECUTE).at(-1)!;
    expect(valuesOf(insert).slice(8, 10)).toEqual([row.backup_name, row.is_full_backup]);
    // A failed copy's folder is taken back.
    expect(bridge.calls.some((c) => c.cmd === "plugin:fs|remove")).toBe(!copied);
    if (!copied) expect(out.of("error")).toEqual([`  ❌ Copy failed with code ${code}`, "some files vanished"]);
  });

  it("a refused copy program, or a chunk that does not load, still records the row without a backup", async () => {
    const host = await ready();
    host.refuse = (cmd) => (cmd === "plugin:shell|execute" ? "program not allowed on the configured shell scope: rsync" : undefined);
    const row = await storage.trackFile("s", "/home/me/a.txt");
    expect(row).toMatchObject({ backup_name: null, is_full_backup: 0 });
    expect(out.of("warn")).toEqual(["  ⚠️  Failed to create backup: program not allowed on the configured shell scope: rsync"]);
    expect(executes(bridge.calls)).toHaveLength(1);

    vi.doMock("../bridge/os", () => {
      throw new Error("Importing a module script failed.");
    });
    try {
      host.refuse = undefined;
      bridge.reset();
      out.clear();
      const again = await storage.trackFile("s", "/home/me/a.txt");
      expect(again).toMatchObject({ backup_name: null, is_full_backup: 0 });
      // The first call's folder was taken back: this one claims the same name, and gives it back too.
      expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|stat", "plugin:fs|mkdir", "plugin:sql|select", "plugin:fs|remove", SQL_EXECUTE]);
      expect(out.of("warn")[0]).toMatch(/^ {2}⚠️ {2}Failed to create backup: /);
    } finally {
      vi.doUnmock("../bridge/os");
    }
  });

  it("a backup folder that cannot be made fails the copy before the program runs", async () => {
    const host = await ready();
    host.refuse = (cmd, args) =>
      cmd === "plugin:fs|mkdir" ? `failed to create directory at path: ${args.path} with error: Permission denied (os error 13)` : undefined;
    const row = await storage.trackFile("s", "/home/me/a.txt");
    expect(row).toMatchObject({ backup_name: null, is_full_backup: 0 });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|stat", "plugin:fs|mkdir", "plugin:fs|exists", SQL_EXECUTE]);
    expect(out.of("warn")).toEqual([`  ⚠️  Failed to create backup: failed to create directory at path: ${APP_DATA}/backups/a.txt_${STAMP} with error: Permission denied (os error 13)`]);
  });

  it("loads the shell-command chunk before the platform chunk", async () => {
    await ready();
    const loaded: string[] = [];
    vi.doMock("../bridge/shell", async (original) => (loaded.push("shell"), original()));
    vi.doMock("../bridge/os", async (original) => (loaded.push("os"), original()));
    try {
      const row = await storage.trackFile("s", "/home/me/a.txt");
      expect(loaded).toEqual(["shell", "os"]);
      expect(row.is_full_backup).toBe(1);
    } finally {
      vi.doUnmock("../bridge/shell");
      vi.doUnmock("../bridge/os");
    }
  });

  it("skipBackup, a parent id and a missing modification time", async () => {
    const host = await ready();
    host.stat = () => statOf({ mtime: null, size: 0 });
    const row = await storage.trackFile("s", "/home/me/a.txt", undefined, "parent-1", true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|stat", SQL_EXECUTE]);
    expect(valuesOf(bridge.calls[1]).slice(5)).toEqual([0, "file", null, null, 0, "parent-1"]);
    expect(row).toMatchObject({ modified_at: null, backup_name: null, is_full_backup: 0, parent_metadata_id: "parent-1" });
  });

  it("an unreadable item is not copied or recorded; a refused insert rejects after the copy", async () => {
    const host = await ready();
    host.refuse = (cmd) => (cmd === "plugin:fs|stat" ? "forbidden path: /etc/shadow" : undefined);
    await expect(storage.trackFile("s", "/etc/shadow")).rejects.toBe("forbidden path: /etc/shadow");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|stat"]);
    expect(out.of("error")).toEqual(["Failed to track file: forbidden path: /etc/shadow"]);

    host.refuse = (cmd) => (cmd === SQL_EXECUTE ? "database is locked" : undefined);
    bridge.reset();
    await expect(storage.trackFile("s", "/home/me/a.txt")).rejects.toBe("database is locked");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:fs|stat", "plugin:fs|mkdir", "plugin:shell|execute", SQL_EXECUTE]);
  });

  it.each([
    ["linux", "/home/me/a.txt", "a.txt"],
    // A legal name here: only "/" separates.
    ["linux", "/home/me/a\\b.txt", "a\\b.txt"],
    ["windows", "C:\\dir\\b.txt", "b.txt"],
    ["windows", "C:/dir/b.txt", "b.txt"],
    ["linux", "/home/me/dir/", "/home/me/dir/"],
    ["linux", "plain", "plain"],
  ])("%s names %s as %s", async (platform, path, name) => {
    await ready();
    bridge.setOs({ platform });
    expect((await storage.trackFile("s", path, undefined, undefined, true)).file_name).toBe(name);
  });
});

describe("tracked-file rows", () => {
  const meta = (id: string, file_type: string) => ({ id, file_type });

  it("deletes contents rows before their metadata row", async () => {
    const host = await ready();
    host.select = () => [meta("f1", "folder"), meta("x", "file"), meta("f2", "folder")];
    await storage.deleteFileMetadata("m1");
    await storage.deleteSessionFiles("s1");
    expect(bridge.calls.map((c) => [queryOf(c), valuesOf(c)])).toEqual([
      ["DELETE FROM file_contents WHERE folder_metadata_id = ?", ["m1"]],
      ["DELETE FROM file_metadata WHERE id = ?", ["m1"]],
      ["SELECT * FROM file_metadata WHERE session_id = ? ORDER BY created_at DESC", ["s1"]],
      ["DELETE FROM file_contents WHERE folder_metadata_id = ?", ["f1"]],
      ["DELETE FROM file_contents WHERE folder_metadata_id = ?", ["f2"]],
      ["DELETE FROM file_metadata WHERE session_id = ?", ["s1"]],
    ]);
    expect(out.texts()).toEqual([
      "🗑️  Deleting file metadata: m1",
      "  ✓ File metadata deleted",
      "🗑️  Deleting all files for session: s1",
      "  ✓ Deleted 3 file(s) for session",
    ]);
  });

  it("a failed read still deletes by session; a refused delete is logged and passed on", async () => {
    const host = await ready();
    host.refuse = (cmd) => (cmd === "plugin:sql|select" ? "database is locked" : undefined);
    await storage.deleteSessionFiles("s1");
    expect(executes(bridge.calls).map(queryOf)).toEqual(["DELETE FROM file_metadata WHERE session_id = ?"]);
    expect(out.texts()).toContain("  ✓ Deleted 0 file(s) for session");

    host.refuse = (cmd) => (cmd === SQL_EXECUTE ? "error returned from database: (code: 787) FOREIGN KEY constraint failed" : undefined);
    await expect(storage.deleteFileMetadata("m")).rejects.toMatch(/FOREIGN KEY/);
    await expect(storage.deleteSessionFiles("s")).rejects.toMatch(/FOREIGN KEY/);
    expect(out.of("error").slice(-2).map((t) => t.split(":")[0])).toEqual(["Failed to delete file metadata", "Failed to delete session files"]);
  });

  it("queries return empty lists on failure, each with its own line", async () => {
    const host = await ready();
    host.refuse = () => "database is locked";
    expect(await storage.getSessionFiles("s")).toEqual([]);
    expect(await storage.findFilesByHash("h")).toEqual([]);
    expect(await storage.findFilesByPath("/p")).toEqual([]);
    expect(await storage.getPreviousTrackedFolders()).toEqual([]);
    expect(await storage.getFolderContents("f")).toEqual([]);
    expect(await storage.findFoldersWithFileHash("h")).toEqual([]);
    expect(out.of("error")).toEqual([
      "Failed to get session files: database is locked",
      "Failed to find files by hash: database is locked",
      "Failed to find files by path: database is locked",
      "Failed to get previous tracked folders: database is locked",
      "Failed to get folder contents: database is locked",
      "Failed to find folders with file hash: database is locked",
    ]);
    expect(sql((bridge.calls[3].args as { query: string }).query)).toBe(
      "SELECT * FROM file_metadata WHERE file_type = 'folder' AND shadow_repo_path IS NOT NULL ORDER BY created_at DESC",
    );
  });

  it("groups hash matches by folder in first-seen order, leaving out folders without a row", async () => {
    const host = await ready();
    const content = (id: string, folder: string, hash: string) => ({ id, folder_metadata_id: folder, relative_path: id, file_hash: hash });
    host.select = (query, values) => {
      if (query.startsWith("SELECT * FROM file_contents WHERE file_hash")) {
        return [content("1", "B", "h"), content("2", "A", "h"), content("3", "B", "h"), content("4", "gone", "h")];
      }
      if (query.startsWith("SELECT * FROM file_metadata WHERE id")) return values[0] === "gone" ? [] : [{ id: values[0] }];
      return [];
    };
    const matches = await storage.findFoldersWithFileHash("h");
    expect(matches.map((m) => [m.folderMetadata.id, m.matchingFiles.map((f) => f.id)])).toEqual([
      ["B", ["1", "3"]],
      ["A", ["2"]],
    ]);
  });

  it("folder similarity: shared distinct hashes over the larger set, 0 for an empty side", async () => {
    const host = await ready();
    const contents: Record<string, string[]> = { a: ["h1", "h2", "h3", "h3"], b: ["h1", "h2"], empty: [] };
    host.select = (_q, values) => contents[String(values[0])].map((file_hash) => ({ file_hash }));
    expect(await storage.calculateFolderSimilarity("a", "b")).toBeCloseTo(200 / 3, 10);
    expect(await storage.calculateFolderSimilarity("a", "empty")).toBe(0);
    expect(await storage.calculateFolderSimilarity("empty", "b")).toBe(0);
  });
});
