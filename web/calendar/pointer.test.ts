// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dragRange, draftOfSlot, findSessionAt, grab, highlightSpan, hourInDragRange, moveSession, newDraft, quarterMask } from "./pointer";
import { hourId, indexBlocks } from "./grid";
import { sessionOf } from "./session";
import { addDays } from "./time";
import type { GridCell, SessionSlot } from "./types";

const cell = (day: number, hour: number, minute: number, col = 0): GridCell => ({ day, hour, minute, col });
const span = (d: { startHour: number; startMinute: number; endHour: number; endMinute: number }) =>
  `${d.startHour}:${d.startMinute}-${d.endHour}:${d.endMinute}`;

function slotsOf(date: string, day: number, title: string, sh: number, sm: number, eh: number, em: number, column: number, sessionId: string): SessionSlot[] {
  const last = em === 0 && eh > sh ? eh : eh + 1;
  const out: SessionSlot[] = [];
  for (let hour = sh; hour < last; hour++) {
    out.push({ date, day, hour, title, files: [{ id: "f", name: "a", path: "/a", size: 1, type: "file", tracked: false }], startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column, sessionId });
  }
  return out;
}

describe("selecting a span", () => {
  it.each([
    ["a click on the second quarter of 9", cell(1, 9, 15), cell(1, 9, 15), "9:15-9:30"],
    ["9:00 down to 10:30", cell(1, 9, 0), cell(1, 10, 30), "9:0-10:45"],
    ["10:30 up to 9:00", cell(1, 10, 30), cell(1, 9, 0), "9:0-10:45"],
    ["9:15 up one quarter", cell(1, 9, 15), cell(1, 9, 0), "9:0-9:30"],
    ["down to the last quarter of the day", cell(1, 23, 0), cell(1, 23, 45), "23:0-24:0"],
  ])("%s gives %s", (_, start, released, expected) => {
    const draft = newDraft(start, released, "2025-03-10", "new-id");
    expect(span(draft)).toBe(expected);
    expect(draft).toMatchObject({ date: "2025-03-10", day: 1, column: 0, sessionId: "new-id" });
    expect(draft.opened).toBeUndefined();
  });

  it("lights the quarters between start and pointer on the start's day and column only", () => {
    const lit = highlightSpan(cell(1, 9, 15), cell(1, 10, 0), null)!;
    expect([quarterMask(8, lit), quarterMask(9, lit), quarterMask(10, lit)]).toEqual([0, 0b1110, 0b0001]);
    expect(highlightSpan(cell(1, 9, 15), cell(2, 10, 0), null)).toBeNull();
  });

  it("hides the start day's hours between start and pointer", () => {
    const range = dragRange(cell(1, 9, 45), cell(4, 11, 0));
    expect([8, 9, 10, 11, 12].map((h) => hourInDragRange(range, 1, h))).toEqual([false, true, true, true, false]);
    expect(hourInDragRange(range, 4, 10)).toBe(false);
  });
});

