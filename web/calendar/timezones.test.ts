// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { withSessionIds } from "./session";
import { convertSlots, mergeSlots, zoneClock, type WallClock } from "./timezones";
import type { SessionSlot } from "./types";

// A machine zone with a daylight-saving change on 2025-03-09 and 2025-11-02.
process.env.TZ = "Europe/Berlin";

const ET = "America/New_York";
const PT = "America/Los_Angeles";

function session(date: string, day: number, start: string, end: string, extra: Partial<SessionSlot> = {}): SessionSlot {
  const [sh, sm] = start.split(":").map(Number);
  const [eh, em] = end.split(":").map(Number);
  return { date, day, hour: sh, title: "Focus", startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column: 0, sessionId: "id-1", ...extra };
}

const times = (slots: SessionSlot[]) =>
  slots.map((s) => `${s.date}/${s.day} ${s.startHour}:${String(s.startMinute).padStart(2, "0")}-${s.endHour}:${String(s.endMinute).padStart(2, "0")} h${s.hour}`);

describe("moving sessions between zones", () => {
  it.each([
    ["ET→PT on the same date", ET, PT, session("2025-03-12", 3, "9:00", "10:30"), ["2025-03-12/3 6:00-7:30 h6"]],
    ["ET→PT split at midnight", ET, PT, session("2025-03-12", 3, "1:00", "4:00"), ["2025-03-11/2 22:00-24:00 h22", "2025-03-12/3 0:00-1:00 h0"]],
    ["PT→ET into the next day", PT, ET, session("2025-03-10", 1, "22:00", "23:30"), ["2025-03-11/2 1:00-2:30 h1"]],
    // An end landing on midnight ends the day instead of leaving an empty part on the next date.
    ["PT→ET ending exactly at midnight", PT, ET, session("2025-03-10", 1, "19:00", "21:00"), ["2025-03-10/1 22:00-24:00 h22"]],
    ["ET→PT a whole evening to midnight", ET, PT, session("2025-03-10", 1, "22:00", "24:00"), ["2025-03-10/1 19:00-21:00 h19"]],
    // Across the machine's own change of clocks the shift stays exactly three hours.
    ["ET→PT on the night of a spring change", ET, PT, session("2025-03-30", 0, "2:00", "5:00"), ["2025-03-29/6 23:00-24:00 h23", "2025-03-30/0 0:00-2:00 h0"]],
    ["PT→ET on the night of an autumn change", PT, ET, session("2025-10-25", 6, "23:00", "23:45"), ["2025-10-26/0 2:00-2:45 h2"]],
    ["across a month and year end", PT, ET, session("2025-12-31", 3, "22:30", "23:00"), ["2026-01-01/4 1:30-2:00 h1"]],
  ])("%s", (_, from, to, slot, expected) => {
    expect(times(mergeSlots(convertSlots([slot], from, to)))).toEqual(expected);
  });

  it("keeps every other field, folds per-hour slots into one, and passes untitled or unknown-zone slots", () => {
    const hours = [9, 10, 11].map((hour) => ({ ...session("2025-03-12", 3, "9:00", "11:30", { labels: ["Work"], files: [], notes: "n" }), hour }));
    const [one] = mergeSlots(convertSlots(hours, ET, PT));
    expect(one).toEqual({ date: "2025-03-12", day: 3, hour: 6, title: "Focus", labels: ["Work"], files: [], notes: "n", startHour: 6, startMinute: 0, endHour: 8, endMinute: 30, column: 0, sessionId: "id-1" });
    expect(Object.keys(one)).toEqual(["date", "day", "hour", "title", "labels", "files", "notes", "startHour", "startMinute", "endHour", "endMinute", "column", "sessionId"]);

    const untitled = { date: "2025-03-12", day: 3, hour: 5, title: "" };
    expect(convertSlots([untitled], ET, PT)).toEqual([untitled]);
    expect(convertSlots(hours, "Europe/Paris", PT)).toEqual(hours);
  });

  it("a titled slot without a calendar date stays as it is; the others still move", () => {
    const undated = [null, undefined, 20250312, "x", "2025-02-30"].map((date) => ({ day: 3, hour: 9, title: "Lost", date }) as unknown as SessionSlot);
    const dated = session("2025-03-12", 3, "9:00", "10:00");
    expect(convertSlots([...undated, dated], ET, PT)).toEqual([...undated, { ...dated, hour: 6, startHour: 6, endHour: 7 }]);
  });

  it("slots of the older form convert from their hour", () => {
    expect(times(convertSlots([{ date: "2025-03-12", day: 3, hour: 14, title: "Old" }], ET, PT))).toEqual(["2025-03-12/3 11:00-12:00 h11"]);
  });
});

