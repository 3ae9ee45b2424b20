// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import type { StorageService } from "../storage/StorageService";
import type { SessionInput } from "../storage/types";
import { captureConsole } from "../storage/testkit";
import { SessionMirror } from "./mirror";
import type { SessionSlot } from "./types";

function fakeStorage(initialized = true) {
  const passes: Array<{ inputs: SessionInput[]; finish: (error?: unknown) => void }> = [];
  const storage = {
    isInitialized: () => initialized,
    saveSessions: (inputs: SessionInput[]) =>
      new Promise<void>((resolve, reject) => {
        passes.push({ inputs, finish: (error) => (error ? reject(error) : resolve()) });
      }),
  };
  return { storage: storage as unknown as StorageService, passes };
}

const slots = (title: string): SessionSlot[] => [
  { date: "2025-03-10", day: 1, hour: 9, title, startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0 },
];
const tick = () => new Promise((r) => setTimeout(r, 0));

let out: ReturnType<typeof captureConsole>;
afterEach(() => out.restore());

describe("the database mirror", () => {
  it("changes of one task share a pass; changes during a pass wait, and only the newest follows it", async () => {
    out = captureConsole();
    const { storage, passes } = fakeStorage();
    const mirror = new SessionMirror(storage);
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
});
