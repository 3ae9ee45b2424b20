// The calendar's key-value state: the start-up load with its one-time
// migrations, and the inputs of the database mirror.
import type { SessionInput } from "../storage/types";
import type { RecordWrite } from "./removals";
import {
  DB_MIGRATION_KEY,
  DEFAULT_LABEL_COLORS,
  DEFAULT_LABELS,
  MIGRATION_V2_KEY,
  SESSIONS_KEY,
  TIMEZONE_KEY,
  UNREADABLE_SESSIONS_KEY,
} from "./constants";
import { withSessionIds } from "./session";
import { isMirrored, sessionDbId } from "./sessionId";
import { addDays, isCalendarDate } from "./time";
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

// The numeric fields of a slot, with the whole numbers each may hold.
const NUMBER_FIELDS: ReadonlyArray<[field: keyof SessionSlot, low: number, high: number]> = [
  ["day", 0, 6],
  ["hour", 0, 23],
  ["startHour", 0, 24],
  ["startMinute", 0, 59],
  ["endHour", 0, 24],
  ["endMinute", 0, 59],
  ["column", 0, 1],
];

/**
 * A whole number in range, also when stored as text ("11"); null (or absent)
 * reads as absent; undefined when it cannot be read.
 */
function wholeNumber(value: unknown, low: number, high: number): number | null | undefined {
  if (value === null || value === undefined) return null;
  const n = typeof value === "string" && /^\s*\d+\s*$/.test(value) ? Number(value) : value;
  return typeof n === "number" && Number.isInteger(n) && n >= low && n <= high ? n : undefined;
}

/**
 * The calendar date of a date in another form: "2026/12/15", "2026-12-15T10:00:00Z"
 * (the date as written, not moved into any zone). Null when there is none.
 */
function readDate(value: unknown): string | null {
  if (typeof value !== "string") return null;
  if (isCalendarDate(value)) return value;
  const m = /^\s*(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?:$|[T\s])/.exec(value);
  if (!m) return null;
  const date = `${m[1]}-${m[2].padStart(2, "0")}-${m[3].padStart(2, "0")}`;
  return isCalendarDate(date) ? date : null;
}

/**
 * The slot with its fields as the calendar reads them: numbers stored as text
 * become numbers, a date in another form its calendar date and the weekday
 * that date's, labels and linked items that are not such are left out, as
 * are notes that are not text. Null when the entry cannot be read as a slot
 * (not an object, a title that is not text, a number that is no whole number
 * in range, a titled slot without a readable date or without an hour), since
 * it would be drawn, grabbed and mirrored at different places or not at all.
 */
