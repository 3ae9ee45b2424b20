// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { TIMEZONES } from "./constants";
import { withSessionIds } from "./session";
import { addDays, formatDate, wallMinutes, weekDates } from "./time";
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

  it("a titled slot without times to count from stays as it is", () => {
    const unreadable = [{ date: "2025-03-12", day: 3, title: "No hour" }, { ...session("2025-03-12", 3, "9:00", "10:00"), startHour: "9", startMinute: "0" }] as unknown as SessionSlot[];
    expect(convertSlots(unreadable, ET, PT)).toEqual(unreadable);
  });

  it("slots of the older form convert from their hour", () => {
    expect(times(convertSlots([{ date: "2025-03-12", day: 3, hour: 14, title: "Old" }], ET, PT))).toEqual(["2025-03-12/3 11:00-12:00 h11"]);
  });
});

describe("moving sessions between zones on the nights the clocks change", () => {
  const CT = "America/Chicago";
  const MT = "America/Denver";
  const machineZone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = machineZone;
  });
  // In 2025 the clocks go forward on Sunday 9 March and back on Sunday 2 November, each zone at its own 2:00.
  const cases: Array<[string, string, string, SessionSlot, string[]]> = [
    ["ET→PT the first hour after ET's change is the evening before in PT", ET, PT, session("2025-03-09", 0, "3:00", "4:00"), ["2025-03-08/6 23:00-24:00 h23"]],
    ["PT→ET the evening before lands after ET's change, at 3:00", PT, ET, session("2025-03-08", 6, "23:00", "24:00"), ["2025-03-09/0 3:00-4:00 h3"]],
    // 3:00 ET is 1:00 CT. The session keeps its two hours drawn, though by CT's
    // clock, which skips its 2:00 hour, 3:00 comes one hour after 1:00.
    ["ET→CT two hours after ET's change keep their length", ET, CT, session("2025-03-09", 0, "3:00", "5:00"), ["2025-03-09/0 1:00-3:00 h1"]],
    ["ET→CT two hours across ET's change keep their length", ET, CT, session("2025-03-09", 0, "1:00", "3:00"), ["2025-03-09/0 0:00-2:00 h0"]],
    ["CT→ET across CT's change", CT, ET, session("2025-03-09", 0, "1:00", "3:00"), ["2025-03-09/0 3:00-5:00 h3"]],
    // 2:30 does not exist in ET that night: it reads with the offset before the change, as 3:30.
    ["ET→CT a start in the hour ET skips", ET, CT, session("2025-03-09", 0, "2:30", "4:00"), ["2025-03-09/0 1:30-3:00 h1"]],
    // Wholly inside the skipped hour.
    ["ET→CT a session in the hour ET skips", ET, CT, session("2025-03-09", 0, "2:00", "3:00"), ["2025-03-09/0 1:00-2:00 h1"]],
    ["ET→PT split at midnight across ET's change", ET, PT, session("2025-03-09", 0, "1:00", "5:00"), ["2025-03-08/6 22:00-24:00 h22", "2025-03-09/0 0:00-2:00 h0"]],
    ["MT→PT after MT's change, before PT's", MT, PT, session("2025-03-09", 0, "3:00", "4:00"), ["2025-03-09/0 1:00-2:00 h1"]],
    // 1:00 ET repeats that night: the first 1:00, before the change, is taken.
    ["ET→CT across the hour ET repeats", ET, CT, session("2025-11-02", 0, "1:00", "3:00"), ["2025-11-02/0 0:00-2:00 h0"]],
    ["ET→PT the repeated hour's first occurrence", ET, PT, session("2025-11-02", 0, "1:30", "2:30"), ["2025-11-01/6 22:30-23:30 h22"]],
    ["PT→ET the hour PT repeats keeps its length", PT, ET, session("2025-11-02", 0, "1:00", "2:00"), ["2025-11-02/0 3:00-4:00 h3"]],
    // 0:30 and 1:30 CT both read 1:30 in ET (before and after ET's change).
    ["CT→ET into the hour ET repeats", CT, ET, session("2025-11-02", 0, "0:30", "1:30"), ["2025-11-02/0 1:30-2:30 h1"]],
    ["PT→ET the evening before ET's change", PT, ET, session("2025-11-01", 6, "21:00", "22:00"), ["2025-11-02/0 0:00-1:00 h0"]],
    ["ET→MT on 2027's spring night", ET, MT, session("2027-03-14", 0, "4:00", "6:00"), ["2027-03-14/0 1:00-3:00 h1"]],
    ["MT→ET on 2026's autumn night", MT, ET, session("2026-11-01", 0, "0:00", "2:00"), ["2026-11-01/0 1:00-3:00 h1"]],
  ];
  const machines = ["America/New_York", "America/Chicago", "America/Los_Angeles", "Europe/Berlin", "Pacific/Auckland", "Asia/Kolkata", "UTC"];

  it.each(machines)("on a machine in %s the session starts where the zone database puts it and keeps its length", (machine) => {
    process.env.TZ = machine;
    for (const [name, from, to, slot, expected] of cases) expect(times(mergeSlots(convertSlots([slot], from, to))), name).toEqual(expected);
  });

  // The oracle: each zone's wall clock at every UTC hour of 2025-2027, read
  // with a formatter of its own. A wall time met twice names its first
  // instant; one never met (skipped) lies an hour after the one before it.
  // The zones change their clocks on the hour, so a quarter past reads as
  // its hour does, a quarter later.
  const zones = TIMEZONES.map((zone) => zone.value);
  const FIRST = Date.UTC(2024, 11, 30) / 60_000;
  const LAST = Date.UTC(2028, 0, 2) / 60_000;
  const clocks = new Map(
    zones.map((zone) => {
      const format = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit" });
      const wallAt = new Map<number, number>();
      const instantOf = new Map<number, number>();
      for (let t = FIRST; t <= LAST; t += 60) {
        const p = Object.fromEntries(format.formatToParts(new Date(t * 60_000)).map((x) => [x.type, x.value]));
        const wall = wallMinutes(`${p.year}-${p.month}-${p.day}`, Number(p.hour) * 60);
        wallAt.set(t, wall);
        if (!instantOf.has(wall)) instantOf.set(wall, t);
      }
      return [zone, { wallAt, instantOf }] as const;
    }),
  );
  const hourOf = (minutes: number) => Math.floor(minutes / 60) * 60;
  /** The instants whose wall reading in `zone` is `wall`: none (skipped), one, or two (repeated). */
  const instantsOf = (zone: string, wall: number) => {
    const { wallAt, instantOf } = clocks.get(zone)!;
    const first = instantOf.get(hourOf(wall));
    if (first === undefined) return [];
    const found = [first, first + 60].filter((t) => wallAt.get(t) === hourOf(wall));
    return found.map((t) => t + wall - hourOf(wall));
  };
  const instant = (zone: string, wall: number) => instantsOf(zone, wall)[0] ?? instantsOf(zone, wall - 60)[0] + 60;
  const wallIn = (zone: string, t: number) => clocks.get(zone)!.wallAt.get(hourOf(t))! + t - hourOf(t);
  /**
   * Whether a session's start names an instant in `from` (the first, where
   * it is met twice) whose reading in `to` names it back: it is not met in
   * `to` an hour before.
   */
  const exactStart = (from: string, to: string, wall: number) => {
    const t = instantsOf(from, wall)[0];
    return t !== undefined && instantsOf(to, wallIn(to, t))[0] === t;
  };
  // The change nights with the day on either side, wherever any zone's offset changes.
  const changeDays = new Set<number>();
  for (const { wallAt } of clocks.values()) {
    let previous: number | undefined;
    for (const [t, wall] of wallAt) {
      if (previous !== undefined && wall - t !== previous) for (const d of [-1, 0, 1]) changeDays.add(Math.floor(wall / 1440) + d);
      previous = wall - t;
    }
  }
  const span = (slots: SessionSlot[]) => [wallMinutes(slots[0].date, slots[0].startHour! * 60 + slots[0].startMinute!), wallMinutes(slots.at(-1)!.date, slots.at(-1)!.endHour! * 60 + slots.at(-1)!.endMinute!)];
  const text = (wall: number) => new Date(wall * 60_000).toISOString().slice(0, 16);
  const trip = (slots: SessionSlot[], from: string, to: string) => mergeSlots(convertSlots(mergeSlots(convertSlots(slots, from, to)), to, from));
  const slotAt = (wall: number, length: number): SessionSlot => {
    const { date, day } = addDays("1970-01-01", Math.floor(wall / 1440));
    const start = wall % 1440;
    const end = start + length;
    return { date, day, hour: Math.floor(start / 60), title: "Hour", startHour: Math.floor(start / 60), startMinute: start % 60, endHour: Math.floor(end / 60), endMinute: end % 60, column: 0, sessionId: "s" };
  };

  /**
   * Three round trips of a session from `from` through `to`: null when each
   * gives it back exactly, or when its start names no single instant in both
   * zones and it comes back on its night, its start within an hour, its
   * length kept, and stays there; else what went wrong.
   */
  const roundTrips = (from: string, to: string, slot: SessionSlot) => {
    const [start, end] = span([slot]);
    const first = trip([slot], from, to);
    const back = [first, trip(first, from, to), trip(trip(first, from, to), from, to)];
    const name = `${from}→${to}→${from} ${text(start)}-${text(end)}`;
    if (exactStart(from, to, start)) {
      return back.every((slots) => JSON.stringify(slots) === JSON.stringify([slot])) ? null : `${name}: ${back.map((b) => span(b).map(text).join("-"))}`;
    }
    const [s, e] = span(first);
    const stays = back.every((slots) => JSON.stringify(slots) === JSON.stringify(first));
    return Math.abs(s - start) <= 60 && e - s === end - start && stays ? null : `${name} inexact: ${back.map((b) => span(b).map(text).join("-"))}`;
  };

  it("on a machine in Auckland every hour of 2025-2027 starts where the zone database puts it for every pair, and comes back", { timeout: 120_000 }, () => {
    process.env.TZ = "Pacific/Auckland";
    const disagreements: string[] = [];
    const unreturned: string[] = [];
    let inexact = 0;
    for (const from of zones) {
      for (const to of zones) {
        if (from === to) continue;
        for (let wall = wallMinutes("2025-01-01", 0); wall < wallMinutes("2028-01-01", 0); wall += 60) {
          const slot = slotAt(wall, 60);
          const start = wallIn(to, instant(from, wall));
          const got = span(convertSlots([slot], from, to));
          if (got.join() !== [start, start + 60].join()) disagreements.push(`${from}→${to} ${text(wall)}: ${got.map(text)} not ${text(start)}`);
          // Elsewhere the shift is whole hours each way.
          if (!changeDays.has(Math.floor(wall / 1440))) continue;
          if (!exactStart(from, to, wall)) inexact++;
          const fault = roundTrips(from, to, slot);
          if (fault) unreturned.push(fault);
        }
      }
    }
    expect(disagreements).toEqual([]);
    expect(unreturned).toEqual([]);
    // One hour by each of the six changes, for every pair: a start the old
    // zone skips, or one read on the new zone's clock as it passes a second time.
    expect(inexact).toBe(6 * 12);
  });

  it("sessions of 30, 60 and 120 minutes starting every quarter from 0:00 to 5:00 on each change night come back, trip after trip, for every pair", () => {
    const nights = ["2025-03-09", "2025-11-02", "2026-03-08", "2026-11-01", "2027-03-14", "2027-11-07"];
    const unreturned: string[] = [];
    for (const night of nights) {
      for (let start = 0; start <= 5 * 60; start += 15) {
        for (const length of [30, 60, 120]) {
          for (const from of zones) {
            for (const to of zones) {
              if (from === to) continue;
              const fault = roundTrips(from, to, slotAt(wallMinutes(night, start), length));
              if (fault) unreturned.push(fault);
            }
          }
        }
      }
    }
    expect(unreturned).toEqual([]);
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
  // Sessions of ET whose times exist and that every zone's clock tells apart.
  const changeNights = [
    session("2025-03-09", 0, "1:00", "5:00", { title: "Spring", sessionId: "a" }),
    session("2025-03-09", 0, "3:00", "5:00", { title: "Spring", column: 1, sessionId: "b" }),
    session("2025-11-01", 6, "22:00", "24:00", { title: "Autumn", sessionId: "c" }),
    session("2025-11-02", 0, "5:00", "8:00", { title: "Autumn", sessionId: "d" }),
  ];
  const CT = "America/Chicago";
  const MT = "America/Denver";

  it.each([
    ["same-titled sessions in both columns, ET→CT→ET", standups, [ET, CT, ET]],
    ["overlapping and touching sessions of one title and column, ET→PT→ET", overlapping, [ET, PT, ET]],
    ["split at midnight towards the day before, ET→PT→ET", night, [ET, PT, ET]],
    ["split at midnight towards the next day, PT→ET→PT", evening, [PT, ET, PT]],
    ["several hops, ET→CT→MT→PT→ET", [...standups, ...night, ...evening], [ET, CT, MT, PT, ET]],
    ["the nights the clocks change, ET→CT→MT→PT→ET", changeNights, [ET, CT, MT, PT, ET]],
  ])("%s brings every session back exactly", (_, slots, zones) => {
    let shown: SessionSlot[] = slots;
    for (let i = 1; i < zones.length; i++) shown = mergeSlots(convertSlots(shown, zones[i - 1], zones[i]));
    expect(shown).toEqual(slots);
  });
  it('"Late" 3:00-4:00 and "Early" 1:00-3:00 on the night ET\'s clocks go back come back from PT, trip after trip', () => {
    const sunday = [
      session("2027-11-07", 0, "3:00", "4:00", { title: "Late", sessionId: "l" }),
      session("2027-11-07", 0, "1:00", "3:00", { title: "Early", column: 1, sessionId: "e" }),
    ];
    let shown = sunday;
    for (let trip = 0; trip < 3; trip++) {
      const inPT = mergeSlots(convertSlots(shown, ET, PT));
      // 3:00 ET is PT's first 1:00; 1:00 ET, its first, is 22:00 on Saturday in PT.
      expect(times(inPT)).toEqual(["2027-11-07/0 1:00-2:00 h1", "2027-11-06/6 22:00-24:00 h22"]);
      shown = mergeSlots(convertSlots(inPT, PT, ET));
      expect(shown).toEqual(sunday);
    }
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

  it.each([...machines, "Pacific/Auckland"])("on a machine in %s the week shown holds the zone's today, whatever the machine's date", (machine) => {
    process.env.TZ = machine;
    const week = (now: Date, zone: string, offset: number) => weekDates(zoneClock(now, zone).date, offset).map(formatDate);
    // Saturday 22:10 in PT, Sunday in every zone east of it.
    const now = new Date(Date.UTC(2025, 2, 30, 5, 10));
    const before = ["2025-03-23", "2025-03-24", "2025-03-25", "2025-03-26", "2025-03-27", "2025-03-28", "2025-03-29"];
    const after = ["2025-03-30", "2025-03-31", "2025-04-01", "2025-04-02", "2025-04-03", "2025-04-04", "2025-04-05"];
    expect([week(now, PT, 0), week(now, ET, 0), week(now, PT, 1), week(now, ET, -1)]).toEqual([before, after, after, before]);
    // Across a year's end, and a week of the machine's own change of clocks.
    expect(week(new Date(Date.UTC(2026, 0, 1, 3)), PT, 0)).toEqual(["2025-12-28", "2025-12-29", "2025-12-30", "2025-12-31", "2026-01-01", "2026-01-02", "2026-01-03"]);
    expect(week(new Date(Date.UTC(2025, 9, 28, 12)), ET, -52)[0]).toBe("2024-10-27");
  });

  it("a zone outside the list reads the machine's clock", () => {
    process.env.TZ = "Asia/Kolkata";
    const now = new Date(Date.UTC(2026, 5, 10, 17, 52));
    for (const zone of ["Europe/Paris", "not a zone"]) expect(zoneClock(now, zone)).toEqual({ date: "2026-06-10", hour: 23, minute: 22 });
  });
});
