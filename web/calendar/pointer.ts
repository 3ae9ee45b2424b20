// Pointer arithmetic of the week grid: selections, grabs and moves, in
// minutes from midnight. No rendering here.
import { orderedSlot, sessionKey, isSameSession } from "./slots";
import { coveredHours, hasTimes, slotSpan, splitMinutes, toMinutes } from "./time";
import type { DraggedSession, GridCell, SessionDraft, SessionSlot } from "./types";

export const QUARTER = 15;

export const cellTime = (cell: GridCell) => toMinutes(cell.hour, cell.minute);

export function sameCell(a: GridCell | null, b: GridCell | null): boolean {
  return !!a && !!b && a.day === b.day && a.hour === b.hour && a.minute === b.minute && a.col === b.col;
}

/**
 * The slot under a quarter cell: the first titled slot of that date, weekday
 * and column whose span overlaps the cell (the older form without times by
 * its hour). Untitled slots are never drawn, so they cannot be grabbed.
 */
export function findSessionAt(slots: readonly SessionSlot[], date: string, cell: GridCell): SessionSlot | undefined {
  const from = cellTime(cell);
  const to = from + QUARTER;
  return slots.find((slot) => {
    if (!slot.title || slot.date !== date || slot.day !== cell.day || slot.column !== cell.col) return false;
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

export function newDraft(start: GridCell, released: GridCell, sessionId: string): SessionDraft {
  const span = selectionSpan(start, released);
  return {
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
 * The grabbed session moved so that the grabbed minute lands on the target
 * cell, keeping its length; not clamped to the day. Only the grabbed
 * session's own slots are replaced.
 */
export function moveSession(
  slots: readonly SessionSlot[],
  dragged: DraggedSession,
  target: GridCell,
  targetDate: string,
): SessionSlot[] {
  const s = dragged.session;
  const duration = toMinutes(s.endHour ?? 0, s.endMinute ?? 0) - toMinutes(s.startHour ?? 0, s.startMinute ?? 0);
  const newStart = cellTime(target) - dragged.offsetMinutes;
  const start = splitMinutes(newStart);
  const end = splitMinutes(newStart + duration);
  const own = sessionKey(s);
  const kept = slots.filter((slot) => !isSameSession(slot, own));
  const moved = coveredHours(start.hour, end.hour, end.minute).map((hour) =>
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
  return [...kept, ...moved];
}

/** Length of the grabbed slot, laid from the pointer's cell when it changes column. */
function grabbedLength(slot: SessionSlot): number {
  return (slot.endMinute ?? 0) - (slot.startMinute ?? 0) + ((slot.endHour ?? 0) - (slot.startHour ?? 0)) * 60;
}

/**
 * The highlighted span of the selection or drag on the start's day, in the
 * current cell's column: [from, to) in minutes, or null when nothing is lit.
 */
export function highlightSpan(
  startCell: GridCell | null,
  currentCell: GridCell | null,
  dragged: DraggedSession | null,
): { day: number; col: number; from: number; to: number } | null {
  if (!startCell || !currentCell || currentCell.day !== startCell.day) return null;
  const s = cellTime(startCell);
  const c = cellTime(currentCell);
  if (dragged && currentCell.col !== startCell.col) {
    return { day: startCell.day, col: currentCell.col, from: c, to: c + grabbedLength(dragged.session) };
  }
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
