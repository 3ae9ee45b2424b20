// The week grid's pointer: press and drag over quarters to select a span,
// click a session to edit it, drag a session to move it. One delegated set of
// handlers on the grid reads the cell from the quarter's data attributes, so
// the cells keep no handlers of their own and the rows stay memoised.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { draftOfSlot, findSessionAt, grab, moveRelocation, moveSession, newDraft, sameCell } from "./pointer";
import type { DraggedSession, GridCell, Relocation, SessionDraft, SessionSlot } from "./types";

export interface PointerCallbacks {
  /** The slots at the moment of the event. */
  slots(): readonly SessionSlot[];
  /** The date text of a day of the week on display. */
  dateOf(day: number): string;
  /** The slots after a move, with where it put each session. */
  moveSlots(slots: SessionSlot[], relocate: Relocation): void;
  openNew(draft: SessionDraft): void;
  openSlot(slot: SessionSlot, draft: SessionDraft): void;
}

export interface QuarterEvent {
  day: number;
  hour: number;
  col: number;
  quarter: number;
}

/** The quarter under the event; an event on a quarter goes no further than the grid. */
function claimCell(event: MouseEvent): QuarterEvent | null {
  const target = (event.target as Element | null)?.closest?.("[data-quarter]") as HTMLElement | null;
  if (!target) return null;
  event.preventDefault();
  event.stopPropagation();
  const d = target.dataset;
  return { day: Number(d.day), hour: Number(d.hour), col: Number(d.col), quarter: Number(d.quarter) };
}

const gridCell = (q: QuarterEvent): GridCell => ({ day: q.day, hour: q.hour, minute: q.quarter * 15, col: q.col });

// Pixels a press may lie from the one before it and still go on with its
// click sequence: GTK's double-click distance.
const SAME_SPOT = 5;

const logCell = (what: string, q: QuarterEvent) =>
  console.log(what, q.day, q.hour, q.quarter * 15, "col:", q.col, "row:", q.quarter);

export function usePointer(callbacks: PointerCallbacks) {
  const [startCell, setStartCell] = useState<GridCell | null>(null);
  const [currentCell, setCurrentCell] = useState<GridCell | null>(null);
  const [draggedSession, setDraggedSession] = useState<DraggedSession | null>(null);
  // The handlers read the newest cells here, so their identity never changes.
  const live = useRef({ startCell, currentCell, draggedSession, callbacks });
  live.current = { startCell, currentCell, draggedSession, callbacks };

  const set = (start: GridCell | null, current: GridCell | null, dragged: DraggedSession | null) => {
    live.current = { ...live.current, startCell: start, currentCell: current, draggedSession: dragged };
    setStartCell(start);
    setCurrentCell(current);
    setDraggedSession(dragged);
  };

  // Whether the click sequence under way began on a quarter. One that began
  // off the grid starts no selection on it: the second press of a double
  // click on "Save" lands on the grid as it widens into the closed panel's
  // place. A press goes on with the sequence when it is counted on
  // (`detail`) at the spot of the press before it.
  const sequence = useRef({ onGrid: true, x: 0, y: 0 });
  useEffect(() => {
    const notePress = (event: globalThis.MouseEvent) => {
      const last = sequence.current;
      const near = Math.abs(event.screenX - last.x) <= SAME_SPOT && Math.abs(event.screenY - last.y) <= SAME_SPOT;
      const onGrid = event.detail > 1 && near ? last.onGrid : !!(event.target as Element | null)?.closest?.("[data-quarter]");
      sequence.current = { onGrid, x: event.screenX, y: event.screenY };
    };
    document.addEventListener("mousedown", notePress, true);
    return () => document.removeEventListener("mousedown", notePress, true);
  }, []);

  const onMouseDown = useCallback((event: MouseEvent) => {
    const q = claimCell(event);
    if (!q || !sequence.current.onGrid) return;
    logCell("Cell mouse down:", q);
    const cell = gridCell(q);
    const { callbacks: cb } = live.current;
    const date = cb.dateOf(q.day);
    const from = q.hour * 60 + q.quarter * 15;
    console.log("Checking for session at:", { date, day: q.day, hour: q.hour, minute: q.quarter * 15, col: q.col, cellStart: from, cellEnd: from + 15 });
    console.log("All slots:", cb.slots());
    const found = findSessionAt(cb.slots(), date, cell);
    console.log("Found session:", found);
    // A press beside every session disarms an earlier grab.
    set(cell, cell, found ? grab(found, cell, cb.slots()) : null);
  }, []);

  const onMouseOver = useCallback((event: MouseEvent) => {
    const q = claimCell(event);
    if (!q) return;
    const { startCell: start, currentCell: current, draggedSession: dragged } = live.current;
    if (!start) return;
    const cell = gridCell(q);
    if (sameCell(cell, current)) return;
    if (dragged || (cell.day === start.day && cell.col === start.col)) {
      live.current = { ...live.current, currentCell: cell };
      setCurrentCell(cell);
    }
  }, []);

  const onMouseUp = useCallback((event: MouseEvent) => {
    const q = claimCell(event);
    if (!q) return;
    logCell("Cell mouse up:", q);
    const { startCell: start, currentCell: current, draggedSession: dragged, callbacks: cb } = live.current;
    if (dragged && start && current) {
      if (!sameCell(start, current)) {
        const date = cb.dateOf(current.day);
        cb.moveSlots(moveSession(cb.slots(), dragged, current, date), moveRelocation(dragged, current, date));
      } else {
        cb.openSlot(dragged.session, draftOfSlot(dragged.session, () => crypto.randomUUID()));
      }
      set(null, null, null);
      return;
    }
    if (start && start.col === q.col) {
      cb.openNew(newDraft(start, gridCell(q), cb.dateOf(start.day), crypto.randomUUID()));
      set(null, null, null);
      return;
    }
    // Released in the other column: the selection stays, but no grab outlives a release.
    if (dragged) set(start, current, null);
  }, []);

  // A grab released outside the cells is dropped, not left armed for a later
  // press to move. Releases on a cell stop at the grid and never get here.
  useEffect(() => {
    const dropGrab = () => {
      if (live.current.draggedSession) set(null, null, null);
    };
    document.addEventListener("mouseup", dropGrab);
    return () => document.removeEventListener("mouseup", dropGrab);
  }, []);

  return { startCell, currentCell, draggedSession, onMouseDown, onMouseOver, onMouseUp };
}
