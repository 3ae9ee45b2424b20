// @vitest-environment node
import { describe, expect, it } from "vitest";
import { hourId, indexBlocks } from "./grid";
import type { SessionSlot } from "./types";

const slot = (title: string, sh: number, sm: number, eh: number, em: number, extra: Partial<SessionSlot> = {}): SessionSlot => ({
  date: "2025-03-10", day: 1, hour: sh, title, startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column: 0, sessionId: title, ...extra,
});

const drawn = (index: ReturnType<typeof indexBlocks>, hour: number) =>
  (index.get(hourId("2025-03-10", 1, hour)) ?? []).map((b) => `${b.slot.title} c${b.column} ${b.top.toFixed(0)}+${b.height.toFixed(0)} ${b.first ? "F" : ""}${b.last ? "L" : ""}`);

describe("blocks of an hour", () => {
  it("a 9:45-10:15 session covers the lowest quarter of 9 and the top one of 10", () => {
    const index = indexBlocks([slot("Call", 9, 45, 10, 15), { ...slot("Call", 9, 45, 10, 15), hour: 10 }]);
    expect([drawn(index, 9), drawn(index, 10), drawn(index, 11)]).toEqual([["Call c0 75+25 F"], ["Call c0 0+25 L"], []]);
  });

  it("two sessions of one title on one day are both drawn, sorted by title with the others", () => {
    const index = indexBlocks([slot("Focus", 9, 0, 10, 0), slot("Admin", 9, 30, 10, 0, { column: 1 }), slot("Focus", 9, 30, 11, 0, { column: 1, sessionId: "f2" })]);
    expect(drawn(index, 9)).toEqual(["Admin c1 50+50 FL", "Focus c0 0+100 FL", "Focus c1 50+50 F"]);
    expect(drawn(index, 10)).toEqual(["Focus c1 0+100 L"]);
  });

  it("leaves out untitled slots, draws the older form over its hour, and clips to the day", () => {
    const index = indexBlocks([
      { date: "2025-03-10", day: 1, hour: 8, title: "" },
      { date: "2025-03-10", day: 1, hour: 14, title: "Old" },
      slot("Early", -2, 30, 0, 30),
    ]);
    expect([drawn(index, 8), drawn(index, 14), drawn(index, 0)]).toEqual([[], ["Old c0 0+100 FL"], ["Early c0 0+50 FL"]]);
  });
});
