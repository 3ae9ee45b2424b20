// The calendar against the real host program: the mirror rows in SQLite,
// linked items with their backup copies, and deleting a session.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { headlessAvailable, startHeadlessBridge, type HeadlessBridge } from "../bridge/testing/headless";
import CalendarApp from "../CalendarApp";
import { StorageService } from "../storage/StorageService";
import { captureConsole, tree } from "../storage/testkit";
import { SessionMirror } from "./mirror";
import { sessionDbId } from "./sessionId";
import { sessionInputs } from "./storedState";
import { drag, mondayMorning, storedSlots, written } from "./testkit";
import type { SessionSlot } from "./types";
import { DATABASE_BEHIND_TEXT, STORAGE_FULL_TEXT } from "./unsavedNotice";
import { sessionMirror } from "./useCalendarState";

// Two hours ahead of UTC at the end of March (summer time began on the 30th).
process.env.TZ = "Europe/Berlin";
vi.setConfig({ testTimeout: 90_000, hookTimeout: 60_000 });

type Row = Record<string, unknown>;
let host: HeadlessBridge;
const storage = StorageService.getInstance();
const select = (query: string, values: unknown[] = []) => storage.getDatabase()!.select<Row[]>(query, values);
const morning = mondayMorning();

beforeAll(async () => {
  if (!headlessAvailable()) return;
  host = await startHeadlessBridge();
  const quiet = captureConsole();
  await storage.initialize();
  quiet.restore();
});
afterAll(async () => {
  await host?.stop();
});
function click(day: number, hour: number, col: number, q: number) {
  drag([[day, hour, col, q]]);
}
const settle = () => act(async () => sessionMirror().settled());
const backups = () => (existsSync(join(host.dirs.appData, "backups")) ? readdirSync(join(host.dirs.appData, "backups")).sort() : []);

/** A folder in the home folder holding one small file. */
function folderInHome(name: string) {
  const folder = join(host.dirs.home, name);
  mkdirSync(folder);
  writeFileSync(join(folder, "a.txt"), "a\n");
  return folder;
}

const isFolderCopy = (args: string[]) => args.includes("--exclude");

/** Holds back the calls it is given until the test lets each one go, or answers it with `failure`. */
function holdCalls(holds: (cmd: string, args: unknown) => boolean, failure?: unknown) {
  const internals = (globalThis as { __CAIRN_INTERNALS__: CairnInternals }).__CAIRN_INTERNALS__;
  const real = internals.invoke.bind(internals);
  const held: Array<(failed: boolean) => void> = [];
  internals.invoke = (cmd, args, options) => {
    if (!holds(cmd, args)) return real(cmd, args, options);
    return new Promise((done) => held.push((failed) => done(failed ? failure : real(cmd, args, options))));
  };
  return {
    held,
    /** Lets the oldest held call run, or end as one that failed. */
    release: (failed = false) => act(async () => held.shift()!(failed)),
    restore: () => {
      internals.invoke = real;
    },
  };
}

/** Holds back the copies (by default the folder copies: rsync with its exclude) until the test lets each one go. */
function holdFolderCopies(holds = isFolderCopy) {
  const failure = { code: 23, signal: null, stdout: "", stderr: "rsync error: some files could not be transferred" };
  return holdCalls((cmd, args) => cmd === "plugin:shell|execute" && holds((args as { args: string[] }).args), failure);
}

/** Links the file with "Add Files" and waits until the editor lists it. */
async function addFile(path: string) {
  await host.queuePick([path]);
  fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
  await waitFor(() => expect(screen.getByText(basename(path))).toBeTruthy(), { timeout: 30_000 });
}

async function saveNew(title: string, day: number, from: [number, number], to: [number, number]) {
  drag([[day, from[0], 0, from[1]], [day, to[0], 0, to[1]]]);
  fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: title } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await settle();
}

