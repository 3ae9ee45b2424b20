// The storage services against the real host program: real SQLite, real
// folders, real rsync.
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { headlessAvailable, headlessProgram, startHeadlessBridge, type HeadlessBridge } from "../bridge/testing/headless";
import { Database } from "../bridge/sql";
import type { StorageService } from "./StorageService";
import { beforeCommand, captureConsole, freshServices, startedStorageOnHost, tree } from "./testkit";

// A fixed zone one hour ahead of UTC, without daylight saving.
process.env.TZ = "Etc/GMT-1";

const available = headlessAvailable();
if (!available) console.warn(`storage headless tests skipped: ${headlessProgram()} is not built (set HALVORN_HEADLESS)`);

type Row = Record<string, unknown>;
const TIME_TEXT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const SQLITE_TIME = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

let out: ReturnType<typeof captureConsole>;
beforeEach(() => {
  out = captureConsole();
});
afterEach(() => {
  out.restore();
  vi.useRealTimers();
});

describe.skipIf(!available)("storage start on the real host", () => {
  let host: HeadlessBridge;
  let storage: StorageService;
  beforeAll(async () => {
    host = await startHeadlessBridge();
  });
  afterAll(async () => {
    await host?.stop();
  });

  const select = (query: string, values: unknown[] = []) => storage.getDatabase()!.select<Row[]>(query, values);

  async function schema() {
    const tables = await select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    const result: Record<string, { columns: string[]; foreignKeys: string[] }> = {};
    for (const { name } of tables) {
      const columns = await select("SELECT * FROM pragma_table_info(?) ORDER BY cid", [name]);
      const keys = await select("SELECT * FROM pragma_foreign_key_list(?)", [name]);
      result[String(name)] = {
        columns: columns.map(
          (c) =>
            `${c.name} ${c.type}${c.pk ? " PRIMARY KEY" : ""}${c.notnull ? " NOT NULL" : ""}` +
            `${c.dflt_value !== null ? ` DEFAULT ${c.dflt_value}` : ""}`,
        ),
        foreignKeys: keys.map((k) => `${k.from} -> ${k.table}(${k.to}) ON DELETE ${k.on_delete}`),
      };
    }
    const indexes = await select(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name",
    );
    const indexList: string[] = [];
    for (const index of indexes) {
      const cols = await select("SELECT name FROM pragma_index_info(?) ORDER BY seqno", [index.name]);
      const unique = await select("SELECT \"unique\" AS u FROM pragma_index_list(?) WHERE name = ?", [index.tbl_name, index.name]);
      indexList.push(`${index.name} ON ${index.tbl_name}(${cols.map((c) => c.name).join(", ")})${unique[0].u ? " UNIQUE" : ""}`);
    }
    return { tables: result, indexes: indexList };
  }

  const CASCADE = ["project_id -> timeline_projects(id) ON DELETE CASCADE"];
  const EXPECTED = {
    tables: {
      file_contents: {
        columns: [
          "id TEXT PRIMARY KEY",
          "folder_metadata_id TEXT NOT NULL",
          "relative_path TEXT NOT NULL",
          "file_hash TEXT NOT NULL",
          "file_size INTEGER",
          "modified_at TIMESTAMP",
          "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
          "change_type TEXT",
          "backup_file_path TEXT",
        ],
        foreignKeys: ["folder_metadata_id -> file_metadata(id) ON DELETE NO ACTION"],
      },
      file_metadata: {
        columns: [
          "id TEXT PRIMARY KEY",
          "session_id TEXT NOT NULL",
          "file_path TEXT NOT NULL",
          "file_name TEXT NOT NULL",
          "file_hash TEXT",
          "file_size INTEGER",
          "file_type TEXT",
          "modified_at TIMESTAMP",
          "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
          "shadow_repo_path TEXT",
          "git_commit_hash TEXT",
          "parent_metadata_id TEXT",
          "backup_name TEXT",
          "is_full_backup INTEGER DEFAULT 0",
        ],
        foreignKeys: [],
      },
      sessions: {
        columns: [
          "id TEXT PRIMARY KEY",
          "title TEXT NOT NULL",
          "start_time TEXT NOT NULL",
          "end_time TEXT NOT NULL",
          "labels TEXT",
          "notes TEXT",
          "column_index INTEGER DEFAULT 0",
          "created_at TEXT",
          "updated_at TEXT",
        ],
        foreignKeys: [],
      },
      storage_config: {
        columns: [
          "id INTEGER PRIMARY KEY",
          "storage_path TEXT NOT NULL",
          "total_size_bytes INTEGER DEFAULT 0",
          "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
        ],
        foreignKeys: [],
      },
      timeline_chat_history: {
        columns: [
          "id TEXT PRIMARY KEY",
          "project_id TEXT NOT NULL",
          "role TEXT NOT NULL",
          "content TEXT NOT NULL",
          "tool_calls TEXT",
          "created_at TEXT DEFAULT CURRENT_TIMESTAMP",
        ],
        foreignKeys: CASCADE,
      },
      timeline_chat_summaries: {
        columns: [
          "id TEXT PRIMARY KEY",
          "project_id TEXT NOT NULL",
          "summary TEXT NOT NULL",
          "message_count INTEGER DEFAULT 0",
          "created_at TEXT DEFAULT CURRENT_TIMESTAMP",
        ],
        foreignKeys: CASCADE,
      },
      timeline_milestones: {
        columns: [
          "id TEXT PRIMARY KEY",
          "project_id TEXT NOT NULL",
          "title TEXT NOT NULL",
          "description TEXT",
          "date TEXT NOT NULL",
          "status TEXT DEFAULT 'pending'",
          "agent_task TEXT",
          "agent_delivery TEXT",
          "agent_todo TEXT",
          "position INTEGER DEFAULT 0",
          "created_at TEXT DEFAULT CURRENT_TIMESTAMP",
          "updated_at TEXT DEFAULT CURRENT_TIMESTAMP",
        ],
        foreignKeys: CASCADE,
      },
      timeline_projects: {
        columns: [
          "id TEXT PRIMARY KEY",
          "name TEXT NOT NULL",
          "description TEXT",
          "color TEXT DEFAULT '#3B82F6'",
          "created_at TEXT DEFAULT CURRENT_TIMESTAMP",
          "updated_at TEXT DEFAULT CURRENT_TIMESTAMP",
        ],
        foreignKeys: [],
      },
    },
    indexes: [
      "idx_chat_history_project ON timeline_chat_history(project_id)",
      "idx_file_contents_folder ON file_contents(folder_metadata_id)",
      "idx_file_contents_hash ON file_contents(file_hash)",
      "idx_file_contents_path ON file_contents(relative_path)",
      "idx_file_hash ON file_metadata(file_hash)",
      "idx_file_path ON file_metadata(file_path)",
      "idx_milestones_project ON timeline_milestones(project_id)",
      "idx_session_id ON file_metadata(session_id)",
      "idx_sessions_time ON sessions(start_time, end_time)",
    ],
  };

  it("a first and a later start build the same schema; the config row keeps its first path and time", async () => {
    // A sessions table from an older schema, without column_index, with one row.
    const old = await Database.load("sqlite:metadata.db");
    await old.execute(
      "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL, labels TEXT, notes TEXT, created_at TEXT, updated_at TEXT)",
    );
    await old.execute("INSERT INTO sessions (id, title, start_time, end_time) VALUES ('old', 'Old', 'a', 'b')");

    ({ storage } = await freshServices());
    await storage.initialize();
    expect(out.texts().filter((t) => t.startsWith("  ✓ Created: "))).toHaveLength(5);
    expect(out.texts()).toContain("  ✓ Added column_index to sessions table");
    expect(out.texts().filter((t) => t.startsWith("  ✓ Column added: "))).toEqual([
      "  ✓ Column added: backup_name",
      "  ✓ Column added: is_full_backup",
      "  ✓ Column added: change_type",
      "  ✓ Column added: backup_file_path",
    ]);
    expect(out.texts()).toContain(
      "  ℹ️  Column parent_metadata_id already exists or error: error returned from database: (code: 1) duplicate column name: parent_metadata_id",
    );
    expect(await select("SELECT id, column_index FROM sessions")).toEqual([{ id: "old", column_index: 0 }]);
    for (const folder of ["storage", "storage/files", "storage/diffs", "git-repos", "backups"]) {
      expect(statSync(join(host.dirs.appData, folder)).isDirectory(), folder).toBe(true);
    }

    const first = await storage.getStorageConfig();
    expect(first).toMatchObject({ id: 1, storage_path: host.dirs.appData, total_size_bytes: 0 });
    expect(first!.created_at).toMatch(SQLITE_TIME);
    expect(Math.abs(Date.parse(`${first!.created_at.replace(" ", "T")}Z`) - Date.now())).toBeLessThan(60_000);
    await storage.updateStorageSize(2048);
    expect((await storage.getStorageConfig())!.total_size_bytes).toBe(2048);
    const afterFirst = await schema();

    // A later page load: a new service on the same host after a close.
    await storage.close();
    ({ storage } = await freshServices());
    out.clear();
    await storage.initialize();
    expect(out.texts().filter((t) => t.startsWith("  ✓ Exists: "))).toHaveLength(5);
    expect(out.texts().filter((t) => t.includes("already exists"))).toHaveLength(6);
    expect(out.texts()).toContain("     Size: 2048 bytes");
    expect(await storage.getStorageConfig()).toEqual({ ...first, total_size_bytes: 2048 });

    // The old sessions table got column_index last; everything else is as declared.
    const later = await schema();
    expect(later).toEqual(afterFirst);
    expect(later.tables.sessions.columns.at(-1)).toBe("column_index INTEGER DEFAULT 0");
    const declared = { ...EXPECTED.tables, sessions: { ...EXPECTED.tables.sessions } };
    declared.sessions.columns = declared.sessions.columns.filter((c) => !c.startsWith("column_index")).concat("column_index INTEGER DEFAULT 0");
    expect(later).toEqual({ tables: declared, indexes: EXPECTED.indexes });
  });

  it("a fresh database has exactly the declared schema", async () => {
    await storage.close();
    rmSync(join(host.dirs.appConfig, "metadata.db"), { force: true });
    rmSync(join(host.dirs.appConfig, "metadata.db-wal"), { force: true });
    rmSync(join(host.dirs.appConfig, "metadata.db-shm"), { force: true });
    ({ storage } = await freshServices());
    await storage.initialize();
    expect(await schema()).toEqual(EXPECTED);
    const config = await storage.getStorageConfig();
    expect(config).toMatchObject({ id: 1, storage_path: host.dirs.appData, total_size_bytes: 0 });
  });
});

