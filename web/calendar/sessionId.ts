import { isCalendarDate } from "./time";
import type { SessionSlot } from "./types";

/**
 * Whether a slot has a database row: a titled one with a calendar date to
 * name it by and to reckon its times on.
 */
export const isMirrored = (slot: SessionSlot) => !!slot.title && isCalendarDate(slot.date);

/**
 * The id of the database row that mirrors a session: a 32-bit string hash of
 * its date, times and title, then the date and times themselves. Every slot
 * of a session gives the same id.
 */
export function sessionDbId(slot: SessionSlot): string {
  const sh = slot.startHour ?? slot.hour;
  const sm = slot.startMinute ?? 0;
  const eh = slot.endHour ?? slot.hour + 1;
  const em = slot.endMinute ?? 0;
  if (typeof slot.date !== "string") throw new Error("A session without a date has no database id");
  const text = `${slot.date}_${sh}:${sm}_${eh}:${em}_${slot.title}`;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  const hash = Math.abs(h).toString(16).padStart(8, "0");
  return `${hash}-${slot.date.replaceAll("-", "")}-${sh}${sm}-${eh}${em}`;
}
