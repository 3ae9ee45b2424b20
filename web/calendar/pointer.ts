// Pointer arithmetic of the week grid: selections, grabs and moves, in
// minutes from midnight. No rendering here.
import { orderedSlot, sessionKey, isSameSession } from "./slots";
import { coveredHours, hasTimes, MINUTES_PER_DAY, slotSpan, splitMinutes, toMinutes } from "./time";
import type { DraggedSession, GridCell, Relocation, SessionDraft, SessionSlot } from "./types";

export const QUARTER = 15;

export const cellTime = (cell: GridCell) => toMinutes(cell.hour, cell.minute);

export function sameCell(a: GridCell | null, b: GridCell | null): boolean {
  return !!a && !!b && a.day === b.day && a.hour === b.hour && a.minute === b.minute && a.col === b.col;
}

/**
 * The slot under a quarter cell: the first titled slot of that date, weekday
 * and column whose span overlaps the cell (the older form without times by
 * its hour). Untitled slots are never drawn, so they cannot be grabbed; a slot
 * without a column is drawn in the left one, so it is grabbed there.
 */
export function findSessionAt(slots: readonly SessionSlot[], date: string, cell: GridCell): SessionSlot | undefined {
  const from = cellTime(cell);
  const to = from + QUARTER;
  return slots.find((slot) => {
    if (!slot.title || slot.date !== date || slot.day !== cell.day || (slot.column ?? 0) !== cell.col) return false;
    if (!hasTimes(slot)) return slot.hour === cell.hour;
    const { start, end } = slotSpan(slot);
    return start < to && end > from;
  });
}

export function grab(slot: SessionSlot, cell: GridCell): DraggedSession {
  const start = toMinutes(slot.startHour ?? cell.hour, slot.startMinute ?? 0);
  return { session: slot, offsetMinutes: cellTime(cell) - start };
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

export function draftOfSlot(slot: SessionSlot, newId: () => string): SessionDraft {
  return {
    date: slot.date,
    day: slot.day,
    startHour: slot.startHour ?? 0,
    startMinute: slot.startMinute ?? 0,
    endHour: slot.endHour ?? 1,
    endMinute: slot.endMinute ?? 0,
    column: slot.column ?? 0,
    sessionId: slot.sessionId ?? newId(),
    opened: sessionKey(slot),
  };
}

/**
 * Where the grabbed session lands with the pointer on `target`: the grabbed
 * minute on the target cell, keeping its length, held inside the day (0:00 to
 * 24:00) so that no part of it falls outside the rows the grid draws. A slot
 * of the older form without times is as long as the hour it is drawn over.
 */
export function landingSpan(dragged: DraggedSession, target: GridCell): { start: number; end: number } {
  const { start, end } = slotSpan(dragged.session);
  const length = end - start;
  const wanted = cellTime(target) - dragged.offsetMinutes;
  const landed = Math.max(0, Math.min(wanted, MINUTES_PER_DAY - length));
  return { start: landed, end: landed + length };
}

/** The grabbed session's slots where `landingSpan` puts it on the target's day and column. */
function landedSlots(dragged: DraggedSession, target: GridCell, targetDate: string): SessionSlot[] {
  const s = dragged.session;
  const landing = landingSpan(dragged, target);
  const start = splitMinutes(landing.start);
  const end = splitMinutes(landing.end);
  return coveredHours(start.hour, end.hour, end.minute).map((hour) =>
    orderedSlot({
      date: targetDate,
      day: target.day,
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
}

/**
 * The grabbed session moved to where `landingSpan` puts it on the target's
 * day and column. Only the grabbed session's own slots are replaced.
 */
export function moveSession(
  slots: readonly SessionSlot[],
  dragged: DraggedSession,
  target: GridCell,
  targetDate: string,
): SessionSlot[] {
  const own = sessionKey(dragged.session);
  const kept = slots.filter((slot) => !isSameSession(slot, own));
  return [...kept, ...landedSlots(dragged, target, targetDate)];
}

/** Where `moveSession` puts each session: the grabbed one lands on the target, the others stay. */
export function moveRelocation(dragged: DraggedSession, target: GridCell, targetDate: string): Relocation {
  const own = sessionKey(dragged.session);
  const [landed] = landedSlots(dragged, target, targetDate);
  return (slot) => (isSameSession(slot, own) ? landed : null);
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
