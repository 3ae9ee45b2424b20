// Calendar times are wall-clock minutes from local midnight; dates are
// "YYYY-MM-DD" texts. Date arithmetic here runs on UTC calendar days, so the
// machine's own daylight-saving changes never move a date or a time.
import type { SessionSlot } from "./types";

export const MINUTES_PER_DAY = 24 * 60;
const MS_PER_DAY = 86_400_000;

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The local calendar date of a date-time, as "YYYY-MM-DD". */
export function formatDate(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

const dateParts = (date: string) => date.split("-").map(Number);

/** Local midnight of a "YYYY-MM-DD" date. */
export function localDate(date: string): Date {
  const [y, m, d] = dateParts(date);
  return new Date(y, m - 1, d);
}

function dayNumber(date: string): number {
  const [y, m, d] = dateParts(date);
  return Math.floor(Date.UTC(y, m - 1, d) / MS_PER_DAY);
}

function fromDayNumber(n: number): { text: string; weekday: number } {
  const d = new Date(n * MS_PER_DAY);
  const text = `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
  return { text, weekday: d.getUTCDay() };
}

/** `date` moved by whole calendar days, with the weekday of the result. */
export function addDays(date: string, days: number): { date: string; day: number } {
  const { text, weekday } = fromDayNumber(dayNumber(date) + days);
  return { date: text, day: weekday };
}

/** True when `text` is "YYYY-MM-DD" naming a day that exists ("2026-02-30" does not). */
export function isCalendarDate(text: string): boolean {
  return /^\d{4}-\d{2}-\d{2}$/.test(text) && addDays(text, 0).date === text;
}

/**
 * The seven dates of the week `weekOffset` weeks from the one that holds
 * `today` ("YYYY-MM-DD", the date of the zone the calendar is shown in),
 * Sunday first, each at local midnight. Counted in calendar days, so neither
 * the machine's date nor its daylight-saving changes move the week.
 */
export function weekDates(today: string, weekOffset: number): Date[] {
  const { date, day } = addDays(today, 7 * weekOffset);
  return Array.from({ length: 7 }, (_, i) => localDate(addDays(date, i - day).date));
}

/** A wall-clock time as minutes since 1970-01-01 0:00 of the same clock: `minutes` from the midnight of `date`. */
export const wallMinutes = (date: string, minutes: number) => dayNumber(date) * MINUTES_PER_DAY + minutes;

export const toMinutes = (hour: number, minute: number) => hour * 60 + minute;

/** A part of a span on one date: from `start` to `end`, minutes from that date's midnight. */
export interface DayPart {
  date: string;
  day: number;
  start: number;
  end: number;
}

/**
 * A span of wall-clock time (`wallMinutes`) cut at each midnight it crosses,
 * first part first. Every part but the last ends at 24:00 and every part but
 * the first starts at 0:00, so the parts go on from each other; a span that
 * ends exactly at midnight ends at 24:00 rather than leave an empty part on
 * the next date. An empty span is one empty part.
 */
export function dayParts(startWall: number, endWall: number): DayPart[] {
  const parts: DayPart[] = [];
  let from = startWall;
  do {
    const days = Math.floor(from / MINUTES_PER_DAY);
    const midnight = days * MINUTES_PER_DAY;
    const to = Math.min(endWall, midnight + MINUTES_PER_DAY);
    const { text, weekday } = fromDayNumber(days);
    parts.push({ date: text, day: weekday, start: from - midnight, end: to - midnight });
    from = to;
  } while (from < endWall);
  return parts;
}

/** A slot's start and end, with the older form's fallbacks (its `hour` for one hour). */
export function slotSpan(slot: SessionSlot): { start: number; end: number } {
  const start = toMinutes(slot.startHour ?? slot.hour, slot.startMinute ?? 0);
  const end = toMinutes(slot.endHour ?? slot.hour + 1, slot.endMinute ?? 0);
  return { start, end };
}

export function hasTimes(slot: SessionSlot): boolean {
  return slot.startHour != null && slot.startMinute != null && slot.endHour != null && slot.endMinute != null;
}

/** Hour and minute of a time in minutes; negative times keep hour × 60 + minute. */
export function splitMinutes(time: number): { hour: number; minute: number } {
  const hour = Math.floor(time / 60);
  return { hour, minute: time - hour * 60 };
}

/**
 * The hours a session writes one slot for: from its start hour up to its end
 * hour, including the end hour only when the end is not on the hour.
 */
export function coveredHours(startHour: number, endHour: number, endMinute: number): number[] {
  const last = endMinute === 0 && endHour > startHour ? endHour : endHour + 1;
  const hours: number[] = [];
  for (let h = startHour; h < last; h++) hours.push(h);
  return hours;
}
