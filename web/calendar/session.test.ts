// @vitest-environment node
import { describe, expect, it } from "vitest";
import { sessionOf, withSessionIds } from "./session";
import type { SessionSlot } from "./types";

// 2025-03-10 is a Monday.
function slot(date: string, day: number, title: string, start: string, end: string, extra: Partial<SessionSlot> = {}): SessionSlot {
  const [sh, sm] = start.split(":").map(Number);
  const [eh, em] = end.split(":").map(Number);
  return { date, day, hour: sh, title, startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column: 0, ...extra };
}
const mon = (title: string, start: string, end: string, extra: Partial<SessionSlot> = {}) => slot("2025-03-10", 1, title, start, end, extra);
const tue = (title: string, start: string, end: string, extra: Partial<SessionSlot> = {}) => slot("2025-03-11", 2, title, start, end, extra);
const hourOnly = (hour: number, extra: Partial<SessionSlot> = {}): SessionSlot => ({ date: "2025-03-10", day: 1, hour, title: "Legacy", ...extra });

describe("one session", () => {
  // Each row: the stored slots, which of them form one session (letters, one
  // per slot, the same letter for one session), and which keep their own id
  // through the load ("=" kept, "+" given a new one, "." none, untitled).
  it.each<[string, SessionSlot[], string, string]>([
    ["twins in one column: one dropped exactly onto the other", [mon("Standup", "9:00", "10:00", { sessionId: "a", notes: "monday" }), mon("Standup", "9:00", "10:00", { sessionId: "b", notes: "tuesday" })], "ab", "=="],
    ["the per-hour slots of one save", [mon("Focus", "9:00", "11:30", { sessionId: "a" }), { ...mon("Focus", "9:00", "11:30", { sessionId: "a" }), hour: 10 }, { ...mon("Focus", "9:00", "11:30", { sessionId: "a" }), hour: 11 }], "aaa", "==="],
    ["parts split at midnight by a zone change", [mon("Night", "23:00", "24:00", { sessionId: "a" }), tue("Night", "0:00", "1:00", { sessionId: "a" })], "aa", "=="],
    ["parts split at midnight in the form that ended them at 23:59", [mon("Night", "22:00", "23:59", { sessionId: "a" }), tue("Night", "0:00", "1:00", { sessionId: "a" })], "aa", "=="],
    ["older slots without ids: per-hour slots of one save are one, a touching session is another", [mon("Focus", "9:00", "11:00"), { ...mon("Focus", "9:00", "11:00"), hour: 10 }, mon("Focus", "11:00", "12:00")], "aab", "+++"],
    ["older slots with only an hour: each is the hour it is drawn over", [hourOnly(14, { notes: "old notes" }), hourOnly(15), hourOnly(14, { column: 1 })], "abc", "+++"],
    ["an id shared across titles, in either column", [mon("Report", "9:00", "10:00", { sessionId: "r" }), mon("Report v1", "9:00", "10:00", { sessionId: "r", column: 1 }), mon("Report v2", "9:00", "10:00", { sessionId: "r" })], "abc", "==="],
    ["an id shared by one title a week apart", [mon("Weekly", "10:00", "11:00", { sessionId: "w" }), slot("2025-03-17", 1, "Weekly", "10:00", "11:00", { sessionId: "w" })], "ab", "++"],
    ["an id shared by one title at two times of a date", [mon("Weekly", "10:00", "11:00", { sessionId: "w" }), mon("Weekly", "15:00", "16:00", { sessionId: "w" }), tue("Weekly", "0:00", "1:00", { sessionId: "w" })], "abc", "+++"],
    ["untitled slots are no session", [mon("", "9:00", "10:00"), mon("Focus", "9:00", "10:00", { sessionId: "f" })], ".a", ".="],
  ])("%s", (_, stored, groups, kept) => {
    let n = 0;
    const loaded = withSessionIds(stored, () => `new-${++n}`);
    const letters = new Map<string, string>();
    const named = loaded.map((s) => {
      if (!s.title) return ".";
      const key = sessionOf(s);
      if (!letters.has(key)) letters.set(key, "abcdefgh"[letters.size]);
      return letters.get(key);
    });
    expect(named.join("")).toBe(groups);
    expect(loaded.map((s, i) => (s.sessionId === undefined ? "." : s.sessionId === stored[i].sessionId ? "=" : "+")).join("")).toBe(kept);
    // Every slot is the stored one with only its id given.
    expect(loaded.map((s) => ({ ...s, sessionId: undefined }))).toEqual(stored.map((s) => ({ ...s, sessionId: undefined })));
    if (!kept.includes("+")) expect(loaded).toBe(stored);
  });

  it("an id given at load is one of its own for each session, whatever it shared", () => {
    const loaded = withSessionIds([mon("Weekly", "10:00", "11:00", { sessionId: "w" }), slot("2025-03-17", 1, "Weekly", "10:00", "11:00", { sessionId: "w" }), mon("Focus", "9:00", "10:00")]);
    const ids = loaded.map((s) => s.sessionId);
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
