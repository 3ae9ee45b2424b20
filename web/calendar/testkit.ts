// Test support for the calendar's rendered tests: the grid's quarter cells,
// pointer gestures on them and the stored state. Not imported by the page.
import { cleanup, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { captureConsole } from "../storage/testkit";
import type { SessionSlot } from "./types";
import { afterNextFrame } from "./useCalendarState";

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

/** Resolves once a key-value write that waits for the next frame has been done: it was asked for first, so it runs first. */
export const written = () => new Promise<void>((resolve) => afterNextFrame(resolve));

/** The stored slots, once the writes of the changes made so far are done. */
export async function storedSlots(): Promise<SessionSlot[]> {
  await written();
  return (JSON.parse(localStorage.getItem("tessivar-sessions")!) as { slots: SessionSlot[] }).slots;
}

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

