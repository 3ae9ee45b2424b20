// The record of rows that are to go: what a change puts on it, what takes
// rows off, and a store that refuses it.
import { describe, expect, it } from "vitest";
import { captureConsole } from "../storage/testkit";
import { memoryStore, quotaStore } from "./fixtures";
import { RemovalRecord } from "./removals";
import { sessionInputOf, writeStoredState } from "./storedState";
import type { LinkedItem, SessionSlot } from "./types";

const item = (metadataId: string): LinkedItem => ({ id: `i-${metadataId}`, name: "a.txt", path: "/a.txt", size: 1, type: "file", metadataId, tracked: true });
const slot = (title: string, startHour: number, files?: LinkedItem[]): SessionSlot => ({
  date: "2025-03-10", day: 1, hour: startHour, title, startHour, startMinute: 0, endHour: startHour + 1, endMinute: 0, column: 0, sessionId: `s-${title}`, ...(files ? { files } : {}),
});
const rowOf = (s: SessionSlot) => sessionInputOf(s)!.id;
const LABELS = { allLabels: [], labelColors: [] };
const pending = (store: ReturnType<typeof memoryStore>) => JSON.parse(store.items["tessivar-pending-removals"] ?? "null");

describe("the pending removals", () => {
  it("a change puts the rows it drops on the record with its slots; the rows its slots name, or removed, leave it", () => {
    const a = slot("A", 9, [item("m-a")]);
    const b = slot("B", 11);
    const store = memoryStore();
    const record = new RemovalRecord(store);
    expect(record.load([a, b])).toEqual({ sessions: [], files: [] });
    // A picked item's row before "Save"; the session row a pass writes ahead of the stored text.
    const moved = { ...b, hour: 13, startHour: 13, endHour: 14 };
    record.aboutToWrite({ sessions: [rowOf(a), rowOf(moved)], files: ["m-new"] });
    expect(pending(store)).toEqual({ sessions: [rowOf(moved)], files: ["m-new"] });

    // The move and the pick's Save are stored; A leaves with its item, B's old row is already gone.
    const saved = { ...moved, files: [item("m-new")] };
    const next = [saved];
    writeStoredState(store, { slots: next, ...LABELS }, "America/New_York", record.writeFor(next, { files: ["m-a"], mayHold: (id) => id !== rowOf(b) }));
    expect(pending(store)).toEqual({ sessions: [rowOf(a)], files: ["m-a"] });
    record.removed({ sessions: [rowOf(a)], files: ["m-a"] });
    expect(store.items).not.toHaveProperty("tessivar-pending-removals");

    // The next start finishes what is left, and nothing the stored text names.
    store.items["tessivar-pending-removals"] = JSON.stringify({ sessions: [rowOf(saved), "gone"], files: ["m-new", "m-gone"] });
    expect(new RemovalRecord(store).load(next)).toEqual({ sessions: ["gone"], files: ["m-gone"] });
    // A record that cannot be read removes nothing.
    store.items["tessivar-pending-removals"] = "{";
    const out = captureConsole();
    expect(new RemovalRecord(store).load(next)).toEqual({ sessions: [], files: [] });
    expect(out.of("warn")).toEqual([expect.stringMatching(/^The pending removals under "tessivar-pending-removals" cannot be read:/)]);
    out.restore();
  });

  it("a full storage still takes a Delete, whose record grows as its slots shrink; a change that grows is refused whole", () => {
    const a = slot("A", 9);
    const b = { ...slot("B", 11), notes: "n".repeat(400) };
    const store = memoryStore();
    const record = new RemovalRecord(store);
    record.load([]);
    writeStoredState(store, { slots: [a, b], ...LABELS }, "America/New_York", record.writeFor([a, b]));
    const full = quotaStore({ ...store.items }, Object.entries(store.items).reduce((n, [k, v]) => n + k.length + v.length, 0));
    const kept = new RemovalRecord(full);
    kept.load([a, b]);
    writeStoredState(full, { slots: [a], ...LABELS }, "America/New_York", kept.writeFor([a]));
    expect(JSON.parse(full.items["tessivar-sessions"]).slots).toEqual([a]);
    expect(pending(full)).toEqual({ sessions: [rowOf(b)], files: [] });

    const before = { ...full.items };
    const c = { ...slot("C", 14), notes: "n".repeat(500) };
    expect(() => writeStoredState(full, { slots: [c], ...LABELS }, "America/New_York", kept.writeFor([c]))).toThrow(DOMException);
    expect(full.items).toEqual(before);
  });

  it("a record the storage refuses notes nothing, and a refused write of the slots puts the record back", () => {
    const a = slot("A", 9);
    const store = memoryStore();
    const record = new RemovalRecord(store);
    record.load([a]);
    writeStoredState(store, { slots: [a], ...LABELS }, "America/New_York", record.writeFor([a]));
    const setItem = store.setItem;
    store.setItem = () => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
    expect(() => record.aboutToWrite({ files: ["m-new"] })).toThrow(DOMException);
    store.setItem = (key, value) => {
      if (key === "tessivar-sessions") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(key, value);
    };
    expect(() => writeStoredState(store, { slots: [], ...LABELS }, "America/New_York", record.writeFor([]))).toThrow(DOMException);
    expect(store.items).not.toHaveProperty("tessivar-pending-removals");
    // Still as stored: the same change, stored, notes A's row, and nothing else.
    store.setItem = setItem;
    writeStoredState(store, { slots: [], ...LABELS }, "America/New_York", record.writeFor([]));
    expect(pending(store)).toEqual({ sessions: [rowOf(a)], files: [] });
  });
});
