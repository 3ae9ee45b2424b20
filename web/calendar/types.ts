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
  offsetMinutes: number;
}

/** Which stored session an open draft came from: what "Save" replaces. */
export interface SessionKey {
  date: string;
  day: number;
  column: number | undefined;
  title: string;
  start: number;
  end: number;
}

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
  /** Set when the draft opened an existing session. */
  opened?: SessionKey;
}

/**
 * Where a change of the slots put a session, given one of its slots: that
 * slot as the change left it (the part holding its start, when it was split),
 * or null when the change did not move it.
 */
export type Relocation = (slot: SessionSlot) => SessionSlot | null;

export interface TrackingProgress {
  isTracking: boolean;
  current: number;
  total: number;
  fileName: string;
}
