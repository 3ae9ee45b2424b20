// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import {
  addedLabel,
  clampedTimes,
  draftSessionSlots,
  editsSession,
  followedDraft,
  formatSize,
  isOpenedBy,
  leadingInteger,
  linkedItem,
  outlastsADay,
  saveDraftSlots,
  withoutDraftSession,
} from "./editor";
import { draftOfSlot, grab, moveRelocation, moveSession } from "./pointer";
import { sessionOf, withSessionIds } from "./session";
import { sessionDbId } from "./sessionId";
import { addDays } from "./time";
import { convertSlots, mergeSlots, zoneRelocation } from "./timezones";
import type { SessionDraft, SessionSlot } from "./types";

// 2025-03-10 is a Monday.
const draft = (sh: number, sm: number, eh: number, em: number, extra: Partial<SessionDraft> = {}): SessionDraft => ({
  date: "2025-03-10", day: 1, startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column: 0, sessionId: "s-1", ...extra,
});
const fields = (title: string) => ({ title, labels: [] as string[], files: [], notes: "" });
const hoursOf = (slots: SessionSlot[]) => slots.map((s) => `${s.title}@${s.hour}`);

describe("saving a draft", () => {
  it.each([
    [draft(9, 0, 11, 0), ["Focus@9", "Focus@10"]],
    [draft(9, 0, 11, 15), ["Focus@9", "Focus@10", "Focus@11"]],
    [draft(9, 30, 9, 45), ["Focus@9"]],
    [draft(23, 0, 24, 0), ["Focus@23"]],
  ])("%j writes one slot per covered hour", (d, expected) => {
    expect(hoursOf(saveDraftSlots([], d, fields(" Focus ")))).toEqual(expected);
  });

  it("writes the slot fields in order, leaving empty ones out", () => {
    const [slot] = saveDraftSlots([], draft(9, 0, 10, 0), { title: "Focus", labels: ["Work"], files: [], notes: "  " });
    expect(slot).toEqual({ date: "2025-03-10", day: 1, hour: 9, title: "Focus", labels: ["Work"], startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0, sessionId: "s-1" });
    expect(Object.keys(slot)).toEqual(["date", "day", "hour", "title", "labels", "startHour", "startMinute", "endHour", "endMinute", "column", "sessionId"]);
  });

  it("a shortened span drops the hours no longer covered", () => {
    const first = saveDraftSlots([], draft(9, 0, 12, 0), fields("Focus"));
    const opened = { ...draftOfSlot(first[0], () => "unused"), endHour: 10 };
    expect(hoursOf(saveDraftSlots(first, opened, fields("Focus")))).toEqual(["Focus@9"]);
  });

  it("an edited session whose title changed replaces the one that was opened", () => {
    const other = saveDraftSlots([], draft(14, 0, 15, 0, { sessionId: "s-2", column: 1 }), fields("Focus"));
    const slots = saveDraftSlots(other, draft(9, 0, 11, 0), fields("Focus"));
    const opened = draftOfSlot(slots.find((s) => s.sessionId === "s-1")!, () => "x");
    const saved = saveDraftSlots(slots, opened, fields("Deep work"));
    expect(saved.map((s) => `${s.title}@${s.hour} ${s.sessionId}`)).toEqual(["Focus@14 s-2", "Deep work@9 s-1", "Deep work@10 s-1"]);
  });
});

