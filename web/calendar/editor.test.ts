// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import {
  addedLabel,
  clampedTimes,
  draftSessionSlots,
  followedDraft,
  formatSize,
  isExistingSession,
  leadingInteger,
  linkedItem,
  saveDraftSlots,
} from "./editor";
import { draftOfSlot, grab, moveSession } from "./pointer";
import { convertSlots, mergeSlots } from "./timezones";
import type { SessionDraft, SessionSlot } from "./types";

const draft = (sh: number, sm: number, eh: number, em: number, extra: Partial<SessionDraft> = {}): SessionDraft => ({
  day: 1, startHour: sh, startMinute: sm, endHour: eh, endMinute: em, column: 0, sessionId: "s-1", ...extra,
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
    expect(hoursOf(saveDraftSlots([], d, "2025-03-10", fields(" Focus ")))).toEqual(expected);
  });

  it("writes the slot fields in order, leaving empty ones out", () => {
    const [slot] = saveDraftSlots([], draft(9, 0, 10, 0), "2025-03-10", { title: "Focus", labels: ["Work"], files: [], notes: "  " });
    expect(slot).toEqual({ date: "2025-03-10", day: 1, hour: 9, title: "Focus", labels: ["Work"], startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0, sessionId: "s-1" });
    expect(Object.keys(slot)).toEqual(["date", "day", "hour", "title", "labels", "startHour", "startMinute", "endHour", "endMinute", "column", "sessionId"]);
  });

  it("a shortened span drops the hours no longer covered", () => {
    const first = saveDraftSlots([], draft(9, 0, 12, 0), "2025-03-10", fields("Focus"));
    expect(hoursOf(saveDraftSlots(first, draft(9, 0, 10, 0), "2025-03-10", fields("Focus")))).toEqual(["Focus@9"]);
  });

  it("an edited session whose title changed replaces the one that was opened", () => {
    const other = saveDraftSlots([], draft(14, 0, 15, 0, { sessionId: "s-2", column: 1 }), "2025-03-10", fields("Focus"));
    const slots = saveDraftSlots(other, draft(9, 0, 11, 0), "2025-03-10", fields("Focus"));
    const opened = draftOfSlot(slots.find((s) => s.sessionId === "s-1")!, () => "x");
    const saved = saveDraftSlots(slots, opened, "2025-03-10", fields("Deep work"));
    expect(saved.map((s) => `${s.title}@${s.hour} ${s.sessionId}`)).toEqual(["Focus@14 s-2", "Deep work@9 s-1", "Deep work@10 s-1"]);
  });
});

describe("the session a draft saves over and deletes", () => {
  const D = "2025-03-10";
  const at = (sh: number, eh: number, sessionId: string, column = 0) => draft(sh, 0, eh, 0, { sessionId, column });
  const focus9 = saveDraftSlots([], at(9, 10, "s-1"), D, fields("Focus"));
  const focus12 = saveDraftSlots([], at(12, 13, "s-2"), D, fields("Focus"));
  const alpha = saveDraftSlots([], at(15, 16, "s-a", 1), D, fields("Alpha"));
  const beta = saveDraftSlots([], at(17, 18, "s-b", 1), D, fields("Beta"));
  const all = [...focus9, ...focus12, ...alpha, ...beta];
  const opened = (slot: SessionSlot) => draftOfSlot(slot, () => "unused");

  it.each([
    ["the 9:00 one of two Focus in one column", opened(focus9[0]), "Focus", ["Focus@9 s-1"]],
    ["the 12:00 one of two Focus in one column", opened(focus12[0]), "Focus", ["Focus@12 s-2"]],
    ["Alpha, retyped as Beta", opened(alpha[0]), "Beta", ["Alpha@15 s-a"]],
    ["a new draft typed as the one Beta of its column", at(10, 11, "new", 1), "Beta", ["Beta@17 s-b"]],
    ["a new draft typed as two Focus of its column", at(10, 11, "new"), "Focus", []],
    ["a new draft typed as Focus in the other column", at(10, 11, "new", 1), "Focus", []],
  ])("%s: reaches only that session, and Save keeps every other", (_, d, title, expected) => {
    const reached = draftSessionSlots(all, d, D, title);
    expect(reached.map((s) => `${s.title}@${s.hour} ${s.sessionId}`)).toEqual(expected);
    const saved = saveDraftSlots(all, d, D, fields(title));
    expect(saved.slice(0, all.length - reached.length)).toEqual(all.filter((s) => !reached.includes(s)));
    expect(saved.slice(all.length - reached.length).every((s) => s.sessionId === d.sessionId && s.title === title)).toBe(true);
  });
});

