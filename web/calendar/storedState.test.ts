// @vitest-environment node
import { describe, expect, it } from "vitest";
import { captureConsole } from "../storage/testkit";
import { loadStoredState, sessionInputs, storedStateText, initialCalendarState } from "./storedState";
import { history, memoryStore, quotaStore } from "./fixtures";
import type { SessionSlot } from "./types";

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
    // Text that cannot be read is kept whole; of one that can, only what the load leaves out.
    const cases: Array<[text: string, error: ErrorConstructor | null, slots: object[] | null, aside?: string]> = [
      ['{"slots":[{"date":"2025-03-10",}]}', SyntaxError, null],
      ["null", TypeError, null],
      ['{"slots":{"0":{}}}', TypeError, null],
      // Entries that are not slots are left out; the rest is taken over.
      [
        `{"slots":[null,${JSON.stringify(slot)},7,"x",[]],"allLabels":["A"]}`,
        null,
        [slot],
        '{"slots":[{"at":0,"entry":null},{"at":2,"entry":7},{"at":3,"entry":"x"},{"at":4,"entry":[]}]}',
      ],
    ];
    const kept = ["older"];
    for (const [stored, error, slots, aside] of cases) {
      const text = aside ?? stored;
      const out = captureConsole();
      store.items["tessivar-sessions"] = stored;
      const loaded = loadStoredState(store);
      out.restore();
      expect(loaded.held).toBe(false);
      if (error) expect(loaded.error).toBeInstanceOf(error);
      expect(loaded.state?.slots ?? null).toEqual(slots?.map(withId) ?? null);
      kept.push(text);
      const key = `tessivar-sessions-unreadable-${kept.length}`;
      expect(store.items[key]).toBe(text);
      expect(store.items["tessivar-sessions"]).toBe(stored);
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
    const cases: Array<[stored: object, taken: object, aside: object]> = [
      [{ slots: [{ ...slot, labels: "Work" }] }, { slots: [slot] }, { slots: [{ at: 0, entry: { ...slot, labels: "Work" } }] }],
      [{ slots: [{ ...slot, labels: [null, "Work", 3] }] }, { slots: [{ ...slot, labels: ["Work"] }] }, { slots: [{ at: 0, entry: { ...slot, labels: [null, "Work", 3] } }] }],
      [
        { slots: [{ ...slot, files: "x" }, { ...slot, hour: 10, files: [item, null] }] },
        { slots: [slot, { ...slot, hour: 10, files: [item] }] },
        { slots: [{ at: 0, entry: { ...slot, files: "x" } }, { at: 1, entry: { ...slot, hour: 10, files: [item, null] } }] },
      ],
      [{ slots: [{ ...slot, notes: 5 }] }, { slots: [slot] }, { slots: [{ at: 0, entry: { ...slot, notes: 5 } }] }],
      // A title that is not text is no session's title; a null one leaves the slot untitled.
      [{ slots: [{ ...slot, title: 5 }, slot, { ...slot, title: null }] }, { slots: [slot, { ...slot, title: null }] }, { slots: [{ at: 0, entry: { ...slot, title: 5 } }] }],
      [
        { slots: [slot], allLabels: "Work", labelColors: {} },
        { slots: [slot], allLabels: defaults.allLabels, labelColors: defaults.labelColors },
        { slots: [], allLabels: "Work", labelColors: {} },
      ],
      [
        { slots: [slot], allLabels: [null, "Work"], labelColors: [null, ...colors, { name: 1, color: "#000000" }] },
        { slots: [slot], allLabels: ["Work"], labelColors: colors },
        { slots: [], allLabels: [null, "Work"], labelColors: [null, ...colors, { name: 1, color: "#000000" }] },
      ],
    ];
    for (const [stored, taken, aside] of cases) {
      const text = JSON.stringify(stored);
      const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": text });
      const out = captureConsole();
      const loaded = loadStoredState(store);
      out.restore();
      const slots = (taken as { slots: SessionSlot[] }).slots.map((s) => (s.title ? withId(s) : s));
      expect(loaded).toEqual({ state: { ...defaults, ...taken, slots }, held: false });
      expect(JSON.parse(store.items["tessivar-sessions-unreadable"])).toEqual(aside);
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

describe("a long history", () => {
  it("with one bad entry saves: only what the load leaves out is kept aside", () => {
    // As 6,000 sessions in the page's 5,242,880 characters: a second copy of the text does not fit.
    const slots = history(1_000);
    const text = JSON.stringify({ ...initialCalendarState(), slots: [...slots.slice(0, 3), null, ...slots.slice(3)] });
    const store = quotaStore({ "tessivar-migration-v2": "done", "tessivar-sessions": text }, Math.round(text.length * 1.8));
    const out = captureConsole();
    const loaded = loadStoredState(store);
    out.restore();
    expect(loaded.held).toBe(false);
    expect(store.items["tessivar-sessions-unreadable"]).toBe('{"slots":[{"at":3,"entry":null}]}');
    // The write after the load fits beside it.
    store.setItem("tessivar-sessions", storedStateText(loaded.state!));
    expect(JSON.parse(store.items["tessivar-sessions"]).slots).toEqual(slots);
  });

  it("is written byte for byte as one JSON text, also after one slot is replaced", () => {
    const state = { ...initialCalendarState(), slots: history(50) };
    expect(storedStateText(state)).toBe(JSON.stringify(state));
    const slots = [...state.slots];
    slots[7] = { ...slots[7], notes: 'a "quoted"\nline' };
    expect(storedStateText({ ...state, slots })).toBe(JSON.stringify({ ...state, slots }));
  });
});

describe("numbers and dates in other forms", () => {
  it("numbers stored as text are read as numbers; what cannot be read is left out after it is kept aside", () => {
    const timed = { date: "2025-03-10", day: 1, hour: 9, title: "Timed", startHour: 9, startMinute: 0, endHour: 10, endMinute: 30, column: 0 };
    const cases: Array<[stored: Record<string, unknown>, read: Record<string, unknown> | null]> = [
      [{ date: "2025-03-10", day: 1, hour: "11", title: "Legacy" }, { date: "2025-03-10", day: 1, hour: 11, title: "Legacy" }],
      [{ ...timed, startHour: "9", startMinute: "0", endHour: "10", endMinute: "30", column: "1", day: "1" }, { ...timed, column: 1 }],
      [{ ...timed, startHour: null, endMinute: null }, (({ startHour, endMinute, ...rest }) => rest)(timed)],
      [{ ...timed, hour: "eleven" }, null],
      [{ ...timed, endHour: 10.5 }, null],
      [{ ...timed, startMinute: 75 }, null],
      [{ ...timed, column: 2 }, null],
      [{ ...timed, hour: "-1" }, null],
      // A titled slot that neither its times nor an hour place.
      [{ date: "2025-03-10", day: 1, title: "Nowhere", startHour: 9 }, null],
    ];
    for (const [stored, read] of cases) {
      const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": JSON.stringify({ slots: [timed, stored] }) });
      const out = captureConsole();
      const loaded = loadStoredState(store);
      out.restore();
      expect([stored, loaded.state!.slots]).toEqual([stored, read ? [withId(timed), withId(read)] : [withId(timed)]]);
      expect(JSON.parse(store.items["tessivar-sessions-unreadable"])).toEqual({ slots: [{ at: 1, entry: stored }] });
      // What is drawn is what is mirrored.
      for (const input of sessionInputs(loaded.state!.slots)) expect(typeof input.startHour + typeof input.endHour).toBe("numbernumber");
    }
  });

  it("a date in another form is read as its calendar date with its weekday, or left out", () => {
    const slot = { day: 2, hour: 9, title: "Dated" };
    const cases: Array<[date: unknown, read: string | null, day?: number]> = [
      ["2026/12/15", "2026-12-15"],
      ["2026-12-15T23:30:00.000Z", "2026-12-15"],
      ["2026-12-15 08:00", "2026-12-15"],
      ["2026.1.5", "2026-01-05", 1],
      // The weekday is the date's own: a slot under another weekday is drawn nowhere.
      ["2026-12-16", "2026-12-16", 3],
      ["2026/02/30", null],
      ["15/12/2026", null],
      [20261215, null],
      [null, null],
    ];
    for (const [date, read, day = 2] of cases) {
      const stored = { ...slot, date };
      const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": JSON.stringify({ slots: [stored] }) });
      const out = captureConsole();
      const loaded = loadStoredState(store);
      out.restore();
      expect([date, loaded.state!.slots]).toEqual([date, read ? [withId({ ...slot, date: read, day })] : []]);
      expect(JSON.parse(store.items["tessivar-sessions-unreadable"])).toEqual({ slots: [{ at: 0, entry: stored }] });
    }
    // An untitled slot is carried along as it is.
    const untitled = { day: 2, hour: 9, title: "", date: "someday" };
    const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions": JSON.stringify({ slots: [untitled] }) });
    expect(loadStoredState(store).state!.slots).toEqual([untitled]);
  });
});
