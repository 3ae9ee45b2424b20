// The calendar's work at a stop, against a recording bridge: the host's
// request and the page's own `pagehide` take the one road, which does the
// key-value write that waits for the frame at once and settles only once the
// mirror's pass under way has ended.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import { captureConsole } from "../storage/testkit";
import type { SessionInput } from "../storage/types";
import { history, memoryStore } from "./fixtures";
import type { SessionSlot, StoredCalendarState } from "./types";

let bridge: RecordingBridge;
let out: ReturnType<typeof captureConsole>;
// The mirror's passes, each held until the test lets it end.
let passes: Array<{ titles: string[]; finish: () => void }>;

beforeEach(async () => {
  out = captureConsole();
  passes = [];
  // The page gives the host its stop handler as its bridge module loads.
  bridge = installRecordingBridge();
  vi.resetModules();
  const { StorageService } = await import("../storage/StorageService");
  vi.spyOn(StorageService, "getInstance").mockReturnValue({
    isInitialized: () => true,
    differingSessions: async (inputs: SessionInput[]) => inputs,
    saveSessions: (inputs: SessionInput[]) =>
      new Promise<void>((finish) => passes.push({ titles: inputs.map((i) => i.title), finish })),
    deleteSessions: async () => {},
    keepRemovalsIn: () => {},
  } as unknown as ReturnType<typeof StorageService.getInstance>);
});
afterEach(() => {
  bridge.uninstall();
  out.restore();
  vi.restoreAllMocks();
});

async function calendar() {
  const { useCalendarState } = await import("./useCalendarState");
  const { written } = await import("./testkit");
  const store = memoryStore({ "tessivar-migration-v2": "done", "tessivar-timezone": "America/New_York" });
  const hook = renderHook(() => useCalendarState(store));
  await written();
  const stored = () => (JSON.parse(store.items["tessivar-sessions"]) as StoredCalendarState).slots.map((s) => s.title);
  const set = (...titles: string[]) =>
    act(() => hook.result.current.setSlots(history(titles.length).map((s, i): SessionSlot => ({ ...s, title: titles[i] }))));
  return { ...hook, store, stored, set };
}

/** Whether the promise has settled by the end of the tasks queued so far. */
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true), () => (done = true));
  await new Promise((r) => setTimeout(r, 0));
  return done;
}

describe("a stop", () => {
  it.each([
    ["the host's request", () => bridge.stop()],
    ["the page's own pagehide", async () => {
      window.dispatchEvent(new Event("pagehide"));
      // The listener's run has no promise of its own; a second run waits for the same work.
      const { finishPendingWork } = await import("../bridge/stop");
      return finishPendingWork();
    }],
  ])("by %s writes the change at once and waits for the mirror's pass", async (_, stop) => {
    const { stored, set } = await calendar();
    set("Fresh");
    expect(stored()).toEqual([]);
    const stopping = stop();
    expect(stored()).toEqual(["Fresh"]);
    await vi.waitFor(() => expect(passes.map((p) => p.titles)).toEqual([["Fresh"]]));
    expect(await settled(stopping)).toBe(false);
    passes[0].finish();
    expect(await settled(stopping)).toBe(true);
  });

  it("a change during the pass is waited for too; a failing piece of work is logged and does not hold the rest", async () => {
    const { onStop } = await import("../bridge/stop");
    const { stored, set } = await calendar();
    set("A");
    await vi.waitFor(() => expect(passes).toHaveLength(1));
    set("B");
    onStop(() => {
      throw new Error("it broke");
    });
    const stopping = bridge.stop();
    expect(stored()).toEqual(["B"]);
    passes[0].finish();
    await vi.waitFor(() => expect(passes.map((p) => p.titles)).toEqual([["A"], ["B"]]));
    expect(await settled(stopping)).toBe(false);
    passes[1].finish();
    await stopping;
    expect(out.of("error")).toEqual([expect.stringMatching(/^Failed to finish before the stop: .*it broke/)]);
  });

  it.each([
    ["a stop writes it at once", true],
    ["the settle's end writes it", false],
  ])("a change made while a zone change settles: %s", async (_, stopping) => {
    const { result, store, stored, set } = await calendar();
    set("Before");
    await vi.waitFor(() => expect(stored()).toEqual(["Before"]));
    act(() => result.current.setTimezone("America/Los_Angeles"));
    set("During");
    if (stopping) {
      void bridge.stop();
      expect(stored()).toEqual(["During"]);
    } else {
      await vi.waitFor(() => expect(stored()).toEqual(["During"]));
    }
    expect(store.items["tessivar-timezone"]).toBe("America/Los_Angeles");
  });

  it("with nothing waiting settles at once; after an unmount the calendar's write is no longer run", async () => {
    const { stored, set, unmount } = await calendar();
    expect(await settled(bridge.stop())).toBe(true);
    set("Gone");
    unmount();
    expect(stored()).toEqual(["Gone"]);
    await vi.waitFor(() => expect(passes).toHaveLength(1));
    passes[0].finish();
    expect(await settled(bridge.stop())).toBe(true);
  });
});