describe("a draft whose session moves while it is open", () => {
  const thursday = saveDraftSlots([], draft(9, 0, 10, 0, { day: 4, sessionId: "s-d" }), "2025-03-13", fields("Deep"));
  const other = saveDraftSlots([], draft(9, 0, 10, 0, { day: 4, sessionId: "s-o" }), "2025-03-13", fields("Other"));
  const before = [...thursday, ...other];
  const open = draftOfSlot(thursday[0], () => "unused");
  const runsOf = (slots: SessionSlot[]) => [...new Set(slots.filter((s) => s.sessionId === "s-d").map((s) => `${s.date} ${s.startHour}:${s.startMinute} ${s.column}`))];

  it.each([
    ["dragged to Friday 15:00 right", moveSession(before, grab(thursday[0], { day: 4, hour: 9, minute: 0, col: 0 }), { day: 5, hour: 15, minute: 0, col: 1 }, "2025-03-14"), "2025-03-14", { day: 5, startHour: 15, column: 1 }],
    ["shifted from ET to CT", mergeSlots(convertSlots(before, "America/New_York", "America/Chicago")), "2025-03-13", { day: 4, startHour: 8, column: 0 }],
  ])("%s: follows it, and Save leaves one session of its id there", (_, after, date, place) => {
    const followed = followedDraft(open, before, after);
    expect(followed).toMatchObject({ ...place, sessionId: "s-d" });
    const saved = saveDraftSlots(after, followed, date, { ...fields("Deep"), notes: "kept" });
    expect(runsOf(saved)).toEqual([`${date} ${place.startHour}:0 ${place.column}`]);
    expect(saved.filter((s) => s.sessionId === "s-o")).toEqual(after.filter((s) => s.sessionId === "s-o"));
    expect(saved.filter((s) => s.sessionId === "s-d").every((s) => s.notes === "kept")).toBe(true);
  });

  it("stays as it is while its session stays; split at midnight, it follows the part that holds the start", () => {
    expect(followedDraft(open, before, [...before])).toBe(open);
    const late = saveDraftSlots([], draft(1, 0, 4, 0, { sessionId: "s-d" }), "2025-03-10", fields("Late"));
    const split = convertSlots(late, "America/New_York", "America/Los_Angeles");
    expect(followedDraft(draftOfSlot(late[0], () => "unused"), late, split)).toMatchObject({ day: 0, startHour: 22, startMinute: 0 });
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
    const saved = saveDraftSlots([], draft(16, 0, 30, 75), "2025-03-10", fields("Late"));
    expect(saved.map((s) => s.hour)).toEqual([16, 17, 18, 19, 20, 21, 22, 23]);
    expect(saved[0]).toMatchObject({ endHour: 24, endMinute: 0 });
  });
});

describe("the editor's heading rule", () => {
  const slots = saveDraftSlots([], draft(9, 0, 10, 0, { column: 1 }), "2025-03-10", fields("Focus"));
  it.each([
    ["Focus", "2025-03-10", true],
    ["Focus ", "2025-03-10", false],
    ["focus", "2025-03-10", false],
    ["Focus", "2025-03-17", false],
  ])("title %j on %s is an existing session: %s", (title, date, expected) => {
    expect(isExistingSession(slots, date, 1, title)).toBe(expected);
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