describe("the session a draft saves over and deletes", () => {
  const at = (sh: number, eh: number, sessionId: string, column = 0) => draft(sh, 0, eh, 0, { sessionId, column });
  const focus9 = saveDraftSlots([], at(9, 10, "s-1"), fields("Focus"));
  const focus12 = saveDraftSlots([], at(12, 13, "s-2"), fields("Focus"));
  const alpha = saveDraftSlots([], at(15, 16, "s-a", 1), fields("Alpha"));
  const beta = saveDraftSlots([], at(17, 18, "s-b", 1), fields("Beta"));
  const all = [...focus9, ...focus12, ...alpha, ...beta];
  const opened = (slot: SessionSlot) => draftOfSlot(slot, () => "unused");

  it.each([
    ["the 9:00 one of two Focus in one column", opened(focus9[0]), "Focus", ["Focus@9 s-1"]],
    ["the 12:00 one of two Focus in one column", opened(focus12[0]), "Focus", ["Focus@12 s-2"]],
    ["Alpha, retyped as Beta", opened(alpha[0]), "Beta", ["Alpha@15 s-a"]],
    ["a new draft typed as the one Beta of its column", at(10, 11, "new", 1), "Beta", []],
  ])("%s: reaches only that session, and Save keeps every other", (_, d, title, expected) => {
    const reached = draftSessionSlots(all, d);
    expect(reached.map((s) => `${s.title}@${s.hour} ${s.sessionId}`)).toEqual(expected);
    const saved = saveDraftSlots(all, d, fields(title));
    expect(saved.slice(0, all.length - reached.length)).toEqual(all.filter((s) => !reached.includes(s)));
    expect(saved.slice(all.length - reached.length).every((s) => s.sessionId === d.sessionId && s.title === title)).toBe(true);
  });
});

describe("a draft whose session moves while it is open", () => {
  const thursday = saveDraftSlots([], draft(9, 0, 10, 0, { date: "2025-03-13", day: 4, sessionId: "s-d" }), fields("Deep"));
  const other = saveDraftSlots([], draft(9, 0, 10, 0, { date: "2025-03-13", day: 4, sessionId: "s-o" }), fields("Other"));
  const before = [...thursday, ...other];
  const open = draftOfSlot(thursday[0], () => "unused");
  const runsOf = (slots: SessionSlot[]) => [...new Set(slots.filter((s) => s.sessionId === "s-d").map((s) => `${s.date} ${s.startHour}:${s.startMinute} ${s.column}`))];

  const grabbed = grab(thursday[0], { day: 4, hour: 9, minute: 0, col: 0 });
  const friday = { day: 5, hour: 15, minute: 0, col: 1 };
  const toCentral = zoneRelocation("America/New_York", "America/Chicago");

  it.each([
    ["dragged to Friday 15:00 right", moveSession(before, grabbed, friday, "2025-03-14"), moveRelocation(grabbed, friday, "2025-03-14"), "2025-03-14", { day: 5, startHour: 15, column: 1 }],
    ["shifted from ET to CT", mergeSlots(convertSlots(before, "America/New_York", "America/Chicago")), toCentral, "2025-03-13", { day: 4, startHour: 8, column: 0 }],
  ])("%s: follows it, and Save leaves one session of its id there", (_, after, relocate, date, place) => {
    const followed = followedDraft(open, before, after, relocate);
    expect(followed).toMatchObject({ ...place, date, sessionId: "s-d" });
    const saved = saveDraftSlots(after, followed, { ...fields("Deep"), notes: "kept" });
    expect(runsOf(saved)).toEqual([`${date} ${place.startHour}:0 ${place.column}`]);
    expect(saved.filter((s) => s.sessionId === "s-o")).toEqual(after.filter((s) => s.sessionId === "s-o"));
    expect(saved.filter((s) => s.sessionId === "s-d").every((s) => s.notes === "kept")).toBe(true);
  });

  it("stays as it is while its session stays; split at midnight, it follows the part that holds the start", () => {
    expect(followedDraft(open, before, [...before], toCentral)).toBe(open);
    const late = saveDraftSlots([], draft(1, 0, 4, 0, { sessionId: "s-d" }), fields("Late"));
    const split = convertSlots(late, "America/New_York", "America/Los_Angeles");
    const relocate = zoneRelocation("America/New_York", "America/Los_Angeles");
    expect(followedDraft(draftOfSlot(late[0], () => "unused"), late, split, relocate)).toMatchObject({ date: "2025-03-09", day: 0, startHour: 22, startMinute: 0 });
  });
});

