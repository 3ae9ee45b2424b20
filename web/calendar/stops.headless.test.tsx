// A stop at any instant of a change, against the real host program: the page
// is torn down with no chance to finish (no frame, no timer, no answer from
// the host comes to it any more) before the frame's key-value write, in the
// middle of the mirror's pass, or once both are done. Then the page starts
// afresh on the same key-value store and the same database: both hold the
// change or the state before it, and agree row for row. Rows that no change
// took away stay through every start, whatever the key-value store holds.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { headlessAvailable, startHeadlessBridge, type HeadlessBridge } from "../bridge/testing/headless";
import { captureConsole } from "../storage/testkit";
import { sessionInputs } from "./storedState";
import { drag } from "./testkit";
import type { SessionSlot, StoredCalendarState } from "./types";

process.env.TZ = "Europe/Berlin";
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const NOW = new Date(2025, 2, 31, 8, 20).getTime();
const ET = "America/New_York";
const PT = "America/Los_Angeles";
const LABELS = { allLabels: ["Work"], labelColors: [{ name: "Work", color: "#3B82F6" }] };

const slot = (title: string, date: string, day: number, start: number, sessionId: string, more: Partial<SessionSlot> = {}): SessionSlot => ({
  date, day, hour: start, title, startHour: start, startMinute: 0, endHour: start + 1, endMinute: 0, column: 0, sessionId, ...more,
});
const standup = slot("Standup", "2025-03-31", 1, 9, "s-standup");
const review = slot("Review", "2025-04-01", 2, 10, "s-review", {
  files: [{ id: "i-notes", name: "notes.txt", path: "/home/me/notes.txt", size: 3, type: "file", metadataId: "m-notes", tracked: true, backupName: "notes.txt_1", isFullBackup: true }],
});

let host: HeadlessBridge;
let out: ReturnType<typeof captureConsole>;
beforeAll(async () => {
  if (headlessAvailable()) host = await startHeadlessBridge();
});
afterAll(async () => {
  await host?.stop();
});
afterEach(() => {
  cleanup();
  out?.restore();
  vi.useRealTimers();
});

/**
 * The road to the host with a switch: once cut, no call reaches it and none
 * is answered. `allowance` cuts it at the first statement past that many.
 */
const road = { cut: false, allowance: Infinity, inFlight: 0, sent: 0 };
function installRoad() {
  const internals = globalThis.__CAIRN_INTERNALS__!;
  const real = internals.invoke.bind(internals);
  internals.invoke = (cmd, args, options) => {
    if (!road.cut && cmd === "plugin:sql|execute" && road.allowance-- <= 0) road.cut = true;
    if (road.cut) return new Promise(() => {});
    road.inFlight++;
    road.sent++;
    return real(cmd, args, options).finally(() => road.inFlight--);
  };
  return () => {
    internals.invoke = real;
  };
}

const turn = () => act(() => new Promise<void>((done) => setImmediate(done)));

// How long the page may take to rest, or a pass to send: a bound, not a figure under test.
const PATIENCE_MS = 30_000;

/** Until no call is on its way and the page has taken every answer; bounded. */
async function quiet(settled: () => Promise<void> = async () => {}) {
  const due = performance.now() + PATIENCE_MS;
  for (let still = 0; still < 3; ) {
    if (performance.now() > due) throw new Error("the page did not come to rest");
    await act(settled);
    await turn();
    still = road.inFlight === 0 ? still + 1 : 0;
  }
}

type Page = Awaited<ReturnType<typeof start>>;

/** One start of the page: fresh modules (so every singleton is new), storage started, the calendar drawn and at rest. */
async function start() {
  vi.resetModules();
  const { StorageService } = await import("../storage/StorageService");
  const { default: CalendarApp } = await import("../CalendarApp");
  const { sessionMirror, afterNextFrame } = await import("./useCalendarState");
  const storage = StorageService.getInstance();
  await storage.initialize();
  render(<CalendarApp />);
  const settled = () => sessionMirror().settled();
  await quiet(settled);
  await act(() => new Promise<void>((done) => afterNextFrame(done)));
  await quiet(settled);
  return { storage, settled };
}

/** No timer or frame fires from now until the test lets it. */
function holdTimers() {
  vi.useFakeTimers({
    now: Date.now(),
    toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame"],
  });
}

