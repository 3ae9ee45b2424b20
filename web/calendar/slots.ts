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
