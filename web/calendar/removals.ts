// The database rows that are to go, kept in key-value storage until they have
// gone: the rows of sessions a change drops and the file rows it unlinks
// (stored in the same step as the slots that drop them, so no stop parts the
// two), a session row the mirror writes before the stored text names it, and
// a picked item's row until "Save" stores the item. Each is taken off once
// removed, or once the stored text names it; a start removes those left, and
// nothing else: a store that is new, lost, emptied or cleared removes no row.
//
// The record stays small: it holds only removals not yet done, about 30
// characters each, and a change costs what it changes (the slots added or
// removed since the stored ones, found by one walk).
import type { RemovalLog, RowIds } from "../storage/types";
import { PENDING_REMOVALS_KEY } from "./constants";
import { walkChange } from "./slots";
import { sessionInputOf, type KeyValueStore } from "./storedState";
import type { SessionSlot } from "./types";

/** The record's text beside the slots of a write, and what to do once both are stored. */
export interface RecordWrite {
  key: string;
  /** Null when nothing is pending: the key is removed. */
  text: string | null;
  stored(): void;
}

const rowOf = (slot: SessionSlot) => (slot.title ? sessionInputOf(slot)?.id : undefined);
const fileRowsOf = (slot: SessionSlot) => (slot.files ?? []).flatMap((item) => (item.metadataId ? [item.metadataId] : []));

/** The file rows the items of these slots link. */
export const linkedFileRows = (slots: readonly SessionSlot[]) => slots.flatMap(fileRowsOf);

export class RemovalRecord implements RemovalLog {
  private sessions = new Set<string>();
  private files = new Set<string>();
  // The session rows the stored slots give, with how many slots give each.
  private named = new Map<string, number>();
  private storedSlots: readonly SessionSlot[] = [];

  constructor(private readonly store: KeyValueStore) {}

  /**
   * At the load: reads the record and takes the slots the stored text holds.
   * Answers the removals left to finish: those the stored text does not name.
   */
  load(slots: readonly SessionSlot[]): Required<RowIds> {
    const text = this.store.getItem(PENDING_REMOVALS_KEY);
    if (text !== null) {
      try {
        const value = JSON.parse(text) as { sessions?: unknown; files?: unknown };
        const ids = (list: unknown) => (Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : []);
        this.sessions = new Set(ids(value.sessions));
        this.files = new Set(ids(value.files));
      } catch (error) {
        // Read as nothing pending: a row is never removed on a guess.
        console.warn(`The pending removals under "${PENDING_REMOVALS_KEY}" cannot be read:`, error);
      }
    }
    this.count(slots);
    for (const id of this.sessions) if (this.named.has(id)) this.sessions.delete(id);
    for (const slot of slots) for (const id of fileRowsOf(slot)) this.files.delete(id);
    return { sessions: [...this.sessions], files: [...this.files] };
  }

  /**
   * The record as it is to be stored with `next` in place of the stored slots:
   * the rows of sessions that no slot of `next` gives any more and that the
   * table may still hold (`mayHold`) join it, with the file rows the change
   * removes; the rows the added slots name leave it.
   */
  writeFor(next: readonly SessionSlot[], change: { files?: readonly string[]; mayHold?: (id: string) => boolean } = {}): RecordWrite {
    const by = new Map<string, number>();
    const shift = (slot: SessionSlot, step: number) => {
      const id = rowOf(slot);
      if (id !== undefined) by.set(id, (by.get(id) ?? 0) + step);
    };
    const linked = new Set<string>();
    walkChange(
      this.storedSlots,
      next,
      (slot) => shift(slot, -1),
      (slot) => {
        shift(slot, 1);
        for (const id of fileRowsOf(slot)) linked.add(id);
      },
    );
    const sessions = new Set(this.sessions);
    const files = new Set(this.files);
    for (const [id, step] of by) {
      if (step > 0) sessions.delete(id);
      else if (step < 0 && (this.named.get(id) ?? 0) + step <= 0 && (change.mayHold?.(id) ?? true)) sessions.add(id);
    }
    for (const id of linked) files.delete(id);
    if (change.files?.length) {
      const kept = new Set(linkedFileRows(next));
      for (const id of change.files) if (!kept.has(id)) files.add(id);
    }
    return {
      key: PENDING_REMOVALS_KEY,
      text: recordText(sessions, files),
      stored: () => {
        this.sessions = sessions;
        this.files = files;
        for (const [id, step] of by) {
          const count = (this.named.get(id) ?? 0) + step;
          if (count > 0) this.named.set(id, count);
          else this.named.delete(id);
        }
        this.storedSlots = next;
      },
    };
  }

  /** Notes the session rows the stored text does not name, and every file row: nothing names a new one yet. */
  aboutToWrite(rows: RowIds): void {
    const sessions = (rows.sessions ?? []).filter((id) => !this.named.has(id) && !this.sessions.has(id));
    const files = (rows.files ?? []).filter((id) => !this.files.has(id));
    if (sessions.length === 0 && files.length === 0) return;
    const text = recordText(new Set([...this.sessions, ...sessions]), new Set([...this.files, ...files]));
    // A refusal (the storage is full) passes on, and the rows are not written.
    this.store.setItem(PENDING_REMOVALS_KEY, text!);
    for (const id of sessions) this.sessions.add(id);
    for (const id of files) this.files.add(id);
  }

  removed(rows: RowIds): void {
    let changed = false;
    for (const id of rows.sessions ?? []) changed = this.sessions.delete(id) || changed;
    for (const id of rows.files ?? []) changed = this.files.delete(id) || changed;
    if (!changed) return;
    const text = recordText(this.sessions, this.files);
    try {
      if (text === null) this.store.removeItem(PENDING_REMOVALS_KEY);
      else this.store.setItem(PENDING_REMOVALS_KEY, text);
    } catch (error) {
      // Still noted as pending: the next start removes them again, which finds nothing.
      console.error("Could not take finished removals off the record:", error);
    }
  }

  private count(slots: readonly SessionSlot[]): void {
    this.named.clear();
    for (const slot of slots) {
      const id = rowOf(slot);
      if (id !== undefined) this.named.set(id, (this.named.get(id) ?? 0) + 1);
    }
    this.storedSlots = slots;
  }
}

function recordText(sessions: ReadonlySet<string>, files: ReadonlySet<string>): string | null {
  if (sessions.size === 0 && files.size === 0) return null;
  return JSON.stringify({ sessions: [...sessions], files: [...files] });
}
