// Moving sessions between the fixed-offset zones and folding the copies back
// into one slot per session.
import { TIMEZONES } from "./constants";
import { orderedSlot } from "./slots";
import { addDays, MINUTES_PER_DAY, slotSpan, splitMinutes } from "./time";
import type { SessionSlot } from "./types";

export function findTimezone(value: string | null | undefined) {
  return TIMEZONES.find((zone) => zone.value === value);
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
 * midnight is split there; one that ends exactly at midnight ends at 24:00 on
 * its start date instead of leaving an empty part on the next date.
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
    placed(slot, first.date, first.day, startInDay, 23 * 60 + 59),
    placed(slot, last.date, last.day, 0, endInDay),
  ];
}

/** Every session moved from one zone to another, one slot per session (per date when split). */
export function convertSlots(slots: readonly SessionSlot[], from: string, to: string): SessionSlot[] {
  const previous = findTimezone(from);
  const next = findTimezone(to);
  const shifted: SessionSlot[] = [];
  for (const slot of slots) {
    if (!slot.title || !slot.date || !previous || !next) shifted.push(slot);
    else shifted.push(...shiftSlot(slot, next.offset - previous.offset));
  }
  return shifted;
}

const startKey = (slot: SessionSlot) => (slot.startHour || slot.hour) * 60 + (slot.startMinute ?? 0);

/**
 * Joins touching or overlapping slots of one date and title (at most one
 * minute apart), whatever their columns. Untitled slots come first, then the
 * merged groups in the order of their first slot.
 */
export function mergeSlots(slots: readonly SessionSlot[]): SessionSlot[] {
  const untitled: SessionSlot[] = [];
  const groups = new Map<string, SessionSlot[]>();
  for (const slot of slots) {
    if (!slot.title) {
      untitled.push(slot);
      continue;
    }
    const key = `${slot.date}_${slot.title}`;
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
