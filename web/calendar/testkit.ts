// Test support for the calendar's rendered tests: the grid's quarter cells,
// pointer gestures on them and the stored state. Not imported by the page.
import { cleanup, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { captureConsole } from "../storage/testkit";
import type { KeyValueStore } from "./storedState";
import { addDays } from "./time";
import type { SessionSlot } from "./types";

export type Quarter = [day: number, hour: number, col: number, quarter: number];

export const quarter = (day: number, hour: number, col: number, q: number) =>
  document.querySelector(`[data-day="${day}"][data-hour="${hour}"][data-col="${col}"][data-quarter="${q}"]`) as HTMLElement;

/** Press on the first quarter, pass over the others, release on the last. */
export function drag(cells: Quarter[]) {
  const [first, ...rest] = cells.map(([d, h, c, q]) => quarter(d, h, c, q));
  fireEvent.mouseDown(first);
  for (const cell of rest) fireEvent.mouseOver(cell);
  fireEvent.mouseUp(rest.at(-1) ?? first);
}

export const storedSlots = () =>
  (JSON.parse(localStorage.getItem("tessivar-sessions")!) as { slots: SessionSlot[] }).slots;

/**
 * Each test of the file starts with empty key-value storage, the console
 * captured in `ctx.out` and the date at Monday 31 March 2025, 8:20 (its week
 * starts on Sunday 30 March); all of it is undone after the test.
 */
export function mondayMorning() {
  const ctx = {} as { out: ReturnType<typeof captureConsole> };
  beforeEach(() => {
    localStorage.clear();
    ctx.out = captureConsole();
    vi.useFakeTimers({ now: new Date(2025, 2, 31, 8, 20), toFake: ["Date"] });
  });
  afterEach(() => {
    cleanup();
    ctx.out.restore();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return ctx;
}

/** Key-value storage in memory; `items` holds what is stored. */
export function memoryStore(items: Record<string, string> = {}): KeyValueStore & { items: Record<string, string> } {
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

/** Key-value storage with the page's quota: keys and values of the origin together, in characters. */
export function quotaStore(items: Record<string, string> = {}, quota = 5_242_880) {
  const store = memoryStore(items);
  const size = () => Object.entries(store.items).reduce((n, [k, v]) => n + k.length + v.length, 0);
  store.setItem = (key, value) => {
    if (size() - (store.items[key]?.length ?? -key.length) + value.length > quota) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    store.items[key] = value;
  };
  return store;
}

/** Sessions of past weeks as the calendar stores them (per-hour slots), about 440 characters each. */
export function history(sessions: number): SessionSlot[] {
  const slots: SessionSlot[] = [];
  for (let i = 0; i < sessions; i++) {
    const day = 1 + (i % 5);
    const date = addDays("2025-03-09", day - 7 * (1 + Math.floor(i / 40))).date;
    const startHour = 8 + (i % 8);
    const endMinute = i % 2 ? 30 : 0;
    const common = {
      date, day, title: `Session ${i}`, labels: ["Work"], notes: `Notes of session ${i}: what was done and what is next.`,
      startHour, startMinute: 0, endHour: startHour + 1, endMinute, column: i % 2, sessionId: `0000000${i}-aaaa-4bbb-8ccc-dddddddddddd`,
    };
    slots.push({ hour: startHour, ...common });
    if (endMinute) slots.push({ hour: startHour + 1, ...common });
  }
  return slots;
}
