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

describe("start-up load and its migrations", () => {
  it("a first start stores the marker and the write stores the exact first-launch text", () => {
    const store = memoryStore();
    expect(loadStoredState(store)).toBeNull();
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
    expect(loadStoredState(store)).toBeNull();
    out.restore();
    expect(out.texts()).toEqual(["Migrating from UTC dates to local dates - clearing old data"]);
    expect(store.items).toEqual({ "tessivar-migration-v2": "done" });
  });

  it("loads stored state, marks the database migration once, keeps present empty lists", () => {
    const text = '{"slots":[],"allLabels":["A"],"labelColors":[]}';
    const store = memoryStore({ "tessivar-sessions": text, "tessivar-migration-v2": "done" });
    expect(loadStoredState(store)).toEqual({ slots: [], allLabels: ["A"], labelColors: [] });
    expect(store.items["tessivar-db-migration"]).toBe("done");
    expect(loadStoredState(store)).toEqual({ slots: [], allLabels: ["A"], labelColors: [] });
  });

  it("missing or null parts take their defaults", () => {
    const store = memoryStore({ "tessivar-sessions": '{"slots":null}', "tessivar-migration-v2": "done" });
    expect(loadStoredState(store)).toEqual(initialCalendarState());
  });

  it("text that cannot be read throws after it is kept under a key of its own, the newest one", () => {
    const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-sessions-unreadable": "older" });
    const cases: Array<[string, ErrorConstructor]> = [
      ['{"slots":[{"date":"2025-03-10",}]}', SyntaxError],
      ["null", TypeError],
    ];
    for (const [text, error] of cases) {
      const out = captureConsole();
      store.items["tessivar-sessions"] = text;
      expect(() => loadStoredState(store)).toThrow(error);
      out.restore();
      expect(store.items["tessivar-sessions-unreadable"]).toBe(text);
      expect(store.items["tessivar-sessions"]).toBe(text);
      expect(out.of("warn")).toEqual(['Unreadable stored sessions kept under "tessivar-sessions-unreadable"']);
    }
    expect(store.items["tessivar-db-migration"]).toBeUndefined();
  });
});

describe("mirror inputs", () => {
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
