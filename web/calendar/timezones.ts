// Moving sessions between the fixed-offset zones and folding the copies back
// into one slot per session.
import { TIMEZONES } from "./constants";
import { sessionOf } from "./session";
import { orderedSlot } from "./slots";
import { addDays, formatDate, isCalendarDate, MINUTES_PER_DAY, slotSpan, splitMinutes } from "./time";
import type { Relocation, SessionSlot } from "./types";

export function findTimezone(value: string | null | undefined) {
  return TIMEZONES.find((zone) => zone.value === value);
}

/** A wall-clock reading: the calendar date as "YYYY-MM-DD", hour and minute. */
export interface WallClock {
  date: string;
  hour: number;
  minute: number;
}

const zoneFormats = new Map<string, Intl.DateTimeFormat>();

function zoneFormat(zone: string): Intl.DateTimeFormat {
  let format = zoneFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    zoneFormats.set(zone, format);
  }
  return format;
}

/**
 * The present moment as the grid shows it: the wall clock of the chosen zone,
 * read by the zone's own name, so neither the machine's zone nor either
 * zone's daylight-saving change moves it. A zone outside the list (a stored
 * value changed by hand) reads the machine's own clock, as it shifts no
 * session either.
 */
export function zoneClock(now: Date, timezone: string): WallClock {
  const zone = findTimezone(timezone);
  if (!zone) return { date: formatDate(now), hour: now.getHours(), minute: now.getMinutes() };
  const part = Object.fromEntries(zoneFormat(zone.value).formatToParts(now).map((p) => [p.type, p.value]));
  return { date: `${part.year}-${part.month}-${part.day}`, hour: Number(part.hour), minute: Number(part.minute) };
}

function placed(slot: SessionSlot, date: string, day: number, start: number, end: number): SessionSlot {
  const s = splitMinutes(start);
  const e = splitMinutes(end);
  return orderedSlot({
    ...slot,
    date,
    day,
    hour: s.hour,
    startHour: s.hour,
    startMinute: s.minute,
    endHour: e.hour,
    endMinute: e.minute,
  });
}

/**
 * One slot shifted by `hours` of wall-clock time. The shift is pure minute
 * arithmetic carried across calendar days, so it is the same on every day of
 * the year whatever the machine's own zone does. A session that then crosses
 * midnight is split there, its first part ending at 24:00 so that the parts
 * still touch and rejoin on the way back; one that ends exactly at midnight
 * ends at 24:00 on its start date instead of leaving an empty part on the
 * next date.
 */
export function shiftSlot(slot: SessionSlot, hours: number): SessionSlot[] {
  const { start, end } = slotSpan(slot);
  const shiftedStart = start + hours * 60;
  const shiftedEnd = end + hours * 60;
  const startDays = Math.floor(shiftedStart / MINUTES_PER_DAY);
  const endDays = Math.floor(shiftedEnd / MINUTES_PER_DAY);
  const startInDay = shiftedStart - startDays * MINUTES_PER_DAY;
  const endInDay = shiftedEnd - endDays * MINUTES_PER_DAY;
  const first = addDays(slot.date, startDays);

  if (endDays === startDays) return [placed(slot, first.date, first.day, startInDay, endInDay)];
  if (endDays === startDays + 1 && endInDay === 0) {
    return [placed(slot, first.date, first.day, startInDay, MINUTES_PER_DAY)];
  }
  const last = addDays(slot.date, endDays);
  return [
    placed(slot, first.date, first.day, startInDay, MINUTES_PER_DAY),
    placed(slot, last.date, last.day, 0, endInDay),
  ];
}

/**
 * Every session moved from one zone to another, one slot per session (per
 * date when split). A slot without a calendar date to count from stays as it
 * is, as an untitled one does.
 */
export function convertSlots(slots: readonly SessionSlot[], from: string, to: string): SessionSlot[] {
  const previous = findTimezone(from);
  const next = findTimezone(to);
  const shifted: SessionSlot[] = [];
  for (const slot of slots) {
    if (!slot.title || !isCalendarDate(slot.date) || !previous || !next) shifted.push(slot);
    else shifted.push(...shiftSlot(slot, next.offset - previous.offset));
  }
  return shifted;
}

const startKey = (slot: SessionSlot) => (slot.startHour || slot.hour) * 60 + (slot.startMinute ?? 0);

// Only the parts of one session on one date rejoin; two sessions never do.
const mergeKey = (slot: SessionSlot) => `${slot.date}|${sessionOf(slot)}`;

/**
 * Joins touching or overlapping parts of one session (at most one minute
 * apart), so that a round trip through the zones gives every session back as
 * it was. Untitled slots come first, then the merged groups in the order of
 * their first slot.
 */
export function mergeSlots(slots: readonly SessionSlot[]): SessionSlot[] {
  const untitled: SessionSlot[] = [];
  const groups = new Map<string, SessionSlot[]>();
  for (const slot of slots) {
    if (!slot.title) {
      untitled.push(slot);
      continue;
    }
    const key = mergeKey(slot);
    const group = groups.get(key);
    if (group) group.push(slot);
    else groups.set(key, [slot]);
  }

  const merged: SessionSlot[] = [];
  for (const group of groups.values()) {
    const sorted = [...group].sort((a, b) => startKey(a) - startKey(b));
    let i = 0;
    while (i < sorted.length) {
      const base = sorted[i];
      let runningEnd = slotSpan(base).end;
      i++;
      while (i < sorted.length && startKey(sorted[i]) - runningEnd <= 1) {
        // The later of the two ends: a slot inside the base must not cut it short.
        runningEnd = Math.max(runningEnd, slotSpan(sorted[i]).end);
        i++;
      }
      const end = splitMinutes(runningEnd);
      merged.push(orderedSlot({ ...base, endHour: end.hour, endMinute: end.minute }));
    }
  }
  return [...untitled, ...merged];
}

/**
 * Where a change of zone puts a session: the part of its slot that holds its
 * start. Its other part, when the change split it at midnight, carries the
 * same id, so the session's rule reaches it too. It takes any slot, an open
 * draft's own times among them.
 */
export const zoneRelocation = (from: string, to: string): Relocation =>
  Object.assign((slot: SessionSlot) => convertSlots([slot], from, to)[0], { shifts: true });
