// Building slots and telling sessions apart.
import { slotSpan } from "./time";
import type { SessionKey, SessionSlot } from "./types";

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
 * A session is one stored run of slots: same date, weekday, column and title,
 * and the same start and end, which every slot of a session carries.
 */
export function sessionKey(slot: SessionSlot): SessionKey {
  const { start, end } = slotSpan(slot);
  return { date: slot.date, day: slot.day, column: slot.column, title: slot.title, start, end };
}

export function isSameSession(slot: SessionSlot, key: SessionKey): boolean {
  if (slot.date !== key.date || slot.day !== key.day || slot.column !== key.column || slot.title !== key.title) {
    return false;
  }
  const { start, end } = slotSpan(slot);
  return start === key.start && end === key.end;
}

export const sessionKeyText = (key: SessionKey) =>
  `${key.date}|${key.day}|${key.column ?? ""}|${key.start}|${key.end}|${key.title}`;