describe("an open draft follows only its own session, and saves on its own date", () => {
  const slot = (date: string, day: number, title: string, hour: number, extra: Partial<SessionSlot> = {}): SessionSlot => ({
    date, day, hour, title, startHour: hour, startMinute: 0, endHour: hour + 1, endMinute: 0, column: 0, ...extra,
  });
  const alpha = slot("2025-03-10", 1, "Alpha", 9, { notes: "alpha notes" });
  const beta = slot("2025-03-11", 2, "Beta", 14);
  const report = slot("2025-03-10", 1, "Report", 9, { notes: "report notes", sessionId: "s-r" });
  const reportV1 = slot("2025-03-10", 1, "Report v1", 9, { sessionId: "s-r" });
  const night = slot("2025-03-16", 0, "Night shift", 1, { sessionId: "s-n" });
  const runsOf = (slots: SessionSlot[], title: string) => [...new Set(slots.filter((s) => s.title === title).map((s) => `${s.date} ${s.day} ${s.startHour}`))];

  it.each([
    ["older slots without ids, Beta open, ET → CT", [alpha, beta], beta, "America/Chicago", "2025-03-11 2 13"],
    ["Report and Report v1 sharing an id, Report v1 open, ET → CT", [report, reportV1], reportV1, "America/Chicago", "2025-03-10 1 8"],
    ["Night shift on Sunday 1:00, ET → PT, into the week before", [alpha, night], night, "America/Los_Angeles", "2025-03-15 6 22"],
  ])("%s: Save writes the opened session where the change put it, and nothing else", (_, before, opened, zone, place) => {
    const after = mergeSlots(convertSlots(before, "America/New_York", zone));
    const followed = followedDraft(draftOfSlot(opened, () => "drafted"), before, after, zoneRelocation("America/New_York", zone));
    expect([after.filter((s) => isOpenedBy(followed, s)).map((s) => s.title), `${followed.date} ${followed.day} ${followed.startHour}`]).toEqual([[opened.title], place]);
    const saved = saveDraftSlots(after, followed, fields(opened.title));
    expect(runsOf(saved, opened.title)).toEqual([place]);
    expect(saved.filter((s) => s.title !== opened.title)).toEqual(after.filter((s) => s.title !== opened.title));
  });

  it("a session opened on its date is saved there, whatever week is shown", () => {
    const weekly = saveDraftSlots([], draft(9, 0, 10, 0, { date: "2025-03-11", day: 2, sessionId: "s-w" }), fields("Weekly"));
    const opened = draftOfSlot(weekly[0], () => "unused");
    expect(opened.date).toBe("2025-03-11");
    const saved = saveDraftSlots(weekly, opened, { ...fields("Weekly"), notes: "kept" });
    expect(saved.map((s) => [s.date, s.day, s.hour, s.notes])).toEqual([["2025-03-11", 2, 9, "kept"]]);
  });
});

describe("times kept inside one day", () => {
  it.each([
    [[16, 0, 30, 75], [16, 0, 24, 0]],
    [[-2, -15, 10, 60], [0, 0, 10, 59]],
    [[25, 0, 26, 0], [23, 0, 24, 0]],
    [[9, 0, 24, 30], [9, 0, 24, 0]],
    [[9, 15, 10, 45], [9, 15, 10, 45]],
  ])("%j is clamped to %j", ([sh, sm, eh, em], expected) => {
    const d = clampedTimes(draft(sh, sm, eh, em));
    expect([d.startHour, d.startMinute, d.endHour, d.endMinute]).toEqual(expected);
  });

  it("a save never stores times past the day", () => {
    const saved = saveDraftSlots([], draft(16, 0, 30, 75), fields("Late"));
    expect(saved.map((s) => s.hour)).toEqual([16, 17, 18, 19, 20, 21, 22, 23]);
    expect(saved[0]).toMatchObject({ endHour: 24, endMinute: 0 });
  });
});

