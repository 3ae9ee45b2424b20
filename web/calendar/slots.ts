// Building slots in their stored form.
import type { SessionSlot } from "./types";

const SLOT_FIELDS = [
  "date",
  "day",
  "hour",
  "title",
  "labels",
  "files",
  "notes",
  "startHour",
  "startMinute",
  "endHour",
  "endMinute",
  "column",
  "sessionId",
] as const satisfies readonly (keyof SessionSlot)[];

/** The slot with its fields in the stored order; absent fields stay absent. */
export function orderedSlot(slot: SessionSlot): SessionSlot {
  const out: Record<string, unknown> = {};
  const source = slot as unknown as Record<string, unknown>;
  for (const field of SLOT_FIELDS) if (source[field] !== undefined) out[field] = source[field];
  // Fields of a newer or older form are carried along after the known ones.
  for (const field of Object.keys(source)) if (!(field in out) && source[field] !== undefined) out[field] = source[field];
  return out as unknown as SessionSlot;
}

/**
 * Walks from one list of slots to the next. Slots are replaced, never changed
 * in place, and the calendar's changes keep the other slots in their order (a
 * filter, a map, slots appended), so one walk over both lists finds the slots
 * removed and those added; a slot that only moved within the list counts as
 * both.
 */
export function walkChange(
  prev: readonly SessionSlot[],
  next: readonly SessionSlot[],
  removed: (slot: SessionSlot) => void,
  added: (slot: SessionSlot) => void,
): void {
  let j = 0;
  for (const slot of prev) {
    if (j < next.length && next[j] === slot) j++;
    else removed(slot);
  }
  for (; j < next.length; j++) added(next[j]);
}
