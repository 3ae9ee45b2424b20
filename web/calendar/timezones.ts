// Moving sessions between the zones by each zone's own rules and folding the
// copies back into one slot per session.
import { TIMEZONES } from "./constants";
import { firstPart, sessionChains, sessionOf, sessionSpan, sessionsIn } from "./session";
import { orderedSlot } from "./slots";
import { dayParts, formatDate, isCalendarDate, MINUTES_PER_DAY, slotSpan, splitMinutes, wallMinutes } from "./time";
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

/** The date and time fields of the wall clock of `zone` at `at`. */
function wallParts(zone: string, at: Date): Record<string, string> {
  return Object.fromEntries(zoneFormat(zone).formatToParts(at).map((p) => [p.type, p.value]));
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
  const part = wallParts(zone.value, now);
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

// Offsets from UTC in minutes (the wall clock minus UTC), read from the zone
// database by the zone's name and kept per zone and week of UTC time, so a
// change of zone over thousands of slots formats only the few weeks it has
// not seen. The zones change their clocks at most once in a week.
interface WeekOffsets {
  start: number;
  end: number;
  /** The first minute of the week on the end's offset. */
  change: number;
}
const weekOffsets = new Map<string, Map<number, WeekOffsets>>();
const MINUTES_PER_WEEK = 7 * MINUTES_PER_DAY;
const MS_PER_MINUTE = 60_000;

/** The offset in force at `instant` (minutes since 1970-01-01 0:00 UTC). */
function readOffset(zone: string, instant: number): number {
  const part = wallParts(zone, new Date(instant * MS_PER_MINUTE));
  const wall = Date.UTC(Number(part.year), Number(part.month) - 1, Number(part.day), Number(part.hour), Number(part.minute));
  return wall / MS_PER_MINUTE - instant;
}

function readWeek(zone: string, week: number, weeks: Map<number, WeekOffsets>): WeekOffsets {
  const from = week * MINUTES_PER_WEEK;
  const to = from + MINUTES_PER_WEEK;
  // Neighbouring weeks already read share their bounds.
  const start = weeks.get(week - 1)?.end ?? readOffset(zone, from);
  const end = weeks.get(week + 1)?.start ?? readOffset(zone, to);
  if (start === end) return { start, end, change: to };
  // The clocks change within the week: find the minute.
  let before = from;
  let after = to;
  while (after - before > 1) {
    const mid = Math.floor((before + after) / 2);
    if (readOffset(zone, mid) === start) before = mid;
    else after = mid;
  }
  return { start, end, change: after };
}

function offsetAt(zone: string, instant: number): number {
  let weeks = weekOffsets.get(zone);
  if (!weeks) weekOffsets.set(zone, (weeks = new Map()));
  const week = Math.floor(instant / MINUTES_PER_WEEK);
  let offsets = weeks.get(week);
  if (!offsets) weeks.set(week, (offsets = readWeek(zone, week, weeks)));
  return instant < offsets.change ? offsets.start : offsets.end;
}

/**
 * The instant a wall-clock time of `zone` names. A time the clocks skip
 * (spring forward) and a time they repeat (fall back) both read with the
 * offset in force before the change: 2:30 on a spring night is 3:30 of the
 * new offset, and 1:30 on an autumn night is its first occurrence.
 */
function instantOf(zone: string, wall: number): number {
  const before = offsetAt(zone, wall - MINUTES_PER_DAY);
  const after = offsetAt(zone, wall + MINUTES_PER_DAY);
  const early = wall - before;
  if (before === after || offsetAt(zone, early) === before) return early;
  const late = wall - after;
  return offsetAt(zone, late) === after ? late : early;
}

const moveWall = (wall: number, from: string, to: string) => {
  const instant = instantOf(from, wall);
  return instant + offsetAt(to, instant);
};

/**
 * One session moved from the wall clock of zone `from` to that of zone `to`,
 * given its slots (its per-hour slots, and its parts on the dates beside when
 * an earlier change split it at midnight): its start names an instant by the
 * old zone's own rules and is read on the new zone's clock, and it keeps the
 * length it is drawn with. So a round trip gives every session back, start
 * and length, wherever its start reads one instant in both zones; on the
 * nights the clocks change, its end may then name an instant an hour earlier
 * or later than before. Neither the machine's zone nor its changes take part.
 * A session that then crosses midnight is cut there into parts that go on
 * from each other; one that ends exactly at midnight ends at 24:00 on its
 * start date instead of leaving an empty part on the next date. Each part
 * takes the fields of the session's first part.
 */
function shiftSession(parts: readonly SessionSlot[], from: string, to: string): SessionSlot[] {
  const first = firstPart(parts)!;
  const { start, end } = sessionSpan(parts, first.date);
  // One that ends before it starts is drawn nowhere: it moves as an empty one.
  const length = Math.max(0, end - start);
  const shifted = moveWall(wallMinutes(first.date, start), from, to);
  return dayParts(shifted, shifted + length).map((part) => placed(first, part.date, part.day, part.start, part.end));
}

const movable = (slot: SessionSlot) => {
  if (!slot.title || !isCalendarDate(slot.date)) return false;
  const { start, end } = slotSpan(slot);
  return Number.isFinite(start) && Number.isFinite(end);
};

/**
 * Every session moved from one zone to another, one slot per session (per
 * date when split), in the place of its first slot. A slot without a
 * calendar date or times to count from stays as it is, as an untitled one
 * does; so does every slot when either zone is outside the list.
 */
export function convertSlots(slots: readonly SessionSlot[], from: string, to: string): SessionSlot[] {
  const previous = findTimezone(from);
  const next = findTimezone(to);
  if (!previous || !next) return [...slots];
  // Each session's parts, given to every slot of it: the first one met puts them in place.
  const moved = new Map<SessionSlot, SessionSlot[]>();
  for (const own of sessionsIn(slots.filter(movable))) {
    for (const chain of sessionChains(own)) {
      const parts = shiftSession(chain, previous.value, next.value);
      for (const slot of chain) moved.set(slot, parts);
    }
  }
  const placedParts = new Set<SessionSlot[]>();
  const shifted: SessionSlot[] = [];
  for (const slot of slots) {
    const parts = moved.get(slot);
    if (!parts) shifted.push(slot);
    else if (!placedParts.has(parts)) {
      placedParts.add(parts);
      shifted.push(...parts);
    }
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
 * same id, so the session's rule reaches it too. It takes any slots, an open
 * draft's own session among them.
 */
export function zoneRelocation(from: string, to: string): Relocation {
  const shift = (slots: readonly SessionSlot[]) => convertSlots(slots, from, to);
  return Object.assign((slot: SessionSlot) => shift([slot])[0], { shift });
}