describe("merging", () => {
  it.each([
    ["touching within a minute", [session("2025-03-12", 3, "9:00", "10:00"), session("2025-03-12", 3, "10:01", "11:00")], ["2025-03-12/3 9:00-11:00 h9"]],
    ["two minutes apart", [session("2025-03-12", 3, "9:00", "10:00"), session("2025-03-12", 3, "10:02", "11:00")], ["2025-03-12/3 9:00-10:00 h9", "2025-03-12/3 10:02-11:00 h10"]],
    // The running end is the later end: a slot inside another must not cut it short.
    ["one inside another", [session("2025-03-12", 3, "9:00", "17:00"), session("2025-03-12", 3, "10:00", "11:00")], ["2025-03-12/3 9:00-17:00 h9"]],
    ["other title or date stays apart", [session("2025-03-12", 3, "9:00", "10:00"), session("2025-03-12", 3, "9:30", "10:00", { title: "Other" }), session("2025-03-13", 4, "9:30", "10:00")], ["2025-03-12/3 9:00-10:00 h9", "2025-03-12/3 9:30-10:00 h9", "2025-03-13/4 9:30-10:00 h9"]],
    // Two sessions never become one: another column or another session of the title stays apart.
    ["other column or session stays apart", [session("2025-03-12", 3, "9:00", "10:00"), session("2025-03-12", 3, "9:30", "11:00", { column: 1 }), session("2025-03-12", 3, "9:45", "12:00", { sessionId: "id-2" })], ["2025-03-12/3 9:00-10:00 h9", "2025-03-12/3 9:30-11:00 h9", "2025-03-12/3 9:45-12:00 h9"]],
    // Without an id (an older form) a session is told by where it lies, so no two are joined.
    ["older slots without an id, each its own session", [session("2025-03-12", 3, "9:00", "10:00", { sessionId: undefined }), session("2025-03-12", 3, "9:30", "11:00", { sessionId: undefined }), session("2025-03-12", 3, "9:30", "11:00", { sessionId: undefined, column: 1 })], ["2025-03-12/3 9:00-10:00 h9", "2025-03-12/3 9:30-11:00 h9", "2025-03-12/3 9:30-11:00 h9"]],
  ])("%s", (_, slots, expected) => {
    expect(times(mergeSlots(slots))).toEqual(expected);
  });

  it("touching sessions of the older form, given their ids at load, stay two with their notes through a zone change", () => {
    const older = [
      session("2025-03-12", 3, "9:00", "10:00", { sessionId: undefined, notes: "first" }),
      session("2025-03-12", 3, "10:00", "11:00", { sessionId: undefined, notes: "second" }),
    ];
    const shown = mergeSlots(convertSlots(withSessionIds(older), ET, "America/Chicago"));
    expect(shown.map((s) => `${s.startHour}-${s.endHour} ${s.notes}`)).toEqual(["8-9 first", "9-10 second"]);
    expect(new Set(shown.map((s) => s.sessionId)).size).toBe(2);
  });

  it("untitled slots come first; the merged slot keeps the base's column and fields", () => {
    const untitled = { date: "2025-03-12", day: 3, hour: 5, title: "" };
    const merged = mergeSlots([session("2025-03-12", 3, "10:00", "12:00", { column: 1 }), untitled, session("2025-03-12", 3, "9:00", "10:30", { column: 1 })]);
    expect(merged[0]).toBe(untitled);
    expect(merged.slice(1)).toEqual([{ ...session("2025-03-12", 3, "9:00", "12:00", { column: 1 }) }]);
  });
});