describe("a new draft titled like another session of its day", () => {
  const shoes = { id: "i-1", name: "shoes.txt", path: "/home/me/shoes.txt", size: 5, type: "file" as const, metadataId: "m-1", tracked: true };
  const gym = saveDraftSlots([], draft(9, 0, 10, 0, { sessionId: "s-gym" }), { title: "Gym", labels: ["Personal"], files: [shoes], notes: "bring shoes" });
  const sessions = (slots: SessionSlot[]) => [...new Set(slots.map(sessionOf))].map((key) => slots.filter((s) => sessionOf(s) === key));

  it.each([
    ["in the evening, same column", draft(18, 0, 19, 0, { sessionId: "s-new" }), "Gym"],
    ["typed with spaces, which Save trims", draft(18, 0, 19, 0, { sessionId: "s-new" }), " Gym "],
    ["in the other column", draft(9, 0, 10, 0, { sessionId: "s-new", column: 1 }), "Gym"],
    ["exactly over it", draft(9, 0, 10, 0, { sessionId: "s-new" }), "Gym"],
  ])("%s: New Session, no Delete; Save adds it beside, the morning one kept whole", (_, fresh, title) => {
    expect(editsSession(gym, fresh)).toBe(false);
    expect(draftSessionSlots(gym, fresh)).toEqual([]);
    expect(withoutDraftSession(gym, fresh)).toEqual(gym);
    const saved = saveDraftSlots(gym, fresh, fields(title));
    expect(saved.slice(0, gym.length)).toEqual(gym);
    const [morning, added] = sessions(saved);
    expect(morning).toEqual(gym);
    expect(added.map((s) => [s.title, s.hour, s.column, s.sessionId, s.notes, s.files])).toEqual([["Gym", fresh.startHour, fresh.column, "s-new", undefined, undefined]]);
    // Each opens, saves and deletes on its own, and the load leaves both as they are.
    for (const own of [morning, added]) {
      const opened = draftOfSlot(own[0], () => "unused");
      expect(editsSession(saved, opened)).toBe(true);
      expect(draftSessionSlots(saved, opened)).toEqual(own);
    }
    expect(withSessionIds(saved)).toBe(saved);
  });
});

describe("labels", () => {
  const base = { draftLabels: ["Work"], allLabels: ["Work", "Personal"], labelColors: [{ name: "Work", color: "#3B82F6" }] };
  it("adding an already selected or empty label changes nothing; a known one is only selected", () => {
    expect(addedLabel(base, " Work ")).toBeNull();
    expect(addedLabel(base, "   ")).toBeNull();
    expect(addedLabel(base, "Personal")).toEqual({ ...base, draftLabels: ["Work", "Personal"] });
    expect(addedLabel(base, " Deep ")).toEqual({
      draftLabels: ["Work", "Deep"],
      allLabels: ["Work", "Personal", "Deep"],
      labelColors: [...base.labelColors, { name: "Deep", color: "#F97316" }],
    });
  });
});

describe("linked items", () => {
  const row = { id: "m-1", session_id: "s-1", file_path: "", file_name: "report.pdf", file_hash: null, file_size: 5, file_type: "file" as const, modified_at: null, created_at: "", shadow_repo_path: null, git_commit_hash: null, parent_metadata_id: null, backup_name: "report.pdf_2025-03-10_09-00-00", is_full_backup: 1 };
  // The platform comes from the host's OS values.
  let bridge: RecordingBridge;
  beforeEach(() => {
    bridge = installRecordingBridge();
  });
  afterEach(() => bridge.uninstall());
  it("are named after the last part of the path, split where the platform separates", () => {
    expect(linkedItem("/home/me/a\\b.txt", "file", 5, "i", null).name).toBe("a\\b.txt");
    expect(linkedItem("/home/me/notes/", "folder", 0, "i", null).name).toBe("/home/me/notes/");
    bridge.setOs({ platform: "windows" });
    expect(linkedItem("C:\\Data\\report.pdf", "file", 5, "i", null)).toEqual({ id: "i", name: "report.pdf", path: "C:\\Data\\report.pdf", size: 5, type: "file", tracked: false });
  });
  it("take the row of a tracked pick, without an empty hash or backup name", () => {
    expect(linkedItem("/a/report.pdf", "file", 5, "i", row)).toEqual({ id: "i", name: "report.pdf", path: "/a/report.pdf", size: 5, type: "file", metadataId: "m-1", tracked: true, backupName: row.backup_name, isFullBackup: true });
    expect(linkedItem("/a/report.pdf", "file", 5, "i", { ...row, backup_name: null, is_full_backup: 0, file_hash: "abc" })).toEqual({ id: "i", name: "report.pdf", path: "/a/report.pdf", size: 5, type: "file", hash: "abc", metadataId: "m-1", tracked: true, isFullBackup: false });
  });
});

