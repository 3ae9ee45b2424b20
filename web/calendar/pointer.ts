// Pointer arithmetic of the week grid: selections, grabs and moves, in
// minutes from midnight. No rendering here.
import { sessionOf, sessionSpan, slotsOfSession } from "./session";
import { orderedSlot } from "./slots";
import { coveredHours, dayParts, hasTimes, MINUTES_PER_DAY, slotSpan, splitMinutes, toMinutes, wallMinutes } from "./time";
import type { DraggedSession, GridCell, Relocation, SessionDraft, SessionSlot } from "./types";

export const QUARTER = 15;

export const cellTime = (cell: GridCell) => toMinutes(cell.hour, cell.minute);

export function sameCell(a: GridCell | null, b: GridCell | null): boolean {
  return !!a && !!b && a.day === b.day && a.hour === b.hour && a.minute === b.minute && a.col === b.col;
}

const collator = new Intl.Collator();

/**
 * The slot under a quarter cell: a titled slot of that date, weekday and
 * column whose span overlaps the cell (the older form without times by its
 * hour). Where sessions overlap, the one drawn on top: the grid draws an
 * hour's sessions by title, then in list order, so a session dropped last
 * onto another lies over it and is the one grabbed. Untitled slots are never
 * drawn, so they cannot be grabbed; a slot without a column is drawn in the
 * left one, so it is grabbed there.
 */
export function findSessionAt(slots: readonly SessionSlot[], date: string, cell: GridCell): SessionSlot | undefined {
  const from = cellTime(cell);
  const to = from + QUARTER;
  let top: SessionSlot | undefined;
  const seen = new Set<string>();
  for (const slot of slots) {
    if (!slot.title || slot.date !== date || slot.day !== cell.day || (slot.column ?? 0) !== cell.col) continue;
    if (hasTimes(slot) ? !overlaps(slot, from, to) : slot.hour !== cell.hour) continue;
    // A session lies where its first slot puts it in the drawing order.
    const key = sessionOf(slot);
    if (seen.has(key)) continue;
    seen.add(key);
    if (!top || collator.compare(slot.title, top.title) >= 0) top = slot;
  }
  return top;
}

const overlaps = (slot: SessionSlot, from: number, to: number) => {
  const { start, end } = slotSpan(slot);
  return start < to && end > from;
};

/**
 * The grab of a slot's session at a cell. The session is taken whole: its
 * parts on the dates beside, when a zone change split it at midnight, come
 * with it.
 */
export function grab(slot: SessionSlot, cell: GridCell, slots: readonly SessionSlot[] = [slot]): DraggedSession {
  const own = slotsOfSession(slots, sessionOf(slot));
  const span = sessionSpan(own.length > 0 ? own : [slot], slot.date);
  return { session: slot, offsetMinutes: cellTime(cell) - span.start, span };
}

/**
 * The span a selection opens, from the start cell to the released one, both
 * included, in either direction.
 */
export function selectionSpan(start: GridCell, released: GridCell): { start: number; end: number } {
  const a = cellTime(start);
  const b = cellTime(released) + QUARTER;
  return b <= a ? { start: b - QUARTER, end: a + QUARTER } : { start: a, end: b };
}

/** A new draft on `date`, the date of the start cell's day when the selection was made. */
export function newDraft(start: GridCell, released: GridCell, date: string, sessionId: string): SessionDraft {
  const span = selectionSpan(start, released);
  return {
    date,
    day: start.day,
    startHour: Math.floor(span.start / 60),
    startMinute: span.start % 60,
    endHour: Math.floor(span.end / 60),
    endMinute: span.end % 60,
    column: start.col,
    sessionId,
  };
}

/** The draft of a slot's session, at the times the slot is drawn at (the older form's over its hour). */
export function draftOfSlot(slot: SessionSlot, newId: () => string): SessionDraft {
  const { start, end } = slotSpan(slot);
  const s = splitMinutes(start);
  const e = splitMinutes(end);
  return {
    date: slot.date,
    day: slot.day,
    startHour: s.hour,
    startMinute: s.minute,
    endHour: e.hour,
    endMinute: e.minute,
    column: slot.column ?? 0,
    sessionId: slot.sessionId ?? newId(),
    opened: sessionOf(slot),
  };
}

/**
 * Where the grabbed session lands with the pointer on `target`: the grabbed
 * minute on the target cell, keeping its length, held inside the day (0:00 to
 * 24:00) so that no part of it falls outside the rows the grid draws. A slot
 * of the older form without times is as long as the hour it is drawn over; a
 * session split at midnight lands whole, on one day. One longer than a day
 * starts at 0:00.
 */