describe("a round trip through zones", () => {
  const file = { id: "f-1", name: "notes.txt", path: "/home/u/notes.txt", size: 3, type: "file" as const, hash: "h", metadataId: "m-1", tracked: true, backupName: "notes.txt_2025-03-13_08-31-00", isFullBackup: true };
  const standups = [
    session("2025-03-13", 4, "8:00", "8:45", { title: "Standup", notes: "first", sessionId: "a" }),
    session("2025-03-13", 4, "8:30", "9:30", { title: "Standup", notes: "second", files: [file], column: 1, sessionId: "b" }),
  ];
  const overlapping = [
    session("2025-03-13", 4, "9:00", "10:00", { sessionId: "a", labels: ["Work"] }),
    session("2025-03-13", 4, "9:30", "11:00", { sessionId: "b" }),
    session("2025-03-13", 4, "10:59", "12:00", { sessionId: "c" }),
  ];
  // Sessions by the midnight that a shift crosses, in both columns.
  const night = [
    session("2025-03-13", 4, "1:00", "4:00", { title: "Night", sessionId: "a" }),
    session("2025-03-13", 4, "0:30", "2:00", { title: "Night", column: 1, sessionId: "b" }),
    session("2025-03-12", 3, "21:00", "24:00", { title: "Night", sessionId: "c" }),
  ];
  const evening = [
    session("2025-03-13", 4, "20:00", "22:00", { title: "Evening", sessionId: "a" }),
    session("2025-03-13", 4, "21:30", "23:15", { title: "Evening", column: 1, sessionId: "b" }),
  ];
  const CT = "America/Chicago";
  const MT = "America/Denver";

  it.each([
    ["same-titled sessions in both columns, ET→CT→ET", standups, [ET, CT, ET]],
    ["overlapping and touching sessions of one title and column, ET→PT→ET", overlapping, [ET, PT, ET]],
    ["split at midnight towards the day before, ET→PT→ET", night, [ET, PT, ET]],
    ["split at midnight towards the next day, PT→ET→PT", evening, [PT, ET, PT]],
    ["several hops, ET→CT→MT→PT→ET", [...standups, ...night, ...evening], [ET, CT, MT, PT, ET]],
  ])("%s brings every session back exactly", (_, slots, zones) => {
    let shown: SessionSlot[] = slots;
    for (let i = 1; i < zones.length; i++) shown = mergeSlots(convertSlots(shown, zones[i - 1], zones[i]));
    expect(shown).toEqual(slots);
  });
});

describe("the present moment in the zone shown", () => {
  const machineZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = machineZone;
  });
  const CT = "America/Chicago";
  const MT = "America/Denver";
  // Instants in UTC; the wall clock each chosen zone reads at that moment.
  const cases: Array<[string, Date, string, WallClock]> = [
    ["CT in summer", new Date(Date.UTC(2026, 5, 10, 17, 52)), CT, { date: "2026-06-10", hour: 12, minute: 52 }],
    ["ET in winter", new Date(Date.UTC(2026, 0, 14, 14, 5)), ET, { date: "2026-01-14", hour: 9, minute: 5 }],
    // 5:30 in New York after its clocks went forward; Los Angeles has not moved yet.
    ["PT on the spring-forward day, before its change", new Date(Date.UTC(2026, 2, 8, 9, 30)), PT, { date: "2026-03-08", hour: 1, minute: 30 }],
    ["ET on the spring-forward day, after its change", new Date(Date.UTC(2026, 2, 8, 9, 30)), ET, { date: "2026-03-08", hour: 5, minute: 30 }],
    ["PT on the spring-forward day, after its change", new Date(Date.UTC(2026, 2, 8, 10, 0)), PT, { date: "2026-03-08", hour: 3, minute: 0 }],
    // The hour that repeats in autumn: ET has gone back, CT not yet.
    ["ET in the repeated hour", new Date(Date.UTC(2026, 10, 1, 6, 30)), ET, { date: "2026-11-01", hour: 1, minute: 30 }],
    ["CT before its hour repeats", new Date(Date.UTC(2026, 10, 1, 6, 30)), CT, { date: "2026-11-01", hour: 1, minute: 30 }],
    ["PT still on the day before", new Date(Date.UTC(2026, 2, 30, 4, 30)), PT, { date: "2026-03-29", hour: 21, minute: 30 }],
    ["MT across the year's end", new Date(Date.UTC(2027, 0, 1, 3, 10)), MT, { date: "2026-12-31", hour: 20, minute: 10 }],
  ];
  const machines = ["America/New_York", "America/Chicago", "America/Los_Angeles", "Europe/Berlin", "Asia/Kolkata", "UTC"];

  it.each(machines)("on a machine in %s every zone reads its own clock", (machine) => {
    process.env.TZ = machine;
    for (const [name, now, zone, expected] of cases) expect(zoneClock(now, zone), name).toEqual(expected);
  });

  it("a zone outside the list reads the machine's clock", () => {
    process.env.TZ = "Asia/Kolkata";
    const now = new Date(Date.UTC(2026, 5, 10, 17, 52));
    for (const zone of ["Europe/Paris", "not a zone"]) expect(zoneClock(now, zone)).toEqual({ date: "2026-06-10", hour: 23, minute: 22 });
  });
});