describe.skipIf(!available)("records on the real host", () => {
  const ctx = startedStorageOnHost();
  const select = (query: string, values: unknown[] = []) => ctx.storage.getDatabase()!.select<Row[]>(query, values);

  it("a session round trips; a later save keeps its creation time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-12T10:00:00.000Z"));
    const input = {
      id: "2025-03-10-0930-2400-Review",
      title: "Review",
      date: "2025-03-10",
      startHour: 9,
      startMinute: 30,
      endHour: 24,
      endMinute: 0,
      labels: ["Work", "Ünïcode ✓"],
      notes: "",
    };
    await ctx.storage.saveSessions([input]);
    vi.setSystemTime(new Date("2025-03-12T11:30:00.000Z"));
    await ctx.storage.saveSession({ ...input, notes: "second", column: 1 });

    const rows = await ctx.storage.loadSessions();
    expect(rows).toEqual([
      {
        id: input.id,
        title: "Review",
        start_time: "2025-03-10T08:30:00.000Z",
        end_time: "2025-03-10T23:00:00.000Z",
        labels: ["Work", "Ünïcode ✓"],
        notes: "second",
        column_index: 1,
        created_at: "2025-03-12T10:00:00.000Z",
        updated_at: "2025-03-12T11:30:00.000Z",
      },
    ]);
    expect(rows[0].created_at).toMatch(TIME_TEXT);

    await ctx.storage.saveSession({ ...input, id: "empty", labels: [] });
    expect(await select("SELECT labels, notes, column_index FROM sessions WHERE id = 'empty'")).toEqual([
      { labels: "[]", notes: null, column_index: 0 },
    ]);
    expect((await ctx.storage.getSession("empty"))!.labels).toEqual([]);
    await ctx.storage.deleteSession("empty");
    expect(await ctx.storage.getSession("empty")).toBeNull();
  });

  it("projects and milestones: defaults, positions, ordering, and deletion across all four tables", async () => {
    const project = await ctx.storage.createTimelineProject("Thesis");
    expect(await ctx.storage.getTimelineProject(project.id)).toEqual({
      ...project,
      description: null,
      color: "#3B82F6",
    });

    const m0 = await ctx.storage.createTimelineMilestone(project.id, "Outline", "2025-04-10");
    const m1 = await ctx.storage.createTimelineMilestone(project.id, "Draft", "2025-04-10", { status: "" });
    const m2 = await ctx.storage.createTimelineMilestone(project.id, "Early", "2025-04-01");
    expect([m0.position, m1.position, m2.position]).toEqual([0, 1, 2]);
    await ctx.storage.deleteTimelineMilestone(m1.id);
    const m3 = await ctx.storage.createTimelineMilestone(project.id, "Late", "2025-04-10");
    expect(m3.position).toBe(3);
    const z = await ctx.storage.createTimelineMilestone(project.id, "Zero", "2025-04-10", { position: 0, description: "first" });
    expect(z.position).toBe(0);

    const listed = await ctx.storage.getTimelineMilestones(project.id);
    expect(listed.map((m) => [m.title, m.date, m.position])).toEqual([
      ["Early", "2025-04-01", 2],
      expect.arrayContaining(["2025-04-10", 0]),
      expect.arrayContaining(["2025-04-10", 0]),
      ["Late", "2025-04-10", 3],
    ]);
    expect(listed.every((m) => m.status === "pending")).toBe(true);
    await ctx.storage.updateTimelineMilestone(m0.id, { status: "waiting on review" });
    expect((await ctx.storage.getTimelineMilestones(project.id)).find((m) => m.id === m0.id)!.status).toBe("waiting on review");

    // Distinct times: messages of one millisecond have no fixed order.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-12T10:00:00.000Z"));
    await ctx.storage.addTimelineChatMessage(project.id, "user", "Plan my thesis");
    vi.setSystemTime(new Date("2025-03-12T10:00:01.000Z"));
    const reply = await ctx.storage.addTimelineChatMessage(project.id, "assistant", "Added", {
      toolCalls: [{ id: "c1", function: { name: "add_milestone", arguments: '{"title":"Draft"}' } }],
      toolResults: [{ ok: true }],
    });
    expect((await select("SELECT tool_calls FROM timeline_chat_history WHERE id = ?", [reply.id]))[0].tool_calls).toBe(
      '{"toolCalls":[{"id":"c1","function":{"name":"add_milestone","arguments":"{\\"title\\":\\"Draft\\"}"}}],"toolResults":[{"ok":true}]}',
    );
    expect((await ctx.storage.getTimelineChatHistory(project.id, 1)).map((m) => m.content)).toEqual(["Added"]);
    await ctx.storage.addTimelineChatSummary(project.id, "So far", 2);

    const other = await ctx.storage.createTimelineProject("Other", "kept", "#10B981");
    await ctx.storage.createTimelineMilestone(other.id, "Stays", "2025-05-01");

    const count = async (table: string) =>
      (await select(`SELECT COUNT(*) AS n FROM ${table} WHERE project_id = ?`, [project.id]))[0].n;
    expect(await count("timeline_milestones")).toBe(4);
    await ctx.storage.deleteTimelineProject(project.id);
    for (const table of ["timeline_milestones", "timeline_chat_history", "timeline_chat_summaries"]) {
      expect(await count(table), table).toBe(0);
    }
    expect(await ctx.storage.getTimelineProject(project.id)).toBeNull();
    expect((await ctx.storage.getTimelineProjects()).map((p) => p.name)).toEqual(["Other"]);
    expect(await ctx.storage.getTimelineMilestones(other.id)).toHaveLength(1);

    await expect(ctx.storage.createTimelineMilestone("no-such-project", "x", "2025-01-01")).rejects.toMatch(/FOREIGN KEY constraint failed/);
  });
});

