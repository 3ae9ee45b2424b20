// @vitest-environment node
import { describe, expect, it } from "vitest";
import { captureConsole } from "../storage/testkit";
import { loadStoredState, sessionInputs, storedStateText, initialCalendarState, type KeyValueStore } from "./storedState";
import type { SessionSlot } from "./types";

function memoryStore(items: Record<string, string> = {}): KeyValueStore & { items: Record<string, string> } {
  return {
    items,
    getItem: (k) => (k in items ? items[k] : null),
    setItem: (k, v) => {
      items[k] = v;
    },
    removeItem: (k) => {
      delete items[k];
    },
  };
}

// The load gives every titled slot without an id one of its own.
const withId = (slot: object) => ({ ...slot, sessionId: expect.any(String) });

describe("start-up load and its migrations", () => {
  it("a first start stores the marker and the write stores the exact first-launch text", () => {
    const store = memoryStore();
    expect(loadStoredState(store)).toEqual({ state: null, held: false });
    expect(store.items).toEqual({ "tessivar-migration-v2": "done" });
    expect(storedStateText(initialCalendarState())).toBe(
      '{"slots":[],"allLabels":["Work","Personal","Meeting","Project"],' +
        '"labelColors":[{"name":"Work","color":"#3B82F6"},{"name":"Personal","color":"#10B981"},' +
        '{"name":"Meeting","color":"#F59E0B"},{"name":"Project","color":"#8B5CF6"}]}',
    );
  });

  it("stored state from before the local-date migration is cleared once", () => {
    const out = captureConsole();
    const store = memoryStore({ "tessivar-sessions": '{"slots":[{"date":"2025-03-10"}]}' });
    expect(loadStoredState(store)).toEqual({ state: null, held: false });
    out.restore();
    expect(out.texts()).toEqual(["Migrating from UTC dates to local dates - clearing old data"]);
    expect(store.items).toEqual({ "tessivar-migration-v2": "done" });
  });

  it("loads stored state, marks the database migration once, keeps present empty lists", () => {
    const text = '{"slots":[],"allLabels":["A"],"labelColors":[]}';
    const store = memoryStore({ "tessivar-sessions": text, "tessivar-migration-v2": "done" });
    expect(loadStoredState(store).state).toEqual({ slots: [], allLabels: ["A"], labelColors: [] });
    expect(store.items["tessivar-db-migration"]).toBe("done");
    expect(loadStoredState(store).state).toEqual({ slots: [], allLabels: ["A"], labelColors: [] });
  });

  it("missing or null parts take their defaults", () => {
    const store = memoryStore({ "tessivar-sessions": '{"slots":null}', "tessivar-migration-v2": "done" });
    expect(loadStoredState(store)).toEqual({ state: initialCalendarState(), held: false });
  });

  it("damaged text is kept under a key of its own, beside every earlier one, before anything replaces it", () => {
    const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions-unreadable": "older" });
    const slot = { date: "2025-03-10", day: 1, hour: 9, title: "Focus" };
    const cases: Array<[text: string, error: ErrorConstructor | null, slots: object[] | null]> = [
      ['{"slots":[{"date":"2025-03-10",}]}', SyntaxError, null],
      ["null", TypeError, null],
      ['{"slots":{"0":{}}}', TypeError, null],
      // Entries that are not slots are left out; the rest is taken over.
      [`{"slots":[null,${JSON.stringify(slot)},7,"x",[]],"allLabels":["A"]}`, null, [slot]],
    ];
    const kept = ["older"];
    for (const [text, error, slots] of cases) {
      const out = captureConsole();
      store.items["tessivar-sessions"] = text;
      const loaded = loadStoredState(store);
      out.restore();
      expect(loaded.held).toBe(false);
      if (error) expect(loaded.error).toBeInstanceOf(error);
      expect(loaded.state?.slots ?? null).toEqual(slots?.map(withId) ?? null);
      kept.push(text);
      const key = `tessivar-sessions-unreadable-${kept.length}`;
      expect(store.items[key]).toBe(text);
      expect(store.items["tessivar-sessions"]).toBe(text);
      expect(out.of("warn").at(-1)).toBe(`Unreadable stored sessions kept under "${key}"`);
    }
    expect(Object.keys(store.items).filter((k) => k.startsWith("tessivar-sessions-unreadable")).map((k) => store.items[k])).toEqual(kept);
    // A text kept already is not copied again (the same damage found at the next start).
    const out = captureConsole();
    loadStoredState(store);
    out.restore();
    expect(Object.keys(store.items).filter((k) => k.startsWith("tessivar-sessions-unreadable"))).toHaveLength(kept.length);
  });

  it("labels, colours, linked items and notes of the wrong kind are left out, the text kept aside first", () => {
    const slot = { date: "2025-03-10", day: 1, hour: 9, title: "Focus" };
    const item = { id: "f1", name: "a.txt", path: "/a.txt", size: 1, type: "file", tracked: false };
    const colors = [{ name: "Work", color: "#3B82F6" }];
    const defaults = initialCalendarState();
    const cases: Array<[stored: object, taken: object]> = [
      [{ slots: [{ ...slot, labels: "Work" }] }, { slots: [slot] }],
      [{ slots: [{ ...slot, labels: [null, "Work", 3] }] }, { slots: [{ ...slot, labels: ["Work"] }] }],
      [{ slots: [{ ...slot, files: "x" }, { ...slot, hour: 10, files: [item, null] }] }, { slots: [slot, { ...slot, hour: 10, files: [item] }] }],
      [{ slots: [{ ...slot, notes: 5 }] }, { slots: [slot] }],
      // A title that is not text is no session's title; a null one leaves the slot untitled.
      [{ slots: [{ ...slot, title: 5 }, slot, { ...slot, title: null }] }, { slots: [slot, { ...slot, title: null }] }],
      [{ slots: [slot], allLabels: "Work", labelColors: {} }, { slots: [slot], allLabels: defaults.allLabels, labelColors: defaults.labelColors }],
      [{ slots: [slot], allLabels: [null, "Work"], labelColors: [null, ...colors, { name: 1, color: "#000000" }] }, { slots: [slot], allLabels: ["Work"], labelColors: colors }],
    ];
    for (const [stored, taken] of cases) {
      const text = JSON.stringify(stored);
      const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": text });
      const out = captureConsole();
      const loaded = loadStoredState(store);
      out.restore();
      const slots = (taken as { slots: SessionSlot[] }).slots.map((s) => (s.title ? withId(s) : s));
      expect(loaded).toEqual({ state: { ...defaults, ...taken, slots }, held: false });
      expect(store.items["tessivar-sessions-unreadable"]).toBe(text);
    }
  });

  it("damaged text that the storage refuses to copy aside is held, so that this run writes nothing over it", () => {
    for (const text of ["{", '{"slots":[null]}']) {
      const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": text });
      const setItem = store.setItem;
      store.setItem = (key, value) => {
        if (key.startsWith("tessivar-sessions-unreadable")) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        setItem(key, value);
      };
      const out = captureConsole();
      expect(loadStoredState(store).held).toBe(true);
      out.restore();
      expect(out.of("error")).toEqual([expect.stringMatching(/^Could not keep the unreadable stored sessions under "tessivar-sessions-unreadable":/)]);
      expect(store.items["tessivar-sessions"]).toBe(text);
    }
  });
});

