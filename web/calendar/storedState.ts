// The calendar's key-value state: the start-up load with its one-time
// migrations, and the inputs of the database mirror.
import type { SessionInput } from "../storage/types";
import {
  DB_MIGRATION_KEY,
  DEFAULT_LABEL_COLORS,
  DEFAULT_LABELS,
  MIGRATION_V2_KEY,
  SESSIONS_KEY,
  UNREADABLE_SESSIONS_KEY,
} from "./constants";
import { withSessionIds } from "./session";
import { isMirrored, sessionDbId } from "./sessionId";
import type { LabelColor, SessionSlot, StoredCalendarState } from "./types";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function initialCalendarState(): StoredCalendarState {
  return { slots: [], allLabels: [...DEFAULT_LABELS], labelColors: DEFAULT_LABEL_COLORS.map((c) => ({ ...c })) };
}

export interface StartLoad {
  /** The state to take over, or null when the cells keep their initial values. */
  state: StoredCalendarState | null;
  /**
   * The stored text is damaged and no copy of it could be kept aside: this
   * run must not write over it.
   */
  held: boolean;
  /** Why the stored text could not be read, when it could not. */
  error?: unknown;
}

/** Reads the stored state at start, with its one-time migrations. */
export function loadStoredState(store: KeyValueStore): StartLoad {
  const stored = store.getItem(SESSIONS_KEY);
  const migratedV2 = store.getItem(MIGRATION_V2_KEY);
  const migratedDb = store.getItem(DB_MIGRATION_KEY);
  if (stored && !migratedV2) {
    console.log("Migrating from UTC dates to local dates - clearing old data");
    store.removeItem(SESSIONS_KEY);
    store.setItem(MIGRATION_V2_KEY, "done");
    return { state: null, held: false };
  }
  if (stored) {
    const read = readStoredText(store, stored);
    if (!read.error && !migratedDb) store.setItem(DB_MIGRATION_KEY, "done");
    return read;
  }
  store.setItem(MIGRATION_V2_KEY, "done");
  return { state: null, held: false };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isText = (value: unknown): value is string => typeof value === "string";
const isLabelColor = (value: unknown) => isRecord(value) && isText(value.name) && isText(value.color);

/** The entries of a list that pass (null when the value is not a list); `whole` when none was left out. */
function sieve<T>(value: unknown, keep: (entry: unknown) => boolean): { kept: T[] | null; whole: boolean } {
  if (!Array.isArray(value)) return { kept: null, whole: false };
  const kept = value.filter(keep) as T[];
  return { kept, whole: kept.length === value.length };
}

/**
 * The slot with its texts and lists as the calendar reads them: labels and
 * linked items that are not such are left out, as are notes that are not
 * text. Null when the entry is not a slot at all (not an object, or a title
 * that is not text).
 */
function soundSlot(entry: unknown): { slot: SessionSlot; whole: boolean } | null {
  if (!isRecord(entry) || (entry.title != null && !isText(entry.title))) return null;
  const slot: Record<string, unknown> = { ...entry };
  const fields: Array<[field: string, keep: (entry: unknown) => boolean]> = [
    ["labels", isText],
    ["files", isRecord],
  ];
  let whole = true;
  for (const [field, keep] of fields) {
    if (slot[field] === undefined) continue;
    const { kept, whole: all } = sieve(slot[field], keep);
    if (all) continue;
    whole = false;
    if (kept) slot[field] = kept;
    else delete slot[field];
  }
  if (slot.notes !== undefined && !isText(slot.notes)) {
    whole = false;
    delete slot.notes;
  }
  return { slot: slot as unknown as SessionSlot, whole };
}

/**
 * The write after the load replaces the stored text, so text that cannot be
 * read, or whose `slots`, labels or colours hold entries the calendar cannot
 * use, is first copied aside; those entries are left out of what the
 * calendar takes over (a part that is not a list takes its default).
 */
function readStoredText(store: KeyValueStore, stored: string): StartLoad {
  let parsed: Partial<StoredCalendarState>;
  try {
    const value: unknown = JSON.parse(stored);
    if (!isRecord(value)) throw new TypeError("The stored sessions are not an object");
    if (value.slots != null && !Array.isArray(value.slots)) throw new TypeError("The stored slots are not a list");
    parsed = value as Partial<StoredCalendarState>;
  } catch (error) {
    return { state: null, held: !keepAside(store, stored), error };
  }
  const read = (parsed.slots ?? []).map(soundSlot);
  const slots = read.flatMap((entry) => (entry ? [entry.slot] : []));
  const left = (parsed.slots?.length ?? 0) - slots.length;
  if (left > 0) console.warn(`Left out ${left} stored entries that are not sessions`);
  let mended = read.some((entry) => entry && !entry.whole);
  const list = <T>(value: unknown, keep: (entry: unknown) => boolean, fallback: () => T[]): T[] => {
    if (value == null) return fallback();
    const { kept, whole } = sieve<T>(value, keep);
    if (!whole) mended = true;
    return kept ?? fallback();
  };
  const allLabels = list<string>(parsed.allLabels, isText, () => [...DEFAULT_LABELS]);
  const labelColors = list<LabelColor>(parsed.labelColors, isLabelColor, () => DEFAULT_LABEL_COLORS.map((c) => ({ ...c })));
  if (mended) console.warn("Left out stored labels, colours, linked items or notes that are not such");
  const held = (left > 0 || mended) && !keepAside(store, stored);
  return { state: { slots: withSessionIds(slots), allLabels, labelColors }, held };
}

/**
 * Copies damaged stored text under a key of its own: the first free one of
 * "tessivar-sessions-unreadable", "…-2", "…-3", so that an earlier copy stays.
 * A text already kept is not copied again. False when the storage refused
 * the copy (it doubles the text, which can pass the quota).
 */
function keepAside(store: KeyValueStore, stored: string): boolean {
  for (let n = 1; ; n++) {
    const key = n === 1 ? UNREADABLE_SESSIONS_KEY : `${UNREADABLE_SESSIONS_KEY}-${n}`;
    const kept = store.getItem(key);
    if (kept !== null && kept !== stored) continue;
    try {
      if (kept === null) store.setItem(key, stored);
    } catch (error) {
      console.error(`Could not keep the unreadable stored sessions under "${key}":`, error);
      return false;
    }
    console.warn(`Unreadable stored sessions kept under "${key}"`);
    return true;
  }
}

export function storedStateText(state: StoredCalendarState): string {
  return JSON.stringify({ slots: state.slots, allLabels: state.allLabels, labelColors: state.labelColors });
}

/**
 * One mirror input per titled slot, in list order. A titled slot without a
 * date has no row id: it is left out, with one warning for all such slots,
 * and every other session is mirrored.
 */
export function sessionInputs(slots: readonly SessionSlot[]): SessionInput[] {
  const inputs: SessionInput[] = [];
  let undated = 0;
  for (const slot of slots) {
    if (!slot.title) continue;
    if (!isMirrored(slot)) {
      undated++;
      continue;
    }
    inputs.push({
      id: sessionDbId(slot),
      title: slot.title,
      date: slot.date,
      startHour: slot.startHour === undefined ? slot.hour : slot.startHour,
      startMinute: slot.startMinute === undefined ? 0 : slot.startMinute,
      endHour: slot.endHour === undefined ? slot.hour + 1 : slot.endHour,
      endMinute: slot.endMinute === undefined ? 0 : slot.endMinute,
      labels: slot.labels ?? [],
      notes: slot.notes || "",
      column: slot.column ?? 0,
    });
  }
  if (undated > 0) console.warn(`⚠️  Left out of the database: ${undated} titled slots without a date`);
  return inputs;
}