describe.skipIf(!headlessAvailable())("the calendar on the real host", () => {
  it("mirrors each session as one row with its derived id and UTC times", async () => {
    render(<CalendarApp />);
    await saveNew("Focus", 1, [9, 0], [10, 2]);
    const slots = await storedSlots();
    expect(slots).toHaveLength(2);
    const rows = await select("SELECT * FROM sessions WHERE id = ?", [sessionDbId(slots[0])]);
    expect(rows).toEqual([
      expect.objectContaining({
        id: "" + sessionDbId(slots[0]),
        title: "Focus",
        start_time: "2025-03-31T07:00:00.000Z",
        end_time: "2025-03-31T08:45:00.000Z",
        labels: "[]",
        notes: null,
        column_index: 0,
      }),
    ]);
    expect(morning.out.texts()).toContain("💾 Saved 2 sessions to database");
  });

  it("links a folder and a file with their rows and backup copies; Delete removes the rows and keeps the copies", async () => {
    const project = join(host.dirs.home, "project");
    mkdirSync(join(project, ".git", "objects"), { recursive: true });
    writeFileSync(join(project, ".git", "HEAD"), "ref: refs/heads/main\n");
    writeFileSync(join(project, "main.c"), "int main(void) { return 0; }\n");
    const report = join(host.dirs.home, "report.txt");
    writeFileSync(report, "x".repeat(1536));

    render(<CalendarApp />);
    await saveNew("Build", 2, [14, 0], [14, 3]);
    click(2, 14, 0, 1);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Edit Session");
    const sessionId = (await storedSlots())[0].sessionId!;

    await host.queuePick([project]);
    fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
    await waitFor(() => expect(screen.getByText("project")).toBeTruthy(), { timeout: 30_000 });
    await host.queuePick([report]);
    fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
    await waitFor(() => expect(screen.getByText("report.txt")).toBeTruthy(), { timeout: 30_000 });
    expect(screen.getAllByTitle(/^Backed up: /)).toHaveLength(2);
    expect(screen.getByText("1.5 KB")).toBeTruthy();
    expect(screen.getByText("Folder")).toBeTruthy();

    const files = await select("SELECT * FROM file_metadata WHERE session_id = ? ORDER BY file_type", [sessionId]);
    expect(files.map((f) => [f.file_name, f.file_type, f.file_size, f.is_full_backup])).toEqual([
      ["report.txt", "file", 1536, 1],
      ["project", "folder", 0, 1],
    ]);
    const folderBackup = join(host.dirs.appData, "backups", String(files[1].backup_name));
    expect(tree(folderBackup)).toEqual(["main.c"]);
    expect(existsSync(join(host.dirs.appData, "backups", String(files[0].backup_name), "report.txt"))).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect((await storedSlots())[0].files?.map((f) => [f.name, f.tracked, f.metadataId, f.backupName, f.isFullBackup])).toEqual([
      ["project", true, files[1].id, files[1].backup_name, true],
      ["report.txt", true, files[0].id, files[0].backup_name, true],
    ]);

    const rowId = sessionDbId((await storedSlots())[0]);
    expect(await select("SELECT id FROM sessions WHERE id = ?", [rowId])).toHaveLength(1);
    click(2, 14, 0, 2);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    });
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    await waitFor(async () => expect(await select("SELECT id FROM file_metadata WHERE session_id = ?", [sessionId])).toEqual([]));
    expect(await select("SELECT id FROM sessions WHERE id = ?", [rowId])).toEqual([]);
    expect((await storedSlots()).filter((s) => s.title === "Build")).toEqual([]);
    expect(tree(folderBackup)).toEqual(["main.c"]);

    // The same session made again has its row again, though the mirror wrote that row before.
    await saveNew("Build", 2, [14, 0], [14, 3]);
    expect(await select("SELECT id FROM sessions WHERE id = ?", [rowId])).toHaveLength(1);
  });

  it("a removed item's row goes with Save; Cancel keeps it with the item in the slots", async () => {
    const notes = join(host.dirs.home, "notes.md");
    writeFileSync(notes, "# notes\n");
    render(<CalendarApp />);
    await saveNew("Write", 3, [10, 0], [10, 3]);
    click(3, 10, 0, 0);
    await host.queuePick([notes]);
    fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
    await waitFor(() => expect(screen.getByText("notes.md")).toBeTruthy(), { timeout: 30_000 });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    const [item] = (await storedSlots())[0].files!;
    const rowOf = () => select("SELECT id FROM file_metadata WHERE id = ?", [item.metadataId]);

    click(3, 10, 0, 0);
    fireEvent.click(screen.getByTitle("Remove"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(await rowOf()).toHaveLength(1);
    expect((await storedSlots())[0].files).toEqual([item]);

    click(3, 10, 0, 0);
    fireEvent.click(screen.getByTitle("Remove"));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    });
    await waitFor(async () => expect(await rowOf()).toEqual([]));
    expect((await storedSlots())[0].files).toBeUndefined();
  });

  it("a session keeps one row as it is moved, renamed, retimed and shifted to another zone", async () => {
    render(<CalendarApp />);
    // The first pass of this empty page removes what the page wrote before.
    await settle();
    const rowIds = async () => (await select("SELECT id FROM sessions")).map((r) => String(r.id));
    const others = await rowIds();
    const ours = async () => (await rowIds()).filter((id) => !others.includes(id));
    await saveNew("Plan", 4, [9, 0], [10, 3]);
    const edit = async (field: () => HTMLElement, value: string) => {
      click(4, 13, 0, 0);
      fireEvent.change(field(), { target: { value } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
    };
    const steps: Array<[string, () => Promise<void>]> = [
      ["move", async () => {
        drag([[4, 9, 0, 0], [4, 11, 0, 0], [4, 13, 0, 0]]);
        await settle();
      }],
      ["rename", () => edit(() => screen.getByPlaceholderText("What did you work on?"), "Plan B")],
      ["time edit", () => edit(() => screen.getByLabelText("End hour"), "16")],
      ["zone change", async () => {
        fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/Los_Angeles" } });
        expect((await storedSlots())[0].startHour).toBe(10);
        // The rows follow once the shift settles.
        await new Promise((r) => setTimeout(r, 150));
        await settle();
      }],
    ];
    let before = await ours();
    for (const [change, step] of steps) {
      await step();
      const rows = await ours();
      expect(rows, change).toEqual([sessionDbId((await storedSlots())[0])]);
      expect(rows, change).not.toEqual(before);
      before = rows;
    }
  });

  it("a start with nothing stored leaves the rows of earlier runs; it removes only rows it wrote", async () => {
    const at = (date: string, title: string): SessionSlot => ({
      date, day: 1, hour: 9, title, startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0,
    });
    const earlier = sessionInputs([at("2024-01-08", "Kept"), at("2024-01-15", "Kept")]);
    await storage.saveSessions(earlier);
    const ours = at("2024-01-22", "Ours");
    const mirror = new SessionMirror(storage);
    const ids = async () => (await select("SELECT id FROM sessions WHERE start_time < '2024-02'")).map((r) => r.id).sort();
    for (const slots of [[], [ours], []]) await mirror.save(slots);
    expect(await ids()).toEqual(earlier.map((i) => i.id).sort());
    await storage.deleteSessions(earlier.map((i) => i.id));
  });

  it("a write the database refuses is told once and kept on screen; once it takes writes, the rows catch up", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<CalendarApp />);
    await saveNew("Full", 5, [9, 0], [9, 3]);
    const first = sessionDbId((await storedSlots())[0]);
    const db = storage.getDatabase()!;
    await db.execute(
      "CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
      [],
    );
    try {
      drag([[5, 9, 0, 0], [5, 12, 0, 0]]);
      await settle();
      await saveNew("Second", 5, [15, 0], [15, 3]);
      expect(alert.mock.calls).toEqual([[DATABASE_BEHIND_TEXT]]);
      expect(morning.out.of("error").filter((t) => t.startsWith("❌ Database save error:"))).toHaveLength(2);
      expect(document.querySelectorAll('[data-session="Full"]')).toHaveLength(1);
      expect(document.querySelectorAll('[data-session="Second"]')).toHaveLength(1);
      expect(await select("SELECT id FROM sessions WHERE id = ?", [first])).toHaveLength(1);
    } finally {
      await db.execute("DROP TRIGGER refuse_sessions", []);
    }
    click(5, 12, 0, 0);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    const rows = (await select("SELECT id FROM sessions WHERE title IN ('Full', 'Second')")).map((r) => r.id).sort();
    expect(rows).toEqual([...new Set((await storedSlots()).map(sessionDbId))].sort());
    expect(rows).not.toContain(first);
    expect(alert).toHaveBeenCalledTimes(1);
  });

  it("a change the key-value storage refuses leaves the rows as stored; once it takes writes, the rows follow again", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<CalendarApp />);
    await saveNew("Kept", 4, [9, 0], [9, 3]);
    await written();
    const kept = sessionDbId((await storedSlots())[0]);
    const setItem = Storage.prototype.setItem;
    let refusing = true;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (refusing && key === "tessivar-sessions") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    const titles = async () => (await select("SELECT title, id FROM sessions WHERE title IN ('Kept', 'Refused')")).map((r) => `${r.title} ${r.id}`).sort();
    // The move and the new session reach the database at once, and go again once the write is refused.
    drag([[4, 9, 0, 0], [4, 11, 0, 0]]);
    await saveNew("Refused", 4, [14, 0], [14, 3]);
    await written();
    await settle();
    expect(alert.mock.calls).toEqual([[STORAGE_FULL_TEXT]]);
    expect(document.querySelectorAll('[data-session="Refused"]')).toHaveLength(1);
    expect(await titles()).toEqual([`Kept ${kept}`]);
    refusing = false;
    click(4, 14, 0, 0);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await written();
    await settle();
    const slots = await storedSlots();
    expect(slots.map((s) => s.title).sort()).toEqual(["Kept", "Refused"]);
    expect(await titles()).toEqual(slots.map((s) => `${s.title} ${sessionDbId(s)}`).sort());
  });

  it("Cancel takes back what the draft's picks wrote, a copy still running included, but no copy another row names", async () => {
    const copies = holdFolderCopies();
    mkdirSync(join(host.dirs.home, "a"));
    mkdirSync(join(host.dirs.home, "b"));
    mkdirSync(join(host.dirs.home, "drafts", "old"), { recursive: true });
    writeFileSync(join(host.dirs.home, "a", "plan.md"), "a\n");
    writeFileSync(join(host.dirs.home, "b", "plan.md"), "b\n");
    writeFileSync(join(host.dirs.home, "other\\x.txt"), "o\n");
    writeFileSync(join(host.dirs.home, "drafts", "old", "x.md"), "x\n");
    const earlier = new Set((await select("SELECT id FROM file_metadata")).map((r) => r.id));
    const rows = async () => (await select("SELECT id, backup_name FROM file_metadata")).filter((r) => !earlier.has(r.id));
    try {
      render(<CalendarApp />);
      await saveNew("Keep", 4, [9, 0], [9, 3]);
      click(4, 9, 0, 0);
      await host.queuePick([join(host.dirs.home, "a", "plan.md")]);
      fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
      await waitFor(() => expect(screen.getByText("plan.md")).toBeTruthy(), { timeout: 30_000 });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      const kept = await rows();
      const before = backups();

      // The clock stands still here, so an item of the same name shares the kept item's backup folder.
      drag([[4, 14, 0, 0], [4, 14, 0, 1]]);
      fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: "CancelMe" } });
      await host.queuePick([join(host.dirs.home, "b", "plan.md"), join(host.dirs.home, "other\\x.txt")]);
      fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
      await waitFor(() => expect(screen.getByText("other\\x.txt")).toBeTruthy(), { timeout: 30_000 });
      await host.queuePick([join(host.dirs.home, "drafts")]);
      fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      expect(await rows()).toHaveLength(3);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await copies.release();

      await waitFor(async () => expect(await rows()).toEqual(kept), { timeout: 30_000 });
      await waitFor(() => expect(backups()).toEqual(before), { timeout: 30_000 });
      expect(existsSync(join(host.dirs.appData, "backups", String(kept[0].backup_name), "plan.md"))).toBe(true);
      expect((await storedSlots()).map((s) => s.title)).toEqual(["Keep"]);
    } finally {
      copies.restore();
    }
  });

  it("Save during a folder's copy keeps the folder in the session, untracked until its copy ends, through a reopened draft and a zone change", async () => {
    const copies = holdFolderCopies();
    const folder = folderInHome("big");
    const report = join(host.dirs.home, "summary.txt");
    writeFileSync(report, "s\n");
    try {
      render(<CalendarApp />);
      await saveNew("Copy", 5, [10, 0], [10, 3]);
      const sessionId = (await storedSlots())[0].sessionId!;
      click(5, 10, 0, 0);
      await host.queuePick([folder]);
      fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      await host.queuePick([report]);
      fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
      await waitFor(() => expect(screen.getByText("summary.txt")).toBeTruthy(), { timeout: 30_000 });
      expect(screen.getByText("Copying big...")).toBeTruthy();
      expect((screen.getByRole("button", { name: "Add Folder" }) as HTMLButtonElement).disabled).toBe(true);

      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
      // What a close now would leave stored: the folder, linked as an untracked item.
      const [, waiting] = (await storedSlots())[0].files!;
      expect((await storedSlots())[0].files?.map((f) => f.name)).toEqual(["summary.txt", "big"]);
      expect(waiting).toEqual({ id: expect.any(String), name: "big", path: folder, size: 0, type: "folder", tracked: false });

      click(5, 10, 0, 0);
      expect(screen.getByText("big")).toBeTruthy();
      expect(screen.getAllByTitle(/^Backed up: /)).toHaveLength(1);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      click(5, 10, 0, 0);
      fireEvent.change(screen.getByPlaceholderText("Additional notes..."), { target: { value: "saved twice" } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      expect((await storedSlots())[0]).toMatchObject({ notes: "saved twice", files: [{ name: "summary.txt" }, waiting] });
      fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/Chicago" } });
      await waitFor(async () => expect((await storedSlots())[0].startHour).toBe(9));
      await settle();
      await copies.release();
      await waitFor(async () => expect((await storedSlots())[0].files?.[1].tracked).toBe(true), { timeout: 30_000 });
      const [row] = await select("SELECT id, backup_name FROM file_metadata WHERE file_name = 'big' AND session_id = ?", [sessionId]);
      expect((await storedSlots()).map((s) => s.files![1])).toEqual([
        { ...waiting, metadataId: row.id, tracked: true, backupName: row.backup_name, isFullBackup: true },
      ]);
      click(5, 9, 0, 0);
      expect(screen.getByTitle(`Backed up: ${row.backup_name}`)).toBeTruthy();

      // Deleted while its copy runs, the session gets nothing and the pick's row goes.
      await host.queuePick([folder]);
      fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      click(5, 9, 0, 0);
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      });
      await copies.release();
      await waitFor(() => expect(morning.out.texts().filter((t) => t === "✅ Tracked folder: big")).toHaveLength(2), { timeout: 30_000 });
      await waitFor(async () => expect(await select("SELECT id FROM file_metadata WHERE session_id = ?", [sessionId])).toEqual([]), { timeout: 30_000 });
      expect((await storedSlots()).filter((s) => s.sessionId === sessionId)).toEqual([]);
      // Its copy stays, as Delete keeps the copies of the items whose copies had ended (here both share one folder).
      expect(backups()).toContain(row.backup_name);
    } finally {
      copies.restore();
    }
  });

  it("Save in the middle of a pick of several files keeps all of them, each untracked until its own copy ends", async () => {
    const copies = holdFolderCopies((args) => !isFolderCopy(args));
    const paths = ["one.txt", "two.txt", "three.txt"].map((name) => join(host.dirs.home, "several", name));
    mkdirSync(join(host.dirs.home, "several"));
    for (const path of paths) writeFileSync(path, "s\n");
    try {
      render(<CalendarApp />);
      await saveNew("Several", 6, [9, 0], [9, 3]);
      const sessionId = (await storedSlots())[0].sessionId!;
      click(6, 9, 0, 0);
      await host.queuePick(paths);
      fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      await copies.release();
      await waitFor(() => expect(screen.getByText("Backing up two.txt...")).toBeTruthy(), { timeout: 30_000 });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      expect((await storedSlots())[0].files?.map((f) => [f.name, f.tracked])).toEqual([["one.txt", true], ["two.txt", false], ["three.txt", false]]);

      await copies.release();
      await waitFor(() => expect(copies.held).toHaveLength(1), { timeout: 30_000 });
      await copies.release(true);
      await waitFor(async () => expect((await storedSlots())[0].files?.every((f) => f.tracked)).toBe(true), { timeout: 30_000 });
      // The third copy failed: its item is tracked without a backup, as its row has none.
      const rows = await select("SELECT id, file_name, backup_name FROM file_metadata WHERE session_id = ?", [sessionId]);
      const row = (name: string) => rows.find((r) => r.file_name === name)!;
      expect((await storedSlots())[0].files?.map((f) => [f.name, f.metadataId, f.backupName ?? null])).toEqual(
        ["one.txt", "two.txt", "three.txt"].map((name) => [name, row(name).id, row(name).backup_name]),
      );
      expect(row("three.txt").backup_name).toBeNull();
    } finally {
      copies.restore();
    }
  });

  it("a click on the session being edited keeps its draft, and the folder still copying joins it", async () => {
    const copies = holdFolderCopies();
    const folder = folderInHome("again");
    const notes = () => screen.getByPlaceholderText("Additional notes...") as HTMLTextAreaElement;
    try {
      render(<CalendarApp />);
      await saveNew("Again", 1, [15, 0], [15, 3]);
      const sessionId = (await storedSlots())[0].sessionId!;
      click(1, 15, 0, 0);
      fireEvent.change(notes(), { target: { value: "typed" } });
      await host.queuePick([folder]);
      fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      click(1, 15, 0, 2);
      expect(notes().value).toBe("typed");
      expect(screen.getByText("Copying again...")).toBeTruthy();

      await copies.release();
      await waitFor(() => expect(screen.getByText("again")).toBeTruthy(), { timeout: 30_000 });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      const [row] = await select("SELECT id, backup_name FROM file_metadata WHERE session_id = ?", [sessionId]);
      expect((await storedSlots())[0]).toMatchObject({ notes: "typed", files: [{ name: "again", metadataId: row.id, tracked: true }] });
      expect(backups()).toContain(row.backup_name);
    } finally {
      copies.restore();
    }
  });

  it("an item picked and removed before Save loses its row and its copy at Save, the copy once no other copy runs", async () => {
    const copies = holdFolderCopies();
    const draftFile = join(host.dirs.home, "dropped.txt");
    writeFileSync(draftFile, "d\n");
    const folder = folderInHome("stays");
    try {
      render(<CalendarApp />);
      await saveNew("Trim", 2, [16, 0], [16, 3]);
      click(2, 16, 0, 0);
      await addFile(draftFile);
      const [dropped] = await select("SELECT id, backup_name FROM file_metadata WHERE file_name = 'dropped.txt'");
      expect(backups()).toContain(dropped.backup_name);
      await host.queuePick([folder]);
      fireEvent.click(screen.getByRole("button", { name: "Add Folder" }));
      await waitFor(() => expect(copies.held).toHaveLength(1));
      fireEvent.click(screen.getByTitle("Remove"));
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();

      await waitFor(async () => expect(await select("SELECT id FROM file_metadata WHERE id = ?", [dropped.id])).toEqual([]));
      // The running copy has no row yet that names its folder, so no folder goes before it ends.
      expect(backups()).toContain(dropped.backup_name);
      await copies.release();
      await waitFor(() => expect(backups()).not.toContain(dropped.backup_name), { timeout: 30_000 });
      await waitFor(async () => expect((await storedSlots())[0].files?.map((f) => [f.name, f.tracked])).toEqual([["stays", true]]), { timeout: 30_000 });
      const [kept] = await select("SELECT backup_name FROM file_metadata WHERE file_name = 'stays'");
      expect(backups()).toContain(kept.backup_name);
    } finally {
      copies.restore();
    }
  });

  it("Delete takes the session out of the stored text at once, its rows after; deletes answering late close no draft opened meanwhile", async () => {
    const deletes = holdCalls((cmd, args) => cmd === "plugin:sql|execute" && (args as { query: string }).query.startsWith("DELETE FROM file_metadata WHERE session_id"));
    const notes = join(host.dirs.home, "beta-notes.txt");
    writeFileSync(notes, "b\n");
    try {
      render(<CalendarApp />);
      await saveNew("Alpha", 3, [9, 0], [9, 3]);
      await saveNew("Beta", 3, [14, 0], [14, 3]);
      const alpha = (await storedSlots()).find((s) => s.title === "Alpha")!.sessionId!;
      click(3, 9, 0, 0);
      fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      // In the click's own task, before any row went.
      const stored = JSON.parse(localStorage.getItem("tessivar-sessions")!) as { slots: SessionSlot[] };
      expect(stored.slots.map((s) => s.title)).toEqual(["Beta"]);
      expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
      await waitFor(() => expect(deletes.held).toHaveLength(1));
      click(3, 14, 0, 0);
      await addFile(notes);

      await deletes.release();
      await waitFor(async () => expect((await storedSlots()).filter((s) => s.sessionId === alpha)).toEqual([]));
      expect((screen.getByPlaceholderText("What did you work on?") as HTMLInputElement).value).toBe("Beta");
      expect(screen.getByText("beta-notes.txt")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      const [row] = await select("SELECT id FROM file_metadata WHERE file_name = 'beta-notes.txt'");
      expect((await storedSlots()).find((s) => s.title === "Beta")?.files).toEqual([expect.objectContaining({ metadataId: row.id, tracked: true })]);
      expect((await storedSlots()).map((s) => s.title)).toEqual(["Beta"]);
    } finally {
      deletes.restore();
    }
  });

  it("a file named c:notes.txt here loses its fresh copy with Cancel, and with × before Save", async () => {
    const path = join(host.dirs.home, "c:notes.txt");
    writeFileSync(path, "c\n");
    render(<CalendarApp />);
    await saveNew("Drive", 6, [15, 0], [15, 3]);
    for (const close of ["Cancel", "Save"]) {
      click(6, 15, 0, 0);
      await addFile(path);
      const [row] = await select("SELECT id, backup_name FROM file_metadata WHERE file_name = 'c:notes.txt'");
      expect(backups()).toContain(row.backup_name);
      if (close === "Save") fireEvent.click(screen.getByTitle("Remove"));
      fireEvent.click(screen.getByRole("button", { name: close }));
      await settle();
      await waitFor(async () => expect(await select("SELECT id FROM file_metadata WHERE id = ?", [row.id])).toEqual([]));
      await waitFor(() => expect(backups()).not.toContain(row.backup_name), { timeout: 30_000 });
    }
  });
});
