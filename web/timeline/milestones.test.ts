import { describe, expect, it } from "vitest";
import { formatMilestoneDate, statusColor, statusPillText } from "./milestones";

describe("statusColor", () => {
  it.each([
    ["completed", "#10B981"],
    ["in_progress", "#3B82F6"],
    ["blocked", "#EF4444"],
    ["pending", "#9CA3AF"],
    ["review", "#9CA3AF"],
    ["", "#9CA3AF"],
    [null, "#9CA3AF"],
    ["toString", "#9CA3AF"],
  ])("%j is %s", (status, color) => expect(statusColor(status)).toBe(color));
});

describe("statusPillText", () => {
  it.each([
    ["in_progress", "in progress"],
    ["completed", "completed"],
    ["waiting_on_legal_review", "waiting on_legal_review"],
    ["Blocked", "Blocked"],
    [null, "pending"],
  ])("%j reads %j", (status, text) => expect(statusPillText(status)).toBe(text));
});

describe("formatMilestoneDate", () => {
  it.each([
    ["2025-03-05", "Mar 5"],
    ["2025-12-31", "Dec 31"],
    ["2025-01-01", "Jan 1"],
    ["next week", "Invalid Date"],
  ])("%j is %j", (date, text) => expect(formatMilestoneDate(date)).toBe(text));

  it("reads as the locale's own month-and-day text for every month", () => {
    for (let month = 0; month < 12; month++) {
      const date = `2025-${String(month + 1).padStart(2, "0")}-09`;
      const expected = new Date(2025, month, 9).toLocaleDateString("en-US", { month: "short", day: "numeric" });
      expect(formatMilestoneDate(date)).toBe(expected);
    }
  });

  it("reads the date as local midnight, so a zone behind UTC keeps the day", () => {
    const zone = process.env.TZ;
    process.env.TZ = "America/Los_Angeles";
    try {
      expect(formatMilestoneDate("2025-03-05")).toBe("Mar 5");
    } finally {
      process.env.TZ = zone;
    }
  });
});