/** Lets every held timer and frame run, and the host answer, until the page rests. */
async function finish(page: Page) {
  for (let i = 0; i < 3; i++) {
    await act(async () => vi.advanceTimersByTime(250));
    await quiet(page.settled);
  }
}

/** The page goes with what it held: the calls it sent meanwhile land, nothing after. */
async function stop() {
  road.cut = true;
  await quiet();
  vi.clearAllTimers();
  // Unmounting is not part of a stop: the write it would do never lands.
  const writes = [vi.spyOn(Storage.prototype, "setItem"), vi.spyOn(Storage.prototype, "removeItem")].map((spy) => spy.mockImplementation(() => {}));
  cleanup();
  for (const write of writes) write.mockRestore();
  vi.useRealTimers();
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  road.cut = false;
  road.allowance = Infinity;
}

type Row = Record<string, unknown>;
const select = (page: Page, query: string) => page.storage.getDatabase()!.select<Row[]>(query, []);

/** What the key-value store holds: the zone, then each session once. */
function storedSessions(): string[] {
  const { slots } = JSON.parse(localStorage.getItem("tessivar-sessions")!) as StoredCalendarState;
  const named = slots.map(
    (s) => `${s.title} ${s.date} ${s.startHour}:${s.startMinute}-${s.endHour}:${s.endMinute}${s.notes ? ` ${s.notes}` : ""}${(s.files ?? []).map((f) => ` [${f.name}]`).join("")}`,
  );
  return [String(localStorage.getItem("tessivar-timezone")), ...[...new Set(named)].sort()];
}

// Rows that no change of the calendar took away: a pick of an earlier
// version's draft never saved, and a row of an earlier version's id form.
// Nothing stored names them, and every start keeps them.
const FOREIGN = { session: "Standup-2025-03-31-9", file: "m-unsaved" };
const FILE_ROW = "INSERT INTO file_metadata (id, session_id, file_path, file_name, file_type, backup_name, is_full_backup, parent_metadata_id) VALUES (?, ?, ?, ?, ?, ?, 1, ?)";

async function foreignRows(db: Awaited<ReturnType<typeof storesHolding>>) {
  await db.execute(FILE_ROW, [FOREIGN.file, "s-draft", "/home/me/draft.txt", "draft.txt", "file", "draft.txt_1", null]);
  await db.execute("INSERT INTO sessions (id, title, start_time, end_time) VALUES (?, 'Standup', '', '')", [FOREIGN.session]);
}

const ids = async (page: Page, table: string) => (await select(page, `SELECT id FROM ${table}`)).map((r) => String(r.id)).sort();

/**
 * Both stores agree: a row for each stored session, as the mirror writes it,
 * and the file rows its items name, beside the foreign rows; nothing is left
 * pending.
 */
async function expectAgreement(page: Page) {
  const { slots } = JSON.parse(localStorage.getItem("tessivar-sessions")!) as StoredCalendarState;
  const inputs = sessionInputs(slots);
  expect(await ids(page, "sessions")).toEqual([...new Set([...inputs.map((i) => i.id), FOREIGN.session])].sort());
  expect(await page.storage.differingSessions(inputs)).toEqual([]);
  const named = slots.flatMap((s) => (s.files ?? []).map((f) => f.metadataId!));
  expect(await ids(page, "file_metadata")).toEqual([...new Set([...named, FOREIGN.file])].sort());
  expect(localStorage.getItem("tessivar-pending-removals")).toBeNull();
}

const click = (day: number, hour: number) => drag([[day, hour, 0, 1]]);