describe("sizes and numbers", () => {
  it.each([
    [0, "Folder"],
    [1, "1 Bytes"],
    [1023, "1023 Bytes"],
    [1536, "1.5 KB"],
    [1_000_000, "976.56 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1 MB"],
    [1024 ** 3, "1 GB"],
    [1024 ** 4, "1024 GB"],
  ])("%i bytes show as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([["9", 9], ["09x", 9], ["", 0], ["-3", -3], ["abc", 0]])("time text %j reads %i", (text, n) => {
    expect(leadingInteger(text)).toBe(n);
  });
});

describe("a session split at midnight, typed times and the older form, through a zone change", () => {
  const PT = "America/Los_Angeles";
  const ET = "America/New_York";
  const toET = zoneRelocation(PT, ET);
  const shift = (slots: SessionSlot[], from: string, to: string) => mergeSlots(convertSlots(slots, from, to));
  const runs = (slots: SessionSlot[]) => slots.map((s) => `${s.date} ${s.startHour}:${s.startMinute}-${s.endHour}:${s.endMinute} ${s.notes ?? ""}`);
  // PT, Monday 20:00-22:00; in ET it is Monday 23:00-24:00 and Tuesday 0:00-1:00.
  const night = saveDraftSlots([], draft(20, 0, 22, 0, { sessionId: "s-n" }), { ...fields("Night"), notes: "n1" });
  const other = saveDraftSlots([], draft(9, 0, 10, 0, { date: "2025-03-11", day: 2, sessionId: "s-o" }), fields("Other"));
  const before = [...night, ...other];
  const after = shift(before, PT, ET);

  it.each([
    ["followed from PT", followedDraft(draftOfSlot(night[0], () => "unused"), before, after, toET)],
    ["opened on its Tuesday part", draftOfSlot(after.find((s) => s.title === "Night" && s.day === 2)!, () => "unused")],
  ])("%s: Save gives both parts the edit and the session keeps its length; Delete reaches both", (_, opened) => {
    expect(runs(draftSessionSlots(after, opened))).toEqual(["2025-03-10 23:0-24:0 n1", "2025-03-11 0:0-1:0 n1"]);
    const saved = saveDraftSlots(after, opened, { ...fields("Night"), notes: "n2" });
    expect(runs(saved.filter((s) => s.title === "Night"))).toEqual(["2025-03-10 23:0-24:0 n2", "2025-03-11 0:0-1:0 n2"]);
    expect(saved.filter((s) => s.title === "Other")).toEqual(after.filter((s) => s.title === "Other"));
    expect(runs(shift(saved, ET, PT).filter((s) => s.title === "Night"))).toEqual(["2025-03-10 20:0-22:0 n2"]);
    expect(withoutDraftSession(after, opened)).toEqual(after.filter((s) => s.title === "Other"));
  });

  it("new times that no longer reach the midnight leave the other part out of the session", () => {
    const opened = followedDraft(draftOfSlot(night[0], () => "unused"), before, after, toET);
    const saved = saveDraftSlots(after, { ...opened, endHour: 23, endMinute: 30 }, fields("Night"));
    expect(runs(saved.filter((s) => s.title === "Night"))).toEqual(["2025-03-10 23:0-23:30 "]);
  });

  // In ET the session is Monday 23:00-24:00 and Tuesday 0:00-1:00.
  it.each<[string, boolean, (opened: { monday: SessionDraft; tuesday: SessionDraft }) => SessionDraft]>([
    ["its Tuesday part to 24:00 makes 25 hours", true, ({ tuesday }) => ({ ...tuesday, endHour: 24 })],
    ["its Tuesday part to 23:00 makes 24 hours", false, ({ tuesday }) => ({ ...tuesday, endHour: 23 })],
    ["its Monday part from 0:00 makes 25 hours", true, ({ monday }) => ({ ...monday, startHour: 0 })],
    ["its Monday part from 1:00 makes 24 hours", false, ({ monday }) => ({ ...monday, startHour: 1 })],
    ["its Monday part to 23:30 leaves the Tuesday part out", false, ({ monday }) => ({ ...monday, endHour: 23, endMinute: 30 })],
  ])("a session split at midnight: %s, so the save is refused: %s", (_, refused, edit) => {
    const opened = (day: number) => draftOfSlot(after.find((s) => s.title === "Night" && s.day === day)!, () => "unused");
    const edited = edit({ monday: opened(1), tuesday: opened(2) });
    expect(outlastsADay(saveDraftSlots(after, edited, fields("Night")), edited, "Night")).toBe(refused);
  });

  it("times typed in an open draft move by the zone's shift; so does a new draft", () => {
    const typed = saveDraftSlots([], draft(9, 0, 10, 0, { date: "2025-03-12", day: 3, sessionId: "s-t" }), fields("Typed"));
    const open = { ...draftOfSlot(typed[0], () => "unused"), endHour: 12 };
    const inPT = shift(typed, ET, PT);
    const followed = followedDraft(open, typed, inPT, zoneRelocation(ET, PT));
    expect(span(followed)).toBe("2025-03-12 6:0-9:0");
    expect(runs(saveDraftSlots(inPT, followed, fields("Typed")))).toEqual(["2025-03-12 6:0-9:0 ", "2025-03-12 6:0-9:0 ", "2025-03-12 6:0-9:0 "]);
    // Untyped, it shows its session where the change put it.
    expect(span(followedDraft(draftOfSlot(typed[0], () => "unused"), typed, inPT, zoneRelocation(ET, PT)))).toBe("2025-03-12 6:0-7:0");

    const fresh = draft(1, 0, 2, 30, { date: "2025-03-12", day: 3, sessionId: "new" });
    expect(followedDraft(fresh, typed, inPT, zoneRelocation(ET, PT))).toMatchObject({ date: "2025-03-11", day: 2, startHour: 22, startMinute: 0, endHour: 23, endMinute: 30, sessionId: "new" });
    // A move shifts no draft but the one of the session it moved.
    const moved = moveSession(typed, grab(typed[0], { day: 3, hour: 9, minute: 0, col: 0 }), { day: 4, hour: 9, minute: 0, col: 0 }, "2025-03-13");
    expect(followedDraft(fresh, typed, moved, moveRelocation(grab(typed[0], { day: 3, hour: 9, minute: 0, col: 0 }), { day: 4, hour: 9, minute: 0, col: 0 }, "2025-03-13"))).toBe(fresh);
  });

  it("a slot of the older form with only its hour opens at the hour it is drawn over, and Save keeps it there", () => {
    const legacy: SessionSlot = { date: "2025-03-11", day: 2, hour: 14, title: "Legacy", notes: "old notes", sessionId: "s-l" };
    const opened = draftOfSlot(legacy, () => "unused");
    expect(span(opened)).toBe("2025-03-11 14:0-15:0");
    const [saved, ...more] = saveDraftSlots([legacy], opened, { ...fields("Legacy"), notes: "old notes" });
    expect(more).toEqual([]);
    expect(saved).toMatchObject({ date: "2025-03-11", hour: 14, startHour: 14, startMinute: 0, endHour: 15, endMinute: 0, notes: "old notes", sessionId: "s-l" });
    expect(sessionDbId(saved)).toBe(sessionDbId(legacy));
  });
});

