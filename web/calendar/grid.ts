// What the week grid draws: the sessions of each hour, indexed once per
// change of the slots, and the geometry of their blocks.
import { sessionKey, sessionKeyText } from "./slots";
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

const collator = new Intl.Collator();

/**
 * Blocks per "date|day|hour": one per session (the first slot of each, in
 * list order), sorted by title. Slots of the older form without times are
 * drawn over their own hour, where the pointer finds them.
 */
export function indexBlocks(slots: readonly SessionSlot[]): Map<string, HourBlock[]> {
  const seen = new Set<string>();
  const sessions: Array<{ slot: SessionSlot; key: string; start: number; end: number }> = [];
  for (const slot of slots) {
    if (!slot.title) continue;
    const key = sessionKeyText(sessionKey(slot));
    if (seen.has(key)) continue;
    seen.add(key);
    const { start, end } = slotSpan(slot);
    sessions.push({ slot, key, start, end });
  }

  const byHour = new Map<string, Array<(typeof sessions)[number]>>();
  for (const session of sessions) {
    const firstHour = Math.max(0, Math.floor(session.start / 60));
    const lastHour = Math.min(23, Math.ceil(session.end / 60) - 1);
    for (let hour = firstHour; hour <= lastHour; hour++) {
      const id = `${session.slot.date}|${session.slot.day}|${hour}`;
      const list = byHour.get(id);
      if (list) list.push(session);
      else byHour.set(id, [session]);
    }
  }

  const index = new Map<string, HourBlock[]>();
  for (const [id, list] of byHour) {
    const hour = Number(id.slice(id.lastIndexOf("|") + 1));
    const hourStart = hour * 60;
    const hourEnd = hourStart + 60;
    const blocks = list
      .filter((s) => s.start < hourEnd && s.end > hourStart)
      .sort((a, b) => collator.compare(a.slot.title, b.slot.title))
      .map((s): HourBlock => {
        const from = Math.max(s.start, hourStart);
        const to = Math.min(s.end, hourEnd);
        return {
          slot: s.slot,
          key: s.key,
          column: s.slot.column ?? 0,
          top: ((from - hourStart) / 60) * 100,
          height: ((to - from) / 60) * 100,
          first: hour === 0 || s.start >= hourStart,
          last: hour === 23 || s.end <= hourEnd,
        };
      });
    if (blocks.length > 0) index.set(id, blocks);
  }
  return index;
}

export const hourId = (date: string, day: number, hour: number) => `${date}|${day}|${hour}`;

export function blockRadius(block: Pick<HourBlock, "first" | "last">): string {
  if (block.first && block.last) return "8px";
  if (block.first) return "8px 8px 0 0";
  if (block.last) return "0 0 8px 8px";
  return "0";
}

export type GridRows = ReadonlyArray<ReadonlyArray<readonly HourBlock[] | undefined>>;

const sameBlock = (a: HourBlock, b: HourBlock) =>
  a.slot === b.slot && a.key === b.key && a.column === b.column && a.top === b.top && a.height === b.height && a.first === b.first && a.last === b.last;

const sameBlocks = (a: readonly HourBlock[] | undefined, b: readonly HourBlock[] | undefined) =>
  a === b || (!!a && !!b && a.length === b.length && a.every((block, i) => sameBlock(block, b[i])));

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