const changes: Record<string, { make: () => void | Promise<void>; after: string[] }> = {
  "a new session": {
    make: () => {
      drag([[3, 14, 0, 0], [3, 14, 0, 3]]);
      fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: "Fresh" } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    },
    after: [ET, "Fresh 2025-04-02 14:0-15:0", "Review 2025-04-01 10:0-11:0 [notes.txt]", "Standup 2025-03-31 9:0-10:0"],
  },
  "an edit": {
    make: () => {
      click(1, 9);
      fireEvent.change(screen.getByPlaceholderText("Additional notes..."), { target: { value: "n2" } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    },
    after: [ET, "Review 2025-04-01 10:0-11:0 [notes.txt]", "Standup 2025-03-31 9:0-10:0 n2"],
  },
  "an item removed with × and Save": {
    make: () => {
      click(2, 10);
      fireEvent.click(screen.getByTitle("Remove"));
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    },
    after: [ET, "Review 2025-04-01 10:0-11:0", "Standup 2025-03-31 9:0-10:0"],
  },
  "a move": {
    make: () => drag([[1, 9, 0, 0], [2, 10, 0, 0], [3, 11, 0, 0]]),
    after: [ET, "Review 2025-04-01 10:0-11:0 [notes.txt]", "Standup 2025-04-02 11:0-12:0"],
  },
  "a Delete": {
    make: () => {
      click(2, 10);
      fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    },
    after: [ET, "Standup 2025-03-31 9:0-10:0"],
  },
  "a zone change": {
    make: () => {
      fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: PT } });
    },
    after: [PT, "Review 2025-04-01 7:0-8:0 [notes.txt]", "Standup 2025-03-31 6:0-7:0"],
  },
  // Its copy ends and its row is written; the panel stays open, with no Save.
  "a pick never saved": {
    make: async () => {
      const path = join(host.dirs.home, "picked.txt");
      writeFileSync(path, "p\n");
      await host.queuePick([path]);
      click(1, 9);
      fireEvent.click(screen.getByRole("button", { name: "Add Files" }));
      const due = performance.now() + PATIENCE_MS;
      while (!screen.queryByText("picked.txt")) {
        if (performance.now() > due) throw new Error("the pick was never linked");
        await turn();
      }
    },
    after: [ET, "Review 2025-04-01 10:0-11:0 [notes.txt]", "Standup 2025-03-31 9:0-10:0"],
  },
};
const before = [ET, "Review 2025-04-01 10:0-11:0 [notes.txt]", "Standup 2025-03-31 9:0-10:0"];

// Which state each stop leaves: the key-value write of a new session, an
// edit or a move waits for the frame; a change that takes rows away (a Save
// without an item, a Delete) and a zone change store theirs in the change's
// own task.
const table: Array<[change: string, stopAt: "before the frame" | "in the mirror's pass" | "after both", holds: "before" | "after"]> = [
  ["a new session", "before the frame", "before"],
  ["a new session", "in the mirror's pass", "before"],
  ["a new session", "after both", "after"],
  ["an edit", "before the frame", "before"],
  ["an edit", "in the mirror's pass", "before"],
  ["an edit", "after both", "after"],
  ["an item removed with × and Save", "before the frame", "after"],
  ["an item removed with × and Save", "in the mirror's pass", "after"],
  ["an item removed with × and Save", "after both", "after"],
  ["a move", "before the frame", "before"],
  ["a move", "in the mirror's pass", "before"],
  ["a move", "after both", "after"],
  ["a Delete", "before the frame", "after"],
  ["a Delete", "in the mirror's pass", "after"],
  ["a Delete", "after both", "after"],
  ["a zone change", "before the frame", "after"],
  ["a zone change", "in the mirror's pass", "after"],
  ["a zone change", "after both", "after"],
  ["a pick never saved", "after both", "after"],
];

/**
 * The stores as a start finds them: the given slots stored in ET, and an empty
 * database, whose handle is returned for the test's own rows.
 */
async function storesHolding(slots: unknown[]) {
  localStorage.clear();
  localStorage.setItem("tessivar-migration-v2", "done");
  localStorage.setItem("tessivar-db-migration", "done");
  localStorage.setItem("tessivar-timezone", ET);
  localStorage.setItem("tessivar-sessions", JSON.stringify({ slots, ...LABELS }));
  vi.resetModules();
  const { StorageService } = await import("../storage/StorageService");
  const storage = StorageService.getInstance();
  await storage.initialize();
  const db = storage.getDatabase()!;
  for (const table of ["file_contents", "file_metadata", "sessions"]) await db.execute(`DELETE FROM ${table}`, []);
  return db;
}