function span(d: SessionDraft) {
  return `${d.date} ${d.startHour}:${d.startMinute}-${d.endHour}:${d.endMinute}`;
}

describe("times typed into one part of a session, a zone change, then Save", () => {
  const zones = { ET: "America/New_York", CT: "America/Chicago", PT: "America/Los_Angeles" };
  type Zone = keyof typeof zones;
  const pad = (n = 0) => String(n).padStart(2, "0");
  const clock = (text: string) => text.split(":").map(Number);
  // "Night" as its parts in one zone: [date, start, end].
  const night = (parts: [string, string, string][]): SessionSlot[] =>
    parts.map(([date, from, to]) => {
      const [startHour, startMinute] = clock(from);
      const [endHour, endMinute] = clock(to);
      return { date, day: addDays(date, 0).day, hour: startHour, title: "Night", startHour, startMinute, endHour, endMinute, column: 0, sessionId: "s-n" };
    });
  const text = (s: { date: string; startHour?: number; startMinute?: number; endHour?: number; endMinute?: number }) =>
    `${s.date.slice(5)} ${s.startHour}:${pad(s.startMinute)}-${s.endHour}:${pad(s.endMinute)}`;
  const PT_MONDAY = night([["2025-03-10", "20:00", "23:00"]]);
  const MON = "2025-03-10";
  const TUE = "2025-03-11";

  // Each row: the session as stored in a zone, the zones chosen before it is
  // opened on one of its dates, the times typed there, the zones chosen with
  // the panel open, and the session that Save stores (in the zone then shown).
  it.each<[string, Zone, SessionSlot[], Zone[], string, Partial<SessionDraft>, Zone[], string[] | "refused"]>([
    ["PT → ET, its Tuesday part to 2:30, then PT", "PT", PT_MONDAY, ["ET"], TUE, { endHour: 2, endMinute: 30 }, ["PT"], ["03-10 20:00-23:30"]],
    ["PT → ET, its Monday part from 22:00, then PT", "PT", PT_MONDAY, ["ET"], MON, { startHour: 22 }, ["PT"], ["03-10 19:00-23:00"]],
    ["whole in PT, its end to 21:00, then ET", "PT", PT_MONDAY, [], MON, { endHour: 21 }, ["ET"], ["03-10 23:00-24:00"]],
    ["PT → ET, its Tuesday part to 2:30, no change after", "PT", PT_MONDAY, ["ET"], TUE, { endHour: 2, endMinute: 30 }, [], ["03-10 23:00-24:00", "03-11 0:00-2:30"]],
    ["whole in PT, its end to 23:00, then ET splits it", "PT", night([[MON, "20:00", "22:00"]]), [], MON, { endHour: 23 }, ["ET"], ["03-10 23:00-24:00", "03-11 0:00-2:00"]],
    ["ET → PT, its Tuesday part to 1:30, then ET", "ET", night([[TUE, "1:00", "4:00"]]), ["PT"], TUE, { endHour: 1, endMinute: 30 }, ["ET"], ["03-11 1:00-4:30"]],
    ["whole in PT, both times typed, then ET splits it", "PT", night([[MON, "20:00", "22:00"]]), [], MON, { startHour: 19, endHour: 23, endMinute: 30 }, ["ET"], ["03-10 22:00-24:00", "03-11 0:00-2:30"]],
    ["PT → ET, its Tuesday part from 0:30, then PT: the Monday part is left out", "PT", PT_MONDAY, ["ET"], TUE, { startMinute: 30, endHour: 3 }, ["PT"], ["03-10 21:30-24:00"]],
    ["split in ET and in PT, its Tuesday part in PT to 2:00, then ET", "ET", night([[MON, "23:00", "24:00"], [TUE, "0:00", "4:00"]]), ["PT"], TUE, { endHour: 2 }, ["ET"], ["03-10 23:00-24:00", "03-11 0:00-5:00"]],
    ["PT → ET, its Tuesday part to 2:30, then CT and PT", "PT", PT_MONDAY, ["ET"], TUE, { endHour: 2, endMinute: 30 }, ["CT", "PT"], ["03-10 20:00-23:30"]],
    ["PT → ET, its Tuesday part to 23:30, then PT: 24 h 30 min", "PT", PT_MONDAY, ["ET"], TUE, { endHour: 23, endMinute: 30 }, ["PT"], "refused"],
  ])("%s", (_, storedIn, stored, openIn, date, typed, thenIn, expected) => {
    let slots = stored;
    let zone = storedIn;
    const choose = (to: Zone) => {
      const before = slots;
      slots = mergeSlots(convertSlots(slots, zones[zone], zones[to]));
      const relocate = zoneRelocation(zones[zone], zones[to]);
      zone = to;
      return { before, relocate };
    };
    openIn.forEach(choose);
    let open = clampedTimes({ ...draftOfSlot(slots.find((s) => s.date === date)!, () => "unused"), ...typed });
    for (const to of thenIn) {
      const { before, relocate } = choose(to);
      open = followedDraft(open, before, slots, relocate);
    }
    const saved = saveDraftSlots(slots, open, { ...fields("Night"), notes: "n" });
    const session = [...new Set(saved.map(text))];
    expect(outlastsADay(saved, open, "Night") ? "refused" : session).toEqual(expected);
    if (expected === "refused") return;
    // The panel shows the part that holds the start; every part takes the saved notes.
    if (thenIn.length > 0) expect(text(open)).toBe(expected[0]);
    expect(saved.every((s) => s.notes === "n" && s.sessionId === "s-n")).toBe(true);
  });
});