describe("grabbing and moving a session", () => {
  const focus = slotsOf("2025-03-10", 1, "Focus", 9, 0, 11, 0, 0, "s-1");

  it("finds the session under a quarter by its span, in its own column only", () => {
    expect(findSessionAt(focus, "2025-03-10", cell(1, 10, 45))).toBe(focus[0]);
    expect(findSessionAt(focus, "2025-03-10", cell(1, 11, 0))).toBeUndefined();
    expect(findSessionAt(focus, "2025-03-10", cell(1, 10, 0, 1))).toBeUndefined();
    expect(findSessionAt(focus, "2025-03-17", cell(1, 10, 0))).toBeUndefined();
    const old = { date: "2025-03-10", day: 1, hour: 14, title: "Old", column: 0 };
    expect(findSessionAt([old], "2025-03-10", cell(1, 14, 30))).toBe(old);
    expect(findSessionAt([{ ...old, title: "" }], "2025-03-10", cell(1, 14, 30))).toBeUndefined();
  });

  it("a click opens the session with its own times, files and id", () => {
    const draft = draftOfSlot(focus[1], () => "unused");
    expect(draft).toMatchObject({ date: "2025-03-10", day: 1, startHour: 9, startMinute: 0, endHour: 11, endMinute: 0, column: 0, sessionId: "s-1" });
    expect(draft.opened).toBe(sessionOf(focus[0]));
  });

  it("moves a 9:00-11:00 session grabbed at 10:15 to 13:15 of another day and column as 12:00-14:00", () => {
    const dragged = grab(focus[1], cell(1, 10, 15));
    expect(dragged.offsetMinutes).toBe(75);
    const moved = moveSession(focus, dragged, cell(4, 13, 15, 1), "2025-03-13");
    expect(moved.map((s) => [s.date, s.day, s.hour, s.column, span(s as never), s.sessionId, s.files?.length])).toEqual([
      ["2025-03-13", 4, 12, 1, "12:0-14:0", "s-1", 1],
      ["2025-03-13", 4, 13, 1, "12:0-14:0", "s-1", 1],
    ]);
  });

  it("removes only the grabbed session's slots, not another of its title in that column and date", () => {
    const evening = slotsOf("2025-03-10", 1, "Focus", 18, 0, 19, 0, 0, "s-2");
    const moved = moveSession([...focus, ...evening], grab(focus[0], cell(1, 9, 0)), cell(1, 14, 0), "2025-03-10");
    expect(moved.map((s) => `${s.hour} ${s.sessionId}`)).toEqual(["18 s-2", "14 s-1", "15 s-1"]);
  });

  // The drop keeps the session's length inside its day, and the lit quarters
  // while it is dragged are where a release would put it.
  it.each([
    ["past midnight: Late 21:00-22:30 grabbed at 21:00, over 23:00", slotsOf("2025-03-13", 4, "Late", 21, 0, 22, 30, 1, "s-3"), cell(4, 21, 0, 1), cell(4, 23, 0, 1), "22:30-24:0", [22, 23]],
    ["exactly to midnight: grabbed at 21:00, over 22:30", slotsOf("2025-03-13", 4, "Late", 21, 0, 22, 30, 1, "s-3"), cell(4, 21, 0, 1), cell(4, 22, 30, 1), "22:30-24:0", [22, 23]],
    ["before midnight: 9:00-11:00 grabbed at 10:45, over 0:15 of another day", slotsOf("2025-03-10", 1, "Focus", 9, 0, 11, 0, 0, "s-1"), cell(1, 10, 45), cell(2, 0, 15), "0:0-2:0", [0, 1]],
  ])("%s", (_, slots, grabbed, over, expected, hours) => {
    const dragged = grab(slots[0], grabbed);
    // The date of the target's day in the week of Sunday 9 March.
    const moved = moveSession(slots, dragged, over, addDays("2025-03-09", over.day).date);
    expect(moved.map((s) => [s.hour, span(s as never), s.day, s.column])).toEqual(hours.map((h) => [h, expected, over.day, over.col]));
    const lit = highlightSpan(grabbed, over, dragged)!;
    const m = moved[0] as Required<SessionSlot>;
    expect(lit).toEqual({ day: over.day, col: over.col, from: m.startHour * 60 + m.startMinute, to: m.endHour * 60 + m.endMinute });
  });

  it("a grab still on its cell lights only that quarter, as a click", () => {
    expect(highlightSpan(cell(1, 10, 15), cell(1, 10, 15), grab(focus[1], cell(1, 10, 15)))).toEqual({ day: 1, col: 0, from: 615, to: 630 });
  });

  it("a slot without a column is grabbed in the left column, where it is drawn, and moves as its hour", () => {
    const old = { date: "2025-03-10", day: 1, hour: 14, title: "Old" };
    expect(findSessionAt([old], "2025-03-10", cell(1, 14, 30))).toBe(old);
    expect(findSessionAt([old], "2025-03-10", cell(1, 14, 30, 1))).toBeUndefined();
    const timed = { ...focus[0], column: undefined };
    expect(findSessionAt([timed], "2025-03-10", cell(1, 10, 0))).toBe(timed);
    const moved = moveSession([old], grab(old, cell(1, 14, 30)), cell(1, 16, 30, 1), "2025-03-10");
    expect(moved).toEqual([{ date: "2025-03-10", day: 1, hour: 16, title: "Old", startHour: 16, startMinute: 0, endHour: 17, endMinute: 0, column: 1 }]);
  });

  it("dragging into the other column lights where the session will land, grab offset included", () => {
    const lit = highlightSpan(cell(1, 10, 15), cell(1, 12, 30, 1), grab(focus[1], cell(1, 10, 15)))!;
    expect(lit).toEqual({ day: 1, col: 1, from: 675, to: 795 });
  });
});