describe("mirror inputs", () => {
  it("a titled slot without a date is left out with one warning; every other session is mirrored", () => {
    const undated = [null, undefined, 20250310, "x", ""].map((date) => ({ day: 1, hour: 9, title: "Lost", date }) as unknown as SessionSlot);
    const kept = { date: "2025-03-10", day: 1, hour: 14, title: "Kept" };
    const out = captureConsole();
    const inputs = sessionInputs([undated[0], kept, ...undated.slice(1), { ...kept, title: "" }]);
    out.restore();
    expect(inputs.map((i) => i.title)).toEqual(["Kept"]);
    expect(out.of("warn")).toEqual(["⚠️  Left out of the database: 5 titled slots without a date"]);
  });

  it("one per titled slot, with the older form's fallbacks", () => {
    const slots = [
      { date: "2025-03-10", day: 1, hour: 9, title: "abc", startHour: 9, startMinute: 0, endHour: 10, endMinute: 30, column: 1, labels: ["Work"], notes: "n", sessionId: "s" },
      { date: "2025-03-10", day: 1, hour: 9, title: "" },
      { date: "2025-03-10", day: 1, hour: 14, title: "old" },
    ] as SessionSlot[];
    expect(sessionInputs(slots)).toEqual([
      { id: "15f3ebc9-20250310-90-1030", title: "abc", date: "2025-03-10", startHour: 9, startMinute: 0, endHour: 10, endMinute: 30, labels: ["Work"], notes: "n", column: 1 },
      { id: expect.stringMatching(/-20250310-140-150$/), title: "old", date: "2025-03-10", startHour: 14, startMinute: 0, endHour: 15, endMinute: 0, labels: [], notes: "", column: 0 },
    ]);
  });
});
