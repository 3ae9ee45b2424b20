import { describe, expect, it } from "vitest";
import { LastValueWriter, LatestRequest } from "./requestOrder";

function controlledWrites() {
  const started: { key: string; value: string; done: () => void; fail: (e: unknown) => void }[] = [];
  const write = (key: string, value: string) =>
    new Promise<void>((done, fail) => started.push({ key, value, done, fail }));
  return { started, writer: new LastValueWriter(write) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("LatestRequest", () => {
  it("only the request started last is the newest", () => {
    const loads = new LatestRequest();
    const a = loads.start();
    const b = loads.start();
    expect([loads.isNewest(a), loads.isNewest(b)]).toEqual([false, true]);
  });
});

describe("LastValueWriter", () => {
  it("writes one value per key at a time, skips the ones replaced meanwhile, and writes the newest last", async () => {
    const { started, writer } = controlledWrites();
    const outcomes = ["#1", "#2", "#3", "#4"].map((v) => writer.submit("p", v));
    expect(started.map((s) => s.value)).toEqual(["#1"]);
    started[0].done();
    await tick();
    expect(started.map((s) => s.value)).toEqual(["#1", "#4"]);
    started[1].done();
    expect(await Promise.all(outcomes)).toEqual([true, false, false, true]);
  });

  it("keys do not wait for each other", () => {
    const { started, writer } = controlledWrites();
    void writer.submit("a", "#1");
    void writer.submit("b", "#2");
    expect(started.map((s) => [s.key, s.value])).toEqual([
      ["a", "#1"],
      ["b", "#2"],
    ]);
  });

  it("a failed write rejects its own value and the waiting one is still written", async () => {
    const { started, writer } = controlledWrites();
    const first = writer.submit("p", "#1");
    const second = writer.submit("p", "#2");
    started[0].fail("database is locked");
    await expect(first).rejects.toBe("database is locked");
    await tick();
    started[1].done();
    expect(await second).toBe(true);
  });

  it("after the queue drained, the next value is written at once", async () => {
    const { started, writer } = controlledWrites();
    const first = writer.submit("p", "#1");
    started[0].done();
    await first;
    void writer.submit("p", "#2");
    expect(started.map((s) => s.value)).toEqual(["#1", "#2"]);
  });
});