describe.skipIf(!available)("tracked files on the real host", () => {
  const ctx = startedStorageOnHost();
  const select = (query: string, values: unknown[] = []) => ctx.storage.getDatabase()!.select<Row[]>(query, values);
  const backups = () => join(ctx.host.dirs.appData, "backups");

  it("copies a file into its backup folder and records the row", async () => {
    const docs = join(ctx.host.dirs.home, "Documents");
    mkdirSync(docs, { recursive: true });
    const path = join(docs, "report.txt");
    writeFileSync(path, "quarterly numbers\n");

    const row = await ctx.storage.trackFile("session-1", path);
    expect(row.backup_name).toMatch(/^report\.txt_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/);
    expect(readFileSync(join(backups(), row.backup_name!, "report.txt"), "utf8")).toBe("quarterly numbers\n");
    expect(tree(join(backups(), row.backup_name!))).toEqual(["report.txt"]);

    const [stored] = await select("SELECT * FROM file_metadata WHERE id = ?", [row.id]);
    expect(Object.keys(stored)).toEqual([
      "id", "session_id", "file_path", "file_name", "file_hash", "file_size", "file_type", "modified_at",
      "created_at", "shadow_repo_path", "git_commit_hash", "parent_metadata_id", "backup_name", "is_full_backup",
    ]);
    expect(stored).toEqual({
      ...row,
      modified_at: new Date(Math.floor(statSync(path).mtimeMs)).toISOString(),
      created_at: expect.stringMatching(SQLITE_TIME),
    });
    expect(stored).toMatchObject({ file_name: "report.txt", file_size: 18, file_type: "file", file_hash: null, is_full_backup: 1 });
    expect(row.created_at).toMatch(TIME_TEXT);
  });

  it("copies a folder's contents without its .git folders, at any depth", async () => {
    const project = join(ctx.host.dirs.home, "project");
    for (const [file, text] of [
      [".git/config", "[core]"],
      ["src/.git/HEAD", "ref"],
      ["src/main.ts", "export {}"],
      ["README.md", "# p"],
      ["docs/.gitignore", "dist"],
    ]) {
      mkdirSync(join(project, file, ".."), { recursive: true });
      writeFileSync(join(project, file), text);
    }
    mkdirSync(join(project, "empty"));

    const row = await ctx.storage.trackFile("session-1", project);
    expect(row).toMatchObject({ file_type: "folder", file_name: "project", is_full_backup: 1 });
    expect(tree(join(backups(), row.backup_name!))).toEqual([
      "README.md",
      "docs/",
      "docs/.gitignore",
      "empty/",
      "src/",
      "src/main.ts",
    ]);
  });

  it("a copy that fails still records the row without a backup; a stat that fails records nothing", async () => {
    const path = join(ctx.host.dirs.home, "notes.txt");
    const stored = async (id: string) => select("SELECT backup_name, is_full_backup FROM file_metadata WHERE id = ?", [id]);
    // The item goes after its status was read: rsync finds nothing to copy.
    writeFileSync(path, "n");
    const restore = beforeCommand("plugin:shell|execute", () => rmSync(path, { force: true }));
    try {
      const row = await ctx.storage.trackFile("session-2", path);
      expect(row).toMatchObject({ backup_name: null, is_full_backup: 0 });
      expect(await stored(row.id)).toEqual([{ backup_name: null, is_full_backup: 0 }]);
      expect(out.of("error").some((t) => t.startsWith("  ❌ Copy failed with code "))).toBe(true);
    } finally {
      restore();
    }
    // No backup folder can be made under "backups" while it is a file.
    writeFileSync(path, "n");
    const saved = join(ctx.host.dirs.appData, "backups.saved");
    rmSync(saved, { recursive: true, force: true });
    const { renameSync } = await import("node:fs");
    renameSync(backups(), saved);
    writeFileSync(backups(), "not a folder");
    try {
      const row = await ctx.storage.trackFile("session-2", path);
      expect(await stored(row.id)).toEqual([{ backup_name: null, is_full_backup: 0 }]);
      expect(out.of("warn").some((t) => t.startsWith("  ⚠️  Failed to create backup: failed to create directory at path: "))).toBe(true);
    } finally {
      rmSync(backups());
      renameSync(saved, backups());
    }

    const before = tree(backups());
    const rows = (await select("SELECT COUNT(*) AS n FROM file_metadata"))[0].n;
    const missing = join(ctx.host.dirs.home, "gone.txt");
    await expect(ctx.storage.trackFile("session-2", missing)).rejects.toMatch(/^failed to get metadata of path: /);
    expect((await select("SELECT COUNT(*) AS n FROM file_metadata"))[0].n).toBe(rows);
    expect(tree(backups())).toEqual(before);
  });

  it("a copy ended by a signal is taken back; at a stop the tracking under way writes no row either", async () => {
    const { finishPendingWork } = await import("../bridge/stop");
    /** Ends the copy programs on these folders, as the host does at a stop; how many it found. */
    const endCopies = () => {
      let ended = 0;
      for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
          const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
          if (args[0].endsWith("rsync") && args.some((a) => a.startsWith(backups()))) {
            process.kill(Number(pid), "SIGTERM");
            ended++;
          }
        } catch {
          // gone meanwhile
        }
      }
      return ended;
    };
    const copies = () => readdirSync(backups()).sort();
    for (const [atStop, session] of [[false, "session-5"], [true, "session-6"]] as const) {
      const big = join(ctx.host.dirs.home, `big-${session}`);
      mkdirSync(big);
      for (let i = 0; i < 20_000; i++) writeFileSync(join(big, `f${i}`), "x");
      const before = copies();
      const tracking = ctx.storage.trackFile(session, big);
      tracking.catch(() => {});
      await vi.waitFor(() => expect(endCopies()).toBeGreaterThan(0), { timeout: 20_000, interval: 5 });
      if (atStop) {
        await finishPendingWork();
        await expect(tracking).rejects.toThrow(`the program is ending: big-${session} is not tracked`);
        expect(await select("SELECT id FROM file_metadata WHERE session_id = ?", [session])).toEqual([]);
      } else {
        expect(await tracking).toMatchObject({ backup_name: null, is_full_backup: 0 });
      }
      expect(copies()).toEqual(before);
    }
  }, 60_000);

  it("a name too long for a folder name with the date still gets its copy, under a shortened backup name", async () => {
    for (const [name, kept] of [
      [`${"n".repeat(240)}.txt`, "n".repeat(235)],
      [`${"ü".repeat(120)}.txt`, "ü".repeat(117)],
    ]) {
      const path = join(ctx.host.dirs.home, name);
      writeFileSync(path, "long");
      const row = await ctx.storage.trackFile("session-4", path);
      expect(row).toMatchObject({ file_name: name, is_full_backup: 1 });
      expect(row.backup_name).toMatch(new RegExp(`^${kept}_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}$`));
      expect(tree(join(backups(), row.backup_name!))).toEqual([name]);
    }
  });

  it("a backslash is part of a file's name here, in the row and in the backup", async () => {
    const path = join(ctx.host.dirs.home, "a\\b.txt");
    writeFileSync(path, "one file");
    const row = await ctx.storage.trackFile("session-4", path);
    expect(row.backup_name).toMatch(/^a\\b\.txt_\d{4}-/);
    expect(await select("SELECT file_name, backup_name FROM file_metadata WHERE id = ?", [row.id])).toEqual([
      { file_name: "a\\b.txt", backup_name: row.backup_name },
    ]);
    expect(tree(join(backups(), row.backup_name!))).toEqual(["a\\b.txt"]);
  });

  it("a drive prefix is part of a file's name here: its copy is made, and removed once no row names it", async () => {
    const path = join(ctx.host.dirs.home, "c:notes.txt");
    writeFileSync(path, "notes");
    const row = await ctx.storage.trackFile("session-4", path);
    expect(row.backup_name).toMatch(/^c:notes\.txt_\d{4}-/);
    expect(tree(join(backups(), row.backup_name!))).toEqual(["c:notes.txt"]);
    await ctx.storage.removeUnusedBackup(row.backup_name!);
    expect(existsSync(join(backups(), row.backup_name!))).toBe(true);
    await ctx.storage.deleteFileMetadata(row.id);
    await ctx.storage.removeUnusedBackup(row.backup_name!);
    expect(existsSync(join(backups(), row.backup_name!))).toBe(false);
  });

  it("a picked link is copied by what it names; links inside a linked folder stay links", async () => {
    const dir = join(ctx.host.dirs.home, "links");
    mkdirSync(join(dir, "folder", "sub"), { recursive: true });
    const real = join(dir, "real.txt");
    writeFileSync(real, "the content");
    symlinkSync(real, join(dir, "absolute.txt"));
    symlinkSync("real.txt", join(dir, "relative.txt"));
    for (const link of ["absolute.txt", "relative.txt"]) {
      const row = await ctx.storage.trackFile("session-5", join(dir, link));
      expect(row).toMatchObject({ file_name: link, file_type: "file", file_size: 11, is_full_backup: 1 });
      const copy = join(backups(), row.backup_name!, link);
      expect(lstatSync(copy).isFile(), link).toBe(true);
      expect(readFileSync(copy, "utf8")).toBe("the content");
    }

    const folder = join(dir, "folder");
    writeFileSync(join(folder, "sub", "notes.txt"), "inside");
    symlinkSync("sub/notes.txt", join(folder, "inner"));
    symlinkSync(real, join(folder, "outer"));
    symlinkSync(folder, join(dir, "folder-link"));
    for (const picked of ["folder", "folder-link"]) {
      const row = await ctx.storage.trackFile("session-5", join(dir, picked));
      expect(row).toMatchObject({ file_name: picked, file_type: "folder", file_size: 0, is_full_backup: 1 });
      const copy = join(backups(), row.backup_name!);
      expect(tree(copy)).toEqual(["inner", "outer", "sub/", "sub/notes.txt"]);
      expect([readlinkSync(join(copy, "inner")), readlinkSync(join(copy, "outer"))], picked).toEqual(["sub/notes.txt", real]);
    }
  });

  it("deleting a session's files removes contents rows before their folder row", async () => {
    const folder = join(ctx.host.dirs.home, "linked");
    mkdirSync(folder, { recursive: true });
    const row = await ctx.storage.trackFile("session-3", folder, undefined, undefined, true);
    const file = await ctx.storage.trackFile("session-3", join(ctx.host.dirs.home, "notes.txt"), undefined, undefined, true);
    const db = ctx.storage.getDatabase()!;
    for (const [id, hash] of [["c1", "h1"], ["c2", "h2"]]) {
      await db.execute(
        "INSERT INTO file_contents (id, folder_metadata_id, relative_path, file_hash, file_size) VALUES (?, ?, ?, ?, ?)",
        [id, row.id, `${id}.txt`, hash, 1],
      );
    }
    expect((await ctx.storage.getFolderContents(row.id)).map((c) => c.relative_path)).toEqual(["c1.txt", "c2.txt"]);
    // The key is enforced: the folder row cannot go first.
    await expect(db.execute("DELETE FROM file_metadata WHERE id = ?", [row.id])).rejects.toMatch(/FOREIGN KEY constraint failed/);

    await ctx.storage.deleteSessionFiles("session-3");
    expect(out.texts()).toContain("  ✓ Deleted 2 file(s) for session");
    expect(await ctx.storage.getSessionFiles("session-3")).toEqual([]);
    expect(await ctx.storage.getFolderContents(row.id)).toEqual([]);
    expect(file.file_type).toBe("file");
  });
});

