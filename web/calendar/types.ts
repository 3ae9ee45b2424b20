// The calendar's records. Field order is the order the program writes them,
// which is the key order of the stored JSON text.

export interface LinkedItem {
  id: string;
  name: string;
  path: string;
  size: number;
  type: "file" | "folder";
  hash?: string;
  metadataId?: string;
  tracked: boolean;
  backupName?: string;
  isFullBackup?: boolean;
}

export interface SessionSlot {
  date: string;
  day: number;
  hour: number;
  title: string;
  labels?: string[];
  files?: LinkedItem[];
  notes?: string;
  // Absent in the older form that had only `hour`.
  startHour?: number;
  startMinute?: number;
  endHour?: number;
  endMinute?: number;
  column?: number;
  sessionId?: string;
}

export interface LabelColor {
  name: string;
  color: string;
}

export interface StoredCalendarState {
  slots: SessionSlot[];
  allLabels: string[];
  labelColors: LabelColor[];
}

export interface TimezoneOption {
  value: string;
  label: string;
  offset: number;
}

export interface GridCell {
  day: number;
  hour: number;
  minute: number;
  col: number;
}

export interface DraggedSession {
  session: SessionSlot;
  /** The grabbed minute less the session's start. */
  offsetMinutes: number;
  /** The whole session, all its parts, in minutes from the grabbed slot's midnight. */
  span: { start: number; end: number };
}

/** A session as the one rule names it (`sessionOf` in session.ts). */
export type SessionKey = string;

export interface SessionDraft {
  /** The session's own date, whichever week is on display. */
  date: string;
  day: number;
  startHour: number;
  startMinute: number;
  endHour: number;
  endMinute: number;
  column: number;
  sessionId: string;
  /** The session the draft was opened from; absent for a new draft. */
  opened?: SessionKey;
  /**
   * The session's parts on the dates beside the draft's own, as a save keeps
   * them (only their dates and times count): set when a zone change moved
   * times typed into the draft, which the parts stored then no longer match.
   * Absent, a save keeps the stored session's parts.
   */
  beside?: SessionSlot[];
}

/**
 * Where a change of the slots put a session, given one of its slots: that
 * slot as the change left it (the part holding its start, when it was split),
 * or null when the change did not move it.
 */
export interface Relocation {
  (slot: SessionSlot): SessionSlot | null;
  /**
   * Set for a zone change, which shifts every time shown, a draft's own times
   * too: any slots moved as the change moves the calendar's, each session
   * cut at the midnights it then crosses.
   */
  readonly shift?: (slots: readonly SessionSlot[]) => SessionSlot[];
}

export interface TrackingProgress {
  isTracking: boolean;
  current: number;
  total: number;
  fileName: string;
}
