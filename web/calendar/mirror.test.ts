// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import type { StorageService } from "../storage/StorageService";
import type { SessionInput } from "../storage/types";
import { captureConsole } from "../storage/testkit";
import { SessionMirror } from "./mirror";
import { sessionDbId } from "./sessionId";
import { sessionInputs } from "./storedState";
import type { SessionSlot } from "./types";
import { DATABASE_BEHIND_TEXT } from "./unsavedNotice";

function fakeStorage(initialized = true) {
  const passes: Array<{ inputs: SessionInput[]; finish: (error?: unknown) => void }> = [];
  const storage = {
    isInitialized: () => initialized,
    differingSessions: async (inputs: SessionInput[]) => inputs,
    saveSessions: (inputs: SessionInput[]) =>
      new Promise<void>((resolve, reject) => {
        passes.push({ inputs, finish: (error) => (error ? reject(error) : resolve()) });
      }),
  };
  return { storage: storage as unknown as StorageService, passes };
}

/** Answers at once and records each call; `refusing` names the calls that fail. */
function answeringStorage() {
  const calls: Array<[string, string[]]> = [];
  const store = {
    calls,
    refusing: [] as string[],
    isInitialized: () => true,
    differingSessions: async (inputs: SessionInput[]) => inputs,
    saveSessions: async (inputs: SessionInput[]) => answer("save", inputs.map((i) => i.id)),
    deleteSessions: async (ids: string[]) => answer("delete", [...ids]),
  };
  const answer = (call: string, ids: string[]) => {
    calls.push([call, ids]);
    if (store.refusing.includes(call)) throw "database or disk is full";
  };
  return store;
}

/** A table in memory, written as the real one is: the last input of an id decides its row. */
function tableStorage() {
  const rowOf = (i: SessionInput) => JSON.stringify([i.title, i.date, i.startHour, i.startMinute, i.endHour, i.endMinute, i.labels, i.notes, i.column]);
  const store = {
    table: new Map<string, string>(),
    calls: [] as string[],
    refusing: false,
    rowOf,
    isInitialized: () => true,
    differingSessions: async (inputs: SessionInput[]) => inputs.filter((i) => store.table.get(i.id) !== rowOf(i)),
    saveSessions: async (inputs: SessionInput[]) => {
      if (store.refusing) throw "database or disk is full";
      for (const i of inputs) store.table.set(i.id, rowOf(i));
      store.calls.push(...new Set(inputs.map((i) => `save ${i.title}`)));
    },
    deleteSessions: async (ids: string[]) => {
      for (const id of ids) store.table.delete(id);
      store.calls.push(...ids.map((id) => `delete ${id}`));
    },
  };
  return store;
}

function recordingMirror(storage: object) {
  const told: string[] = [];
  const mirror = new SessionMirror(storage as StorageService, (text) => told.push(text));
  return { mirror, told };
}

const slot = (title: string, startHour = 9, column = 0): SessionSlot => ({
  date: "2025-03-10", day: 1, hour: startHour, title, startHour, startMinute: 0, endHour: startHour + 1, endMinute: 0, column,
});
const slots = (title: string): SessionSlot[] => [slot(title)];
const tick = () => new Promise((r) => setTimeout(r, 0));

let out: ReturnType<typeof captureConsole>;
afterEach(() => out.restore());

