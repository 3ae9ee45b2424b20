// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import { addedLabel, formatSize, isExistingSession, leadingInteger, linkedItem, saveDraftSlots } from "./editor";
import { draftOfSlot } from "./pointer";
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