describe.skipIf(!available)("snapshot backups on the real host", () => {
  const ctx = startedStorageOnHost();
  const backups = () => join(ctx.host.dirs.appData, "backups");

  it("builds two snapshots and rebuilds the second from its copies and its parent's", async () => {
    const work = join(ctx.host.dirs.home, "work");
    mkdirSync(join(work, "sub"), { recursive: true });
    writeFileSync(join(work, "a.txt"), "alpha");
    writeFileSync(join(work, "sub", "b.txt"), "beta");
    writeFileSync(join(work, "c.txt"), "gamma");

    const snap1 = await ctx.backup.createBackupDirectory("snap-1");
    const v1 = [
      { relative_path: "a.txt", file_hash: "aaaa1111", file_size: 5 },
      { relative_path: "sub/b.txt", file_hash: "bbbb2222", file_size: 4 },
      { relative_path: "c.txt", file_hash: "cccc3333", file_size: 5 },
    ];
    for (const f of v1) await ctx.backup.copyFileToBackup(join(work, f.relative_path), f.file_hash, snap1);
    const changes1 = ctx.backup.detectChanges(v1, []);
    await ctx.backup.createManifest(snap1, {
      file_count: changes1.length,
      files: changes1.map((c) => ({ ...c, source: "current" })),
    });

    // The same hash is written once: a later copy under it keeps the first content.
    writeFileSync(join(work, "a.txt"), "changed, same hash claimed");
    await ctx.backup.copyFileToBackup(join(work, "a.txt"), "aaaa1111", snap1);
    expect(readFileSync(join(snap1, "files", "aaaa1111"), "utf8")).toBe("alpha");

    writeFileSync(join(work, "sub", "b.txt"), "beta v2");
    const snap2 = await ctx.backup.createBackupDirectory("snap-2");
    const v2 = [
      { relative_path: "a.txt", file_hash: "aaaa1111", file_size: 5 },
      { relative_path: "sub/b.txt", file_hash: "bbbb4444", file_size: 7 },
    ];
    const changes2 = ctx.backup.detectChanges(v2, v1);
    expect(changes2).toEqual([
      { relative_path: "a.txt", file_hash: "aaaa1111", file_size: 5, change_type: "unchanged" },
      { relative_path: "sub/b.txt", file_hash: "bbbb4444", file_size: 7, change_type: "modified" },
      { relative_path: "c.txt", file_hash: "cccc3333", file_size: 5, change_type: "deleted" },
    ]);
    await ctx.backup.copyFileToBackup(join(work, "sub", "b.txt"), "bbbb4444", snap2);
    const manifest2 = {
      file_count: 2,
      parent_backup: "snap-1",
      files: changes2.map((c) => ({ ...c, source: c.change_type === "modified" ? "current" : "parent" })),
    };
    await ctx.backup.createManifest(snap2, manifest2);
    const written = readFileSync(join(snap2, "manifest.json"), "utf8");
    expect(written).toBe(JSON.stringify(manifest2, null, 2));
    expect(written.startsWith('{\n  "file_count": 2,\n  "parent_backup": "snap-1",\n  "files": [\n    {\n      "relative_path"')).toBe(true);
    expect(written.endsWith("}")).toBe(true);
    expect(await ctx.backup.readManifest(snap2)).toEqual(manifest2);
    expect(ctx.backup.getBackupStats(changes2)).toEqual({ added: 0, modified: 1, unchanged: 1, deleted: 1, totalSize: 17 });

    const target = await ctx.backup.reconstructBackup("snap-2");
    expect(target).toBe(join(backups(), "snap-2", "RECONSTRUCTED"));
    expect(tree(target)).toEqual(["a.txt", "sub/", "sub/b.txt"]);
    expect(readFileSync(join(target, "a.txt"), "utf8")).toBe("alpha");
    expect(readFileSync(join(target, "sub", "b.txt"), "utf8")).toBe("beta v2");
    expect(out.texts()).toContain("  ✅ Reconstructed 2 files (1 skipped)");

    out.clear();
    expect(await ctx.backup.reconstructBackup("snap-2")).toBe(target);
    expect(out.texts()).toContain(`  ✓ Already reconstructed at: ${target}`);
  });

  it("reports a missing source instead of a copied path", async () => {
    const dir = await ctx.backup.createBackupDirectory("snap-3");
    await expect(ctx.backup.copyFileToBackup(join(ctx.host.dirs.home, "nope.txt"), "dddd5555", dir)).rejects.toThrow(/Source file does not exist/);
    expect(tree(join(dir, "files"))).toEqual([]);
  });

  it("a tampered manifest writes nothing outside its tree", async () => {
    const dir = await ctx.backup.createBackupDirectory("snap-4");
    writeFileSync(join(dir, "files", "eeee6666"), "payload");
    const outside = join(ctx.host.dirs.home, "escaped.txt");
    const manifest = {
      file_count: 4,
      files: [
        { relative_path: outside, file_hash: "eeee6666", change_type: "added", source: "current" },
        { relative_path: `../../../../home/escaped.txt`, file_hash: "eeee6666", change_type: "added", source: "current" },
        { relative_path: "ok.txt", file_hash: `../../../../home/.bashrc`, change_type: "added", source: "current" },
        { relative_path: "kept.txt", file_hash: "eeee6666", change_type: "added", source: "current" },
      ],
    };
    await ctx.backup.createManifest(dir, manifest);
    const target = await ctx.backup.reconstructBackup("snap-4");
    expect(tree(target)).toEqual(["kept.txt"]);
    expect(tree(ctx.host.dirs.home).filter((p) => p.includes("escaped"))).toEqual([]);
    expect(out.of("warn").filter((t) => t.includes("Unsafe manifest entry skipped"))).toHaveLength(3);

    await ctx.backup.createManifest(dir, { ...manifest, parent_backup: "../../../../home" });
    rmSync(join(dir, "RECONSTRUCTED.complete"));
    await expect(ctx.backup.reconstructBackup("snap-4")).rejects.toThrow(/Invalid parent backup name/);
  });
});
