// Display rules for milestones: status colours, pill text, select value, dates.
import type { MilestoneStatus } from "../storage/types";

const STATUS_COLORS: Record<string, string> = {
  completed: "#10B981",
  in_progress: "#3B82F6",
  blocked: "#EF4444",
};
const OTHER_STATUS_COLOR = "#9CA3AF";

export const STATUS_OPTIONS: ReadonlyArray<{ label: string; value: MilestoneStatus }> = [
  { label: "Pending", value: "pending" },
  { label: "In Progress", value: "in_progress" },
  { label: "Completed", value: "completed" },
  { label: "Blocked", value: "blocked" },
];

export function statusColor(status: string | null | undefined): string {
  return (status != null && Object.hasOwn(STATUS_COLORS, status) && STATUS_COLORS[status]) || OTHER_STATUS_COLOR;
}

/**
 * The pill's text: the stored status as it is, its first "_" read as a blank.
 * A milestone without a status counts as pending, as new milestones do.
 */
export function statusPillText(status: string | null | undefined): string {
  return (status ?? "pending").replace("_", " ");
}

/** True when the status is none of the four the select offers; a missing status reads as pending. */
export function isUnlistedStatus(status: string | null | undefined): status is string {
  return status != null && !STATUS_OPTIONS.some((o) => o.value === status);
}

// The en-US short month names, as the locale's month-and-day form shows them;
// spelled out because building a locale formatter per date costs more than
// the rest of a milestone's rendering.
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "2025-03-05" as "Mar 5": the local calendar day, month and day only. */
export function formatMilestoneDate(date: string): string {
  const day = new Date(date + "T00:00:00");
  // The web view's own text for a date that does not parse.
  if (Number.isNaN(day.getTime())) return String(day);
  return `${MONTHS[day.getMonth()]} ${day.getDate()}`;
}