export function landingSpan(dragged: DraggedSession, target: GridCell): { start: number; end: number } {
  const { start, end } = dragged.span;
  const length = end - start;
  const wanted = cellTime(target) - dragged.offsetMinutes;
  const landed = Math.max(0, Math.min(wanted, MINUTES_PER_DAY - length));
  return { start: landed, end: landed + length };
}

/**
 * The grabbed session's slots where `landingSpan` puts it on the target's day
 * and column. One longer than a day (kept from before sessions were held to
 * one) cannot lie inside it: from 0:00 it goes on into the next, as parts
 * that a zone change would cut it into.
 */
function landedSlots(dragged: DraggedSession, target: GridCell, targetDate: string): SessionSlot[] {
  const s = dragged.session;
  const landing = landingSpan(dragged, target);
  const midnight = wallMinutes(targetDate, 0);
  return dayParts(midnight + landing.start, midnight + landing.end).flatMap((part) => {
    const start = splitMinutes(part.start);
    const end = splitMinutes(part.end);
    return coveredHours(start.hour, end.hour, end.minute).map((hour) =>
      orderedSlot({
        date: part.date,
        day: part.day,
        hour,
        title: s.title,
        labels: s.labels,
        files: s.files,
        notes: s.notes,
        startHour: start.hour,
        startMinute: start.minute,
        endHour: end.hour,
        endMinute: end.minute,
        column: target.col,
        sessionId: s.sessionId,
      }),
    );
  });
}

/**
 * The grabbed session moved to where `landingSpan` puts it on the target's
 * day and column. Only the grabbed session's own slots are replaced, all its
 * parts, whatever other session lies in the same place.
 */
export function moveSession(
  slots: readonly SessionSlot[],
  dragged: DraggedSession,
  target: GridCell,
  targetDate: string,
): SessionSlot[] {
  const own = sessionOf(dragged.session);
  const kept = slots.filter((slot) => sessionOf(slot) !== own);
  return [...kept, ...landedSlots(dragged, target, targetDate)];
}

/** Where `moveSession` puts each session: the grabbed one lands on the target, the others stay. */
export function moveRelocation(dragged: DraggedSession, target: GridCell, targetDate: string): Relocation {
  const own = sessionOf(dragged.session);
  const [landed] = landedSlots(dragged, target, targetDate);
  return (slot) => (sessionOf(slot) === own ? landed : null);
}

/**
 * The highlighted span, [from, to) in minutes on one day and column, or null
 * when nothing is lit. While a grabbed session is dragged off its cell, it is
 * where the session would land on a release there, on whichever day; a
 * selection (or a grab still on its cell) lights from the start to the
 * pointer on the start's day, in the pointer's column.
 */
export function highlightSpan(
  startCell: GridCell | null,
  currentCell: GridCell | null,
  dragged: DraggedSession | null,
): { day: number; col: number; from: number; to: number } | null {
  if (!startCell || !currentCell) return null;
  if (dragged && !sameCell(startCell, currentCell)) {
    const landing = landingSpan(dragged, currentCell);
    return { day: currentCell.day, col: currentCell.col, from: landing.start, to: landing.end };
  }
  if (currentCell.day !== startCell.day) return null;
  const s = cellTime(startCell);
  const c = cellTime(currentCell);
  return { day: startCell.day, col: currentCell.col, from: Math.min(s, c), to: Math.max(s, c) + QUARTER };
}

/** Bits 0-3: the quarters of the hour that overlap [from, to). */
export function quarterMask(hour: number, span: { from: number; to: number }): number {
  let mask = 0;
  for (let q = 0; q < 4; q++) {
    const from = hour * 60 + q * QUARTER;
    if (from < span.to && from + QUARTER > span.from) mask |= 1 << q;
  }
  return mask;
}

/** The hours of the start's day whose blocks hide during a selection or drag. */
export function dragRange(startCell: GridCell | null, currentCell: GridCell | null): { day: number; from: number; to: number } | null {
  if (!startCell || !currentCell) return null;
  const s = cellTime(startCell);
  const c = cellTime(currentCell);
  return { day: startCell.day, from: Math.min(s, c), to: Math.max(s, c) };
}

export function hourInDragRange(range: ReturnType<typeof dragRange>, day: number, hour: number): boolean {
  return !!range && range.day === day && hour * 60 <= range.to && hour * 60 + 59 >= range.from;
}
