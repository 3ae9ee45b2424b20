// The calendar's stored cells against key-value storage that refuses writes.
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole } from "../storage/testkit";
import { storedStateText, initialCalendarState } from "./storedState";
import { history, memoryStore, quotaStore } from "./fixtures";
import type { SessionSlot } from "./types";
import { written } from "./testkit";
import { useCalendarState } from "./useCalendarState";
import type { StoredCalendarState } from "./types";
import { STORAGE_FULL_TEXT } from "./unsavedNotice";

let out: ReturnType<typeof captureConsole>;
let alerts: string[];
beforeEach(() => {
  out = captureConsole();
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((text) => void alerts.push(String(text)));
});
afterEach(() => {
  out.restore();
  vi.restoreAllMocks();
});

describe("the stored cells", () => {
  it("a write past the storage's quota names the full storage and keeps what was stored before", async () => {
    const state = { ...initialCalendarState(), slots: history(40) };
    const text = storedStateText(state);
    const store = quotaStore({ "tessivar-migration-v2": "done", "tessivar-timezone": "America/New_York", "tessivar-sessions": text }, text.length + 200);
    const { result } = renderHook(() => useCalendarState(store));
    await waitFor(() => expect(result.current.slots).toHaveLength(state.slots.length));
    const more = { ...state.slots[0], date: "2025-03-11", day: 2, notes: "x".repeat(500) };
    act(() => result.current.setSlots([...result.current.slots, more]));
    await written();
    expect(alerts).toEqual([STORAGE_FULL_TEXT]);
    expect(out.of("error")).toEqual([expect.stringMatching(/^Error saving sessions:/)]);
    expect(store.items["tessivar-sessions"]).toBe(text);
  });

  it("changes until the next frame share one write after it; a write still waiting is done when the page hides or the calendar unmounts", async () => {
    const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-timezone": "America/New_York" });
    const writes: string[] = [];
    const setItem = store.setItem;
    store.setItem = (key, value) => {
      if (key === "tessivar-sessions") writes.push(value);
      setItem(key, value);
    };
    const { result, unmount } = renderHook(() => useCalendarState(store));
    await written();
    const titles = () => writes.map((text) => (JSON.parse(text) as StoredCalendarState).slots.map((s) => s.title).join("+"));
    const set = (...titles: string[]) => act(() => result.current.setSlots(history(titles.length).map((s, i) => ({ ...s, title: titles[i] }))));
    set("A");
    set("B");
    expect(titles()).toEqual([""]);
    await written();
    expect(titles()).toEqual(["", "B"]);
    set("C");
    window.dispatchEvent(new Event("pagehide"));
    expect(titles()).toEqual(["", "B", "C"]);
    set("D");
    unmount();
    expect(titles()).toEqual(["", "B", "C", "D"]);
    await written();
    expect(titles()).toHaveLength(4);
  });

  it("a zone change in a held run stores neither the zone nor the sessions; the next change shifts from the zone shown", async () => {
    const slot = { date: "2025-03-10", day: 1, hour: 9, title: "Focus", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0 };
    const text = JSON.stringify({ slots: [null, slot] });
    const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-timezone": "America/New_York", "tessivar-sessions": text });
    const setItem = store.setItem;
    store.setItem = (key, value) => {
      if (key.startsWith("tessivar-sessions-unreadable")) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(key, value);
    };
    const { result } = renderHook(() => useCalendarState(store));
    await waitFor(() => expect(result.current.slots).toHaveLength(1));
    for (const [zone, hour] of [["America/Los_Angeles", 6], ["America/Chicago", 8]] as const) {
      act(() => result.current.setTimezone(zone));
      await waitFor(() => expect(result.current.slots[0].startHour).toBe(hour));
    }
    await new Promise((r) => setTimeout(r, 150));
    expect(store.items["tessivar-timezone"]).toBe("America/New_York");
    expect(store.items["tessivar-sessions"]).toBe(text);
  });

  const focus: SessionSlot = { date: "2025-03-11", day: 2, hour: 10, title: "Review", startHour: 10, startMinute: 0, endHour: 11, endMinute: 0, column: 0, sessionId: "s-review" };
  const ET = "America/New_York";
  const PT = "America/Los_Angeles";
  /** What the store holds: the zone and each session's title with its start. */
  const held = (store: { items: Record<string, string> }) => ({
    zone: store.items["tessivar-timezone"],
    sessions: (JSON.parse(store.items["tessivar-sessions"]) as StoredCalendarState).slots.map((s) => `${s.title} ${s.startHour}`),
  });
  /** A store that refuses writes of the keys in `refusing`, as a full one does. */
  function refusingStore() {
    const text = storedStateText({ ...initialCalendarState(), slots: [focus] });
    const store = Object.assign(memoryStore({ "tessivar-migration-v2": "done", "tessivar-timezone": ET, "tessivar-sessions": text }), { refusing: new Set<string>() });
    const setItem = store.setItem;
    store.setItem = (key, value) => {
      if (store.refusing.has(key)) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(key, value);
    };
    return store;
  }

  it("a zone change stores the zone with the sessions it shifted in its own task, a change still waiting for its frame included", async () => {
    const store = refusingStore();
    const { result } = renderHook(() => useCalendarState(store));
    await waitFor(() => expect(result.current.slots).toHaveLength(1));
    await written();
    act(() => {
      result.current.setSlots([...result.current.slots, { ...focus, title: "Plan", startHour: 13, hour: 13, endHour: 14, sessionId: "s-plan" }]);
    });
    act(() => result.current.setTimezone(PT));
    expect(held(store)).toEqual({ zone: PT, sessions: ["Review 7", "Plan 10"] });
    // The write the first change waited for, and the one after the shift settles, keep both as they are.
    await written();
    await new Promise((r) => setTimeout(r, 150));
    await written();
    expect(held(store)).toEqual({ zone: PT, sessions: ["Review 7", "Plan 10"] });
  });

  it.each([
    ["the zone", "tessivar-timezone"],
    ["the sessions", "tessivar-sessions"],
    ["the rows it leaves to remove", "tessivar-pending-removals"],
  ])("a zone change whose write of %s is refused keeps both as stored, says so, and the next write that fits stores both", async (_, key) => {
    const store = refusingStore();
    const { result } = renderHook(() => useCalendarState(store));
    await waitFor(() => expect(result.current.slots).toHaveLength(1));
    await written();
    store.refusing.add(key);
    act(() => result.current.setTimezone(PT));
    expect(held(store)).toEqual({ zone: ET, sessions: ["Review 10"] });
    expect(alerts).toEqual([STORAGE_FULL_TEXT]);
    // The screen keeps the zone chosen with the sessions shifted into it.
    expect([result.current.timezone, result.current.slots[0].startHour]).toEqual([PT, 7]);
    await new Promise((r) => setTimeout(r, 150));
    await written();
    expect(held(store)).toEqual({ zone: ET, sessions: ["Review 10"] });
    store.refusing.clear();
    act(() => result.current.setSlots(result.current.slots.map((s) => ({ ...s, notes: "n" }))));
    await written();
    expect(held(store)).toEqual({ zone: PT, sessions: ["Review 7"] });
  });
});