describe("the database mirror", () => {
  it("changes of one task share a pass; changes during a pass wait, and only the newest follows it", async () => {
    out = captureConsole();
    const { storage, passes } = fakeStorage();
    const { mirror } = recordingMirror(storage);
    void mirror.save(slots("first"));
    void mirror.save(slots("a"));
    await tick();
    void mirror.save(slots("b"));
    void mirror.save(slots("c"));
    await tick();
    expect(passes.map((p) => p.inputs[0].title)).toEqual(["a"]);
    passes[0].finish();
    await tick();
    expect(passes.map((p) => p.inputs[0].title)).toEqual(["a", "c"]);
    passes[1].finish(new Error("disk full"));
    await mirror.settled();
    expect(out.texts()).toEqual(["💾 Saved 1 sessions to database", "❌ Database save error: disk full"]);
    void mirror.save(slots("d"));
    await tick();
    expect(passes).toHaveLength(3);
  });

  it("skips with a warning while storage is not started, and sends nothing for untitled slots", async () => {
    out = captureConsole();
    const idle = fakeStorage(false);
    await new SessionMirror(idle.storage).save(slots("a"));
    expect(out.of("warn")).toEqual(["⚠️  Storage service not initialized, skipping database save"]);
    const ready = fakeStorage();
    await new SessionMirror(ready.storage).save(slots(""));
    expect(ready.passes).toEqual([]);
  });

  it("sends only what changed: removes rows it wrote that no slot gives any more, keeps an id two sessions share, and retries what failed", async () => {
    out = captureConsole();
    const storage = answeringStorage();
    const { mirror } = recordingMirror(storage);
    const [left, right, moved, later] = [slot("A", 9, 0), slot("A", 9, 1), slot("A", 14, 1), slot("A", 16, 1)];
    const [shared, m, l] = [sessionDbId(left), sessionDbId(moved), sessionDbId(later)];
    expect(sessionDbId(right)).toBe(shared);
    const steps: Array<[SessionSlot[], string[], Array<[string, string[]]>]> = [
      [[left, right], [], [["save", [shared, shared]]]],
      // The left one moves away; the right one still gives the old id, unchanged.
      [[moved, right], [], [["save", [m]]]],
      [[moved], ["delete"], [["delete", [shared]]]],
      [[moved], [], [["delete", [shared]]]],
      [[later], ["save"], [["save", [l]]]],
      [[later], [], [["save", [l]], ["delete", [m]]]],
      [[later], [], []],
    ];
    for (const [current, refusing, calls] of steps) {
      storage.refusing = refusing;
      storage.calls.length = 0;
      await mirror.save(current);
      expect(storage.calls).toEqual(calls);
    }
  });

  it("finds what changed whatever the list's shape: reordered, prepended, a slot twice, sessions sharing an id, a failed write, a forgotten row", async () => {
    out = captureConsole();
    const storage = tableStorage();
    const { mirror } = recordingMirror(storage);
    const titled = (title: string, startHour: number, more: Partial<SessionSlot> = {}): SessionSlot => ({ ...slot(title, startHour), ...more });
    const [a1, a2] = [titled("A", 9, { endHour: 11 }), titled("A", 9, { hour: 10, endHour: 11 })];
    const [b, c, x] = [titled("B", 12), titled("C", 14), titled("X", 7)];
    const edited = { ...x, notes: "edited" };
    // One id for both: the same date, times and title in each column; the later in the list decides the row.
    const [left, right] = [titled("T", 16, { notes: "left" }), titled("T", 16, { column: 1, notes: "right" })];
    const undated = titled("U", 18, { date: "" });
    const [idA, idC, idT] = [a1, c, left].map(sessionDbId);
    const steps: Array<[what: string, slots: SessionSlot[], calls: string[], warned: boolean]> = [
      ["the first pass", [a1, a2, b, c, undated], ["save A", "save B", "save C"], true],
      ["the same slots in another order", [c, a1, a2, b, undated], [], true],
      ["one put first", [x, c, a1, a2, b], ["save X"], false],
      ["a session taken from the middle", [x, c, b], [`delete ${idA}`], false],
      ["a slot twice", [x, c, c, b], [], false],
      ["the slot once again", [x, c, b], [], false],
      ["sessions sharing an id added", [x, b, left, right], ["save T", `delete ${idC}`], false],
      ["the two swapped", [x, b, right, left], ["save T"], false],
      ["an edit the database refuses", [edited, b, right, left], [], false],
      ["another change: the refused edit goes with it", [edited, right, left], ["save X", `delete ${sessionDbId(b)}`], false],
    ];
    for (const [what, slots, calls, warned] of steps) {
      storage.refusing = what.includes("refuses");
      storage.calls.length = 0;
      const warnings = out.of("warn").length;
      await mirror.save(slots);
      expect([what, storage.calls]).toEqual([what, calls]);
      expect([what, out.of("warn").length > warnings]).toEqual([what, warned]);
      if (storage.refusing) continue;
      const wanted = new Map(sessionInputs(slots).map((i) => [i.id, storage.rowOf(i)]));
      expect([what, [...storage.table].sort()]).toEqual([what, [...wanted].sort()]);
    }
    expect(storage.table.get(idT)).toContain('"left"');
    // A row removed beside the mirror is written again while a slot gives it.
    storage.table.delete(idT);
    mirror.forget([idT]);
    storage.calls.length = 0;
    await mirror.save([edited, right, left]);
    expect(storage.calls).toEqual(["save T"]);
  });

  it("tells the user once per failure: again only after a pass has written since", async () => {
    out = captureConsole();
    const storage = answeringStorage();
    const { mirror, told } = recordingMirror(storage);
    storage.refusing = ["save"];
    await mirror.save(slots("a"));
    await mirror.save(slots("b"));
    expect(told).toEqual([DATABASE_BEHIND_TEXT]);
    storage.refusing = [];
    await mirror.save(slots("c"));
    storage.refusing = ["save", "delete"];
    await mirror.save(slots("d"));
    expect(told).toEqual([DATABASE_BEHIND_TEXT, DATABASE_BEHIND_TEXT]);
    expect(out.of("error")).toEqual(Array(3).fill("❌ Database save error: database or disk is full"));
  });
});
