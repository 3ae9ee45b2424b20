// What the week grid draws: the sessions of each hour, indexed once per
// change of the slots, and the geometry of their blocks.
import { sessionOf } from "./session";
import { slotSpan } from "./time";
import type { SessionSlot } from "./types";

/** One session drawn in one hour cell. */
export interface HourBlock {
  slot: SessionSlot;
  /** Identity of the session, shared by its blocks in every hour. */
  key: string;
  column: number;
  /** Percent of the cell's inner box. */
  top: number;
  height: number;
  first: boolean;
  last: boolean;
}

export const hourId = (date: string, day: number, hour: number) => `${date}|${day}|${hour}`;

const collator = new Intl.Collator();

interface Drawn {
  slot: SessionSlot;
  key: string;
  /** The session on one date: its per-hour slots are drawn once. */
  place: string;
  start: number;
  end: number;
  /** Its block in each hour it covers, made once. */
  blocks: Map<number, HourBlock>;
}

// Slots are replaced, never changed in place, so what is worked out from one
// stays true while it lives: a change of one slot reindexes only that one.
const drawnOf = new WeakMap<SessionSlot, Drawn>();

function drawn(slot: SessionSlot): Drawn {
  let d = drawnOf.get(slot);
  if (!d) {
    const { start, end } = slotSpan(slot);
    d = { slot, key: sessionOf(slot), place: `${slot.date}|${slot.day}|${sessionOf(slot)}`, start, end, blocks: new Map() };
    drawnOf.set(slot, d);
  }
  return d;
}

function blockOf(d: Drawn, hour: number): HourBlock {
  let block = d.blocks.get(hour);
  if (!block) {
    const hourStart = hour * 60;
    const hourEnd = hourStart + 60;
    const from = Math.max(d.start, hourStart);
    const to = Math.min(d.end, hourEnd);
    block = {
      slot: d.slot,
      key: d.key,
      column: d.slot.column ?? 0,
      top: ((from - hourStart) / 60) * 100,
      height: ((to - from) / 60) * 100,
      first: hour === 0 || d.start >= hourStart,
      last: hour === 23 || d.end <= hourEnd,
    };
    d.blocks.set(hour, block);
  }
  return block;
}

/**
 * Blocks per "date|day|hour": one per session and date (the first slot of
 * each, in list order), sorted by title and then in list order, so that of
 * two sessions in one place the one later in the list (the one dropped
 * last) lies on top, where the pointer grabs it. Slots of the older form
 * without times are drawn over their own hour, where the pointer finds them.
 */
export function indexBlocks(slots: readonly SessionSlot[]): Map<string, HourBlock[]> {
  const seen = new Set<string>();
  const index = new Map<string, HourBlock[]>();
  for (const slot of slots) {
    if (!slot.title) continue;
    const d = drawn(slot);
    if (seen.has(d.place)) continue;
    seen.add(d.place);
    const firstHour = Math.max(0, Math.floor(d.start / 60));
    const lastHour = Math.min(23, Math.ceil(d.end / 60) - 1);
    for (let hour = firstHour; hour <= lastHour; hour++) {
      const id = hourId(slot.date, slot.day, hour);
      const list = index.get(id);
      if (list) list.push(blockOf(d, hour));
      else index.set(id, [blockOf(d, hour)]);
    }
  }
  for (const list of index.values()) {
    if (list.length > 1) list.sort((a, b) => collator.compare(a.slot.title, b.slot.title));
  }
  return index;
}


export function blockRadius(block: Pick<HourBlock, "first" | "last">): string {
  if (block.first && block.last) return "8px";
  if (block.first) return "8px 8px 0 0";
  if (block.last) return "0 0 8px 8px";
  return "0";
}

export type GridRows = ReadonlyArray<ReadonlyArray<readonly HourBlock[] | undefined>>;

// Blocks are made once per slot and hour, so equal blocks are the same object.
const sameBlocks = (a: readonly HourBlock[] | undefined, b: readonly HourBlock[] | undefined) =>
  a === b || (!!a && !!b && a.length === b.length && a.every((block, i) => block === b[i]));

/**
 * The blocks of every hour row (24) and day (7) of the week shown. Cells whose
 * blocks did not change keep the previous list itself, so after one slot
 * changes only the cells it touches render again.
 */
export function gridRows(index: Map<string, HourBlock[]>, dates: readonly string[], previous?: GridRows): GridRows {
  return Array.from({ length: 24 }, (_, hour) => {
    const before = previous?.[hour];
    const row = dates.map((date, day) => {
      const blocks = index.get(hourId(date, day, hour));
      const old = before?.[day];
      return sameBlocks(blocks, old) ? old : blocks;
    });
    return before && row.every((blocks, day) => blocks === before[day]) ? before : row;
  });
}
