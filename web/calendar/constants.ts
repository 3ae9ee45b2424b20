import type { LabelColor, TimezoneOption } from "./types";

export const TIMEZONES: readonly TimezoneOption[] = [
  { value: "America/New_York", label: "ET", offset: -5 },
  { value: "America/Chicago", label: "CT", offset: -6 },
  { value: "America/Denver", label: "MT", offset: -7 },
  { value: "America/Los_Angeles", label: "PT", offset: -8 },
];

export const DEFAULT_TIMEZONE = "America/New_York";

export const WEEKDAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;

export const HOURS: readonly number[] = Array.from({ length: 24 }, (_, h) => h);

export const DEFAULT_LABELS: readonly string[] = ["Work", "Personal", "Meeting", "Project"];

export const DEFAULT_LABEL_COLORS: readonly LabelColor[] = [
  { name: "Work", color: "#3B82F6" },
  { name: "Personal", color: "#10B981" },
  { name: "Meeting", color: "#F59E0B" },
  { name: "Project", color: "#8B5CF6" },
];

export const NEW_LABEL_PALETTE = ["#EF4444", "#F97316", "#84CC16", "#06B6D4", "#6366F1", "#EC4899"] as const;

export const UNKNOWN_LABEL_COLOR = "#6B7280";
export const UNLABELLED_SESSION_COLOR = "#34D399";

/** Key-value storage keys. */
export const SESSIONS_KEY = "tessivar-sessions";
/**
 * Damaged stored text, kept for recovery by hand; later ones go under this
 * key followed by "-2", "-3" and so on.
 */
export const UNREADABLE_SESSIONS_KEY = "tessivar-sessions-unreadable";
export const TIMEZONE_KEY = "tessivar-timezone";
export const MIGRATION_V2_KEY = "tessivar-migration-v2";
export const DB_MIGRATION_KEY = "tessivar-db-migration";
/** The database rows a change takes away that may not be gone yet: a start removes these, and no others. */
export const PENDING_REMOVALS_KEY = "tessivar-pending-removals";

/** Session sync to a server; kept switched off. */
export const SESSION_SYNC_ENABLED = false;