function soundSlot(entry: unknown): { slot: SessionSlot; whole: boolean } | null {
  if (!isRecord(entry) || (entry.title != null && !isText(entry.title))) return null;
  const slot: Record<string, unknown> = { ...entry };
  let whole = true;
  for (const [field, low, high] of NUMBER_FIELDS) {
    const n = wholeNumber(slot[field], low, high);
    if (n === undefined) return null;
    if (n === slot[field] && n !== null) continue;
    if (slot[field] !== undefined) whole = false;
    if (n === null) delete slot[field];
    else slot[field] = n;
  }
  if (slot.title) {
    const date = readDate(slot.date);
    const timed = slot.startHour !== undefined && slot.startMinute !== undefined && slot.endHour !== undefined && slot.endMinute !== undefined;
    if (date === null || (slot.hour === undefined && !timed)) return null;
    const { day } = addDays(date, 0);
    if (date !== slot.date || day !== slot.day) {
      whole = false;
      slot.date = date;
      slot.day = day;
    }
  }
  const fields: Array<[field: string, keep: (entry: unknown) => boolean]> = [
    ["labels", isText],
    ["files", isRecord],
  ];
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
 * The write after the load replaces the stored text, so what the load leaves
 * out is first kept aside: text that cannot be read at all whole, else only
 * the entries left out or mended, with where they stood, so that a long
 * history with one bad entry is not copied whole (a copy doubles the text
 * and can pass the storage's quota). A part that is not a list takes its
 * default.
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
  const entries = (parsed.slots ?? []) as unknown[];
  const slots: SessionSlot[] = [];
  const aside: LeftOut = { slots: [] };
  let mended = false;
  entries.forEach((entry, at) => {
    const read = soundSlot(entry);
    if (read) slots.push(read.slot);
    if (read?.whole) return;
    if (read) mended = true;
    aside.slots.push({ at, entry });
  });
  const left = entries.length - slots.length;
  if (left > 0) console.warn(`Left out ${left} stored entries that are not sessions`);
  const list = <T>(part: "allLabels" | "labelColors", keep: (entry: unknown) => boolean, fallback: () => T[]): T[] => {
    const value = parsed[part];
    if (value == null) return fallback();
    const { kept, whole } = sieve<T>(value, keep);
    if (!whole) {
      mended = true;
      aside[part] = value;
    }
    return kept ?? fallback();
  };
  const allLabels = list<string>("allLabels", isText, () => [...DEFAULT_LABELS]);
  const labelColors = list<LabelColor>("labelColors", isLabelColor, () => DEFAULT_LABEL_COLORS.map((c) => ({ ...c })));
  if (mended) console.warn("Left out or read anew stored numbers, dates, labels, colours, linked items or notes that are not such");
  const held = (left > 0 || mended) && !keepAside(store, JSON.stringify(aside));
  return { state: { slots: withSessionIds(slots), allLabels, labelColors }, held };
}

/**
 * What a load left out, as kept aside: each slot entry left out or read anew,
 * as stored, with its index in the stored list, and a list of labels or
 * colours whole when any of its entries was left out.
 */
export interface LeftOut {
  slots: Array<{ at: number; entry: unknown }>;
  allLabels?: unknown;
  labelColors?: unknown;
}

// The n-th key a damaged text is kept aside under: "tessivar-sessions-unreadable", "…-2", "…-3".
const asideKey = (n: number) => (n === 1 ? UNREADABLE_SESSIONS_KEY : `${UNREADABLE_SESSIONS_KEY}-${n}`);

/**
 * Keeps damaged stored text, or what the load left out of it, under a key of
 * its own: the first free one of "tessivar-sessions-unreadable", "…-2",
 * "…-3", so that an earlier one stays. A text already kept is not kept
 * again. False when the storage refused it (it is full).
 */
function keepAside(store: KeyValueStore, text: string): boolean {
  for (let n = 1; ; n++) {
    const key = asideKey(n);
    const kept = store.getItem(key);
    if (kept !== null && kept !== text) continue;
    try {
      if (kept === null) store.setItem(key, text);
    } catch (error) {
      console.error(`Could not keep the unreadable stored sessions under "${key}":`, error);
      return false;
    }
    console.warn(`Unreadable stored sessions kept under "${key}"`);
    return true;
  }
}

/** Whether a write was refused because the storage is full. */
export const isStorageFull = (error: unknown) =>
  error instanceof DOMException && (error.name === "QuotaExceededError" || error.code === DOMException.QUOTA_EXCEEDED_ERR);

// Slots are replaced, never changed in place, so each slot's text and mirror
// input are worked out once: a change of one slot re-derives only that one.
const slotTexts = new WeakMap<object, string>();
const slotInputs = new WeakMap<object, SessionInput | null>();

const slotText = (slot: unknown): string => {
  if (typeof slot !== "object" || slot === null) return JSON.stringify(slot) ?? "null";
  let text = slotTexts.get(slot);
  if (text === undefined) {
    text = JSON.stringify(slot) ?? "null";
    slotTexts.set(slot, text);
  }
  return text;
};

/** The stored text: compact JSON of `slots`, `allLabels` and `labelColors`, byte for byte as one JSON.stringify gives it. */
export function storedStateText(state: StoredCalendarState): string {
  const slots = state.slots.map(slotText).join(",");
  return `{"slots":[${slots}],"allLabels":${JSON.stringify(state.allLabels)},"labelColors":${JSON.stringify(state.labelColors)}}`;
}

/**
 * Stores the state, the zone its slots are reckoned in and the record of the
 * rows it leaves to remove as one step, so a stop at any instant leaves all
 * as they were or all new: the short texts first, then the slots (or, when
 * a full storage refuses that, the slots first); when a write is refused,
 * what was written before it is put back, which fits, since it fitted beside
 * the texts stored before. Throws what the storage threw.
 */
export function writeStoredState(store: KeyValueStore, state: StoredCalendarState, zone: string, removals?: RecordWrite): void {
  const entries: Array<[key: string, value: string | null]> = [[TIMEZONE_KEY, zone]];
  if (removals) entries.push([removals.key, removals.text]);
  entries.push([SESSIONS_KEY, storedStateText(state)]);
  try {
    writeAll(store, entries);
  } catch (error) {
    // A full storage: a change that makes the slots shorter (a Delete) while
    // a short text grows fits once the slots have gone first.
    if (!isStorageFull(error)) throw error;
    writeAll(store, [entries[entries.length - 1], ...entries.slice(0, -1)]);
  }
  removals?.stored();
}

/** Writes the entries in order, all or none: a refused one puts back those written before it. */
function writeAll(store: KeyValueStore, entries: ReadonlyArray<[key: string, value: string | null]>): void {
  const undo: Array<[key: string, value: string | null]> = [];
  try {
    for (const [key, value] of entries) {
      const before = store.getItem(key);
      if (before === value) continue;
      putItem(store, key, value);
      undo.unshift([key, before]);
    }
  } catch (error) {
    for (const [key, before] of undo) {
      try {
        putItem(store, key, before);
      } catch (failed) {
        console.error(key === TIMEZONE_KEY ? "Could not put the stored zone back:" : `Could not put "${key}" back:`, failed);
      }
    }
    throw error;
  }
}

function putItem(store: KeyValueStore, key: string, value: string | null): void {
  if (value === null) store.removeItem(key);
  else store.setItem(key, value);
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
    const input = sessionInputOf(slot);
    if (input) inputs.push(input);
    else undated++;
  }
  warnUndated(undated);
  return inputs;
}

/** The mirror input of a titled slot, made once per slot; null for a slot that has no row. */
export function sessionInputOf(slot: SessionSlot): SessionInput | null {
  let input = slotInputs.get(slot);
  if (input === undefined) {
    input = isMirrored(slot) ? sessionInput(slot) : null;
    slotInputs.set(slot, input);
  }
  return input;
}

/** The one warning for the titled slots that `sessionInputs` leaves out. */
export function warnUndated(undated: number): void {
  if (undated > 0) console.warn(`⚠️  Left out of the database: ${undated} titled slots without a date`);
}

function sessionInput(slot: SessionSlot): SessionInput {
  return {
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
  };
}