describe("sessions in one place, and a session split at midnight", () => {
  const standup = (date: string, day: number, notes: string, sessionId: string): SessionSlot => ({
    date, day, hour: 9, title: "Standup", notes, startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0, sessionId,
  });
  const monday = standup("2025-03-10", 1, "monday notes", "s-mon");
  const tuesday = standup("2025-03-11", 2, "tuesday notes", "s-tue");

  it("a session dropped exactly onto a same-titled one lies on top and is grabbed; each then moves alone", () => {
    const dropped = moveSession([monday, tuesday], grab(tuesday, cell(2, 9, 0)), cell(1, 9, 0), "2025-03-10");
    // Both are drawn in that hour, the one dropped last over the other.
    expect((indexBlocks(dropped).get(hourId("2025-03-10", 1, 9)) ?? []).map((b) => b.slot.notes)).toEqual(["monday notes", "tuesday notes"]);
    const top = findSessionAt(dropped, "2025-03-10", cell(1, 9, 30))!;
    expect(top.notes).toBe("tuesday notes");
    const moved = moveSession(dropped, grab(top, cell(1, 9, 30), dropped), cell(3, 9, 30), "2025-03-12");
    expect(moved.map((s) => [s.date, s.notes, s.sessionId])).toEqual([
      ["2025-03-10", "monday notes", "s-mon"],
      ["2025-03-12", "tuesday notes", "s-tue"],
    ]);
    expect(findSessionAt(moved, "2025-03-10", cell(1, 9, 30))?.notes).toBe("monday notes");
  });

  it("a session split at midnight is grabbed, lit and moved whole, from either part", () => {
    const night = [
      { date: "2025-03-10", day: 1, hour: 23, title: "Night", notes: "n1", startHour: 23, startMinute: 0, endHour: 24, endMinute: 0, column: 0, sessionId: "s-n" },
      { date: "2025-03-11", day: 2, hour: 0, title: "Night", notes: "n1", startHour: 0, startMinute: 0, endHour: 1, endMinute: 0, column: 0, sessionId: "s-n" },
    ];
    for (const [part, at] of [[night[0], cell(1, 23, 15)], [night[1], cell(2, 0, 15)]] as const) {
      const dragged = grab(part, at, night);
      expect(dragged.span.end - dragged.span.start).toBe(120);
      const over = cell(3, 10, 15, 1);
      const moved = moveSession(night, dragged, over, "2025-03-12");
      const start = at.hour === 23 ? "10:0" : "9:0";
      const end = at.hour === 23 ? "12:0" : "11:0";
      expect(moved.map((s) => [s.date, s.column, span(s as never), s.notes])).toEqual([
        ["2025-03-12", 1, `${start}-${end}`, "n1"],
        ["2025-03-12", 1, `${start}-${end}`, "n1"],
      ]);
      expect(highlightSpan(at, over, dragged)).toMatchObject({ day: 3, col: 1, to: highlightSpan(at, over, dragged)!.from + 120 });
    }
  });

  it("a session longer than a day, stored before sessions were held to one, lands from 0:00 and goes on into the next day", () => {
    // Monday 23:00-24:00 and all of Tuesday: 25 hours.
    const long = [...slotsOf("2025-03-10", 1, "Long", 23, 0, 24, 0, 0, "s-l"), ...slotsOf("2025-03-11", 2, "Long", 0, 0, 24, 0, 0, "s-l")];
    const moved = moveSession(long, grab(long[5], cell(2, 4, 0), long), cell(4, 9, 0), "2025-03-13");
    const parts = [...new Set(moved.map((s) => `${s.date}/${s.day} ${span(s as never)}`))];
    expect(parts).toEqual(["2025-03-13/4 0:0-24:0", "2025-03-14/5 0:0-1:0"]);
    expect(moved.map((s) => s.hour)).toEqual([...Array(24).keys(), 0]);
    expect(new Set(moved.map(sessionOf)).size).toBe(1);
  });
});
