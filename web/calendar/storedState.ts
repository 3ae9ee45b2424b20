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
import { sessionDbId } from "./sessionId";
import type { SessionSlot, StoredCalendarState } from "./types";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function initialCalendarState(): StoredCalendarState {
  return { slots: [], allLabels: [...DEFAULT_LABELS], labelColors: DEFAULT_LABEL_COLORS.map((c) => ({ ...c })) };
}

/**
 * Reads the stored state at start. Returns the state to take over, or null
 * when the cells keep their initial values. Throws on text that is not JSON,
 * after keeping it aside.
 */
export function loadStoredState(store: KeyValueStore): StoredCalendarState | null {
  const stored = store.getItem(SESSIONS_KEY);
  const migratedV2 = store.getItem(MIGRATION_V2_KEY);
  const migratedDb = store.getItem(DB_MIGRATION_KEY);
  if (stored && !migratedV2) {
    console.log("Migrating from UTC dates to local dates - clearing old data");
    store.removeItem(SESSIONS_KEY);
    store.setItem(MIGRATION_V2_KEY, "done");
    return null;
  }
  if (stored) {
    const state = readStoredText(store, stored);
    if (!migratedDb) store.setItem(DB_MIGRATION_KEY, "done");
    return state;
  }
  store.setItem(MIGRATION_V2_KEY, "done");
  return null;
}

/**
 * The write after the load replaces the stored text, so text that cannot be
 * read is first copied aside under a key of its own, then the error goes on.
 */
function readStoredText(store: KeyValueStore, stored: string): StoredCalendarState {
  try {
    const parsed = JSON.parse(stored) as Partial<StoredCalendarState>;
    return {
      slots: parsed.slots ?? [],
      allLabels: parsed.allLabels ?? [...DEFAULT_LABELS],
      labelColors: parsed.labelColors ?? DEFAULT_LABEL_COLORS.map((c) => ({ ...c })),
    };
  } catch (error) {
    store.setItem(UNREADABLE_SESSIONS_KEY, stored);
    console.warn(`Unreadable stored sessions kept under "${UNREADABLE_SESSIONS_KEY}"`);
    throw error;
  }
}

export function storedStateText(state: StoredCalendarState): string {
  return JSON.stringify({ slots: state.slots, allLabels: state.allLabels, labelColors: state.labelColors });
}

/** One mirror input per titled slot, in list order. */
export function sessionInputs(slots: readonly SessionSlot[]): SessionInput[] {
  const inputs: SessionInput[] = [];
  for (const slot of slots) {
    if (!slot.title) continue;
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
  return inputs;
}