describe.skipIf(!headlessAvailable())("a stop at any instant of a change", () => {
  let restoreRoad = () => {};
  beforeEach(() => {
    out = captureConsole();
    Object.assign(road, { cut: false, allowance: Infinity });
    restoreRoad = installRoad();
    vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  });
  afterEach(() => restoreRoad());

  it.each(table)("%s, stopped %s: the next start holds the state %s it in both stores", async (change, stopAt, holds) => {
    const db = await storesHolding([standup, review]);
    await db.execute(FILE_ROW, ["m-notes", "s-review", "/home/me/notes.txt", "notes.txt", "file", "notes.txt_1", null]);
    await foreignRows(db);

    const first = await start();
    await expectAgreement(first);
    holdTimers();
    // A change made in one task: awaiting it would let its pass begin before the road is set.
    const making = changes[change].make();
    if (making) await making;
    if (stopAt === "in the mirror's pass") {
      // The pass's first statement reaches the database; the stop comes before the next.
      road.allowance = 1;
      const sent = road.sent;
      // A zone change's pass starts once the shift settles.
      if (change === "a zone change") await act(async () => vi.advanceTimersByTime(100));
      const due = performance.now() + PATIENCE_MS;
      while (road.sent === sent || road.inFlight > 0) {
        if (performance.now() > due) throw new Error("the pass sent nothing");
        await turn();
      }
    } else if (stopAt === "after both") {
      await finish(first);
      expect(storedSessions()).toEqual(changes[change].after);
      // Done removals leave the record; an unsaved pick's row stays on it.
      const pending = localStorage.getItem("tessivar-pending-removals");
      if (change === "a pick never saved") expect(JSON.parse(pending!).files).toHaveLength(1);
      else expect(pending).toBeNull();
    }
    await stop();

    const next = await start();
    expect(storedSessions()).toEqual(holds === "after" ? changes[change].after : before);
    await expectAgreement(next);
  });

  // The key-value store as a start may find it after the rows were written.
  const stores: Array<[store: string, change: () => void]> = [
    ["lost (a reset profile, a new machine)", () => localStorage.clear()],
    ["cleared by the one-time migration", () => localStorage.removeItem("tessivar-migration-v2")],
    [
      "holding an entry that cannot be read, kept aside",
      () => {
        const state = JSON.parse(localStorage.getItem("tessivar-sessions")!) as { slots: Array<Record<string, unknown>> };
        state.slots = state.slots.map((s) => (s.title === "Review" ? { ...s, day: "x" } : s));
        localStorage.setItem("tessivar-sessions", JSON.stringify(state));
      },
    ],
  ];

  it.each(stores)("with the key-value store %s, the two starts after it keep every row", async (_, change) => {
    const db = await storesHolding([standup, review]);
    await db.execute(FILE_ROW, ["m-notes", "s-review", "/home/me/notes.txt", "notes.txt", "file", "notes.txt_1", null]);
    // A folder with its contents, and a row whose parent is the item's.
    await db.execute(FILE_ROW, ["m-folder", "s-review", "/home/me/src", "src", "folder", "src_1", null]);
    await db.execute("INSERT INTO file_contents (id, folder_metadata_id, relative_path, file_hash) VALUES ('c-1', 'm-folder', 'a.txt', 'h')", []);
    await db.execute(FILE_ROW, ["m-child", "s-gone", "/home/me/notes.txt", "notes.txt", "file", null, "m-notes"]);
    await foreignRows(db);
    const every = async (page: Page) => [await ids(page, "sessions"), await ids(page, "file_metadata"), await ids(page, "file_contents")];

    const rows = await every(await start());
    expect(rows[0]).toHaveLength(3);
    await stop();
    change();
    for (const _start of [1, 2]) {
      const page = await start();
      expect(await every(page)).toEqual(rows);
      await stop();
    }
    expect(localStorage.getItem("tessivar-pending-removals")).toBeNull();
  });

  it("a start removes the rows a change left pending, a folder's contents with them, and none the stored text names", async () => {
    const db = await storesHolding([standup, review]);
    await db.execute(FILE_ROW, ["m-notes", "s-review", "/home/me/notes.txt", "notes.txt", "file", "notes.txt_1", null]);
    await db.execute(FILE_ROW, ["m-folder", "s-review", "/home/me/src", "src", "folder", "src_1", null]);
    await db.execute("INSERT INTO file_contents (id, folder_metadata_id, relative_path, file_hash) VALUES ('c-1', 'm-folder', 'a.txt', 'h')", []);
    await db.execute("INSERT INTO sessions (id, title, start_time, end_time) VALUES ('gone-20250401-100-110', 'Gone', '', '')", []);
    await foreignRows(db);
    const standupRow = sessionInputs([standup])[0].id;
    localStorage.setItem("tessivar-pending-removals", JSON.stringify({ sessions: ["gone-20250401-100-110", standupRow], files: ["m-folder", "m-notes"] }));

    const page = await start();
    await expectAgreement(page);
    expect(await ids(page, "file_contents")).toEqual([]);
  });
});
