// The calendar's stored cells against key-value storage that refuses writes.
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole } from "../storage/testkit";
import { storedStateText, initialCalendarState } from "./storedState";
import { history, memoryStore, quotaStore } from "./fixtures";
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
});
