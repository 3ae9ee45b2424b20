// Which slots form one session: the one rule that drawing, grabbing, moving,
// dropping, opening, following, saving, deleting, merging and the mirror ask.
//
// A session is the slots that carry one `sessionId`, title and column: the
// per-hour slots that a save or a move writes, each carrying the session's
// start and end, and the parts that a zone change split at midnight, on
// consecutive dates. Its dates and times never tell it apart from another
// session, so two sessions stay two wherever they are put, side by side or
// one exactly over the other. The load gives every titled slot an id it can
// be told by (`withSessionIds`).
//
// The row id of the database mirror (`sessionDbId`) is another matter: it
// names a row by date, times and title, and stays as it was.
import { orderedSlot } from "./slots";
import { addDays, MINUTES_PER_DAY, slotSpan, wallMinutes } from "./time";
import type { SessionKey, SessionSlot } from "./types";

// Slots are replaced, never changed in place, so what is worked out from a
// slot or a list stays true while it lives.
const keys = new WeakMap<SessionSlot, SessionKey>();
const indexes = new WeakMap<readonly SessionSlot[], Map<SessionKey, SessionSlot[]>>();

/**
 * Where a slot lies: date, weekday, column, title, start and end. A slot
 * without an id (one not read through the load) is told by it, as the load
 * groups such slots.
 */
function runOf(slot: SessionSlot): unknown[] {
  const { start, end } = slotSpan(slot);
  return [slot.date, slot.day, slot.column ?? 0, slot.title, start, end];
}

/** The session a slot belongs to. */
export function sessionOf(slot: SessionSlot): SessionKey {
  let key = keys.get(slot);
  if (key === undefined) {
    key =
      slot.sessionId != null
        ? JSON.stringify(["id", slot.sessionId, slot.title, slot.column ?? 0])
        : JSON.stringify(["run", ...runOf(slot)]);
    keys.set(slot, key);
  }
  return key;
}

export const sameSession = (a: SessionSlot, b: SessionSlot) => sessionOf(a) === sessionOf(b);

function sessionIndex(slots: readonly SessionSlot[]): Map<SessionKey, SessionSlot[]> {
  let index = indexes.get(slots);
  if (!index) {
    index = new Map();
    for (const slot of slots) {
      if (!slot.title) continue;
      const key = sessionOf(slot);
      const own = index.get(key);
      if (own) own.push(slot);
      else index.set(key, [slot]);
    }
    indexes.set(slots, index);
  }
  return index;
}

/** The slots of a session in a list, in list order; built once per list. */
export const slotsOfSession = (slots: readonly SessionSlot[], key: SessionKey): readonly SessionSlot[] =>
  sessionIndex(slots).get(key) ?? [];

/** The sessions in a list, each as its slots. */
export const sessionsIn = (slots: readonly SessionSlot[]): Iterable<readonly SessionSlot[]> => sessionIndex(slots).values();

/**
 * The whole session's span in minutes from the midnight that starts `date`,
 * its parts on other dates included: a part on the day before starts before
 * 0, one on the next day ends after 24:00.
 */
export function sessionSpan(parts: readonly SessionSlot[], date: string): { start: number; end: number } {
  const midnight = wallMinutes(date, 0);
  let start = Infinity;
  let end = -Infinity;
  for (const part of parts) {
    const shift = wallMinutes(part.date, 0) - midnight;
    const span = slotSpan(part);
    start = Math.min(start, span.start + shift);
    end = Math.max(end, span.end + shift);
  }
  return { start, end };
}

/** The part of a session that holds its start: the earliest date, then the earliest start. */
export function firstPart(parts: readonly SessionSlot[]): SessionSlot | undefined {
  let first: SessionSlot | undefined;
  for (const part of parts) {
    if (!first || part.date < first.date || (part.date === first.date && slotSpan(part).start < slotSpan(first).start)) first = part;
  }
  return first;
}

// A part that ends at midnight (23:59 in the form a zone change once wrote)
// goes on in a part that starts at 0:00 on the next date.
const endsAtMidnight = (slot: SessionSlot) => slotSpan(slot).end >= MINUTES_PER_DAY - 1;

/** Whether `later` goes on from `earlier` across a midnight, as the parts of one split session do. */
export function continues(earlier: SessionSlot, later: SessionSlot): boolean {
  return endsAtMidnight(earlier) && slotSpan(later).start === 0 && addDays(earlier.date, 1).date === later.date;
}

/**
 * The slots as loaded, each titled one carrying an id it can be told by.
 * Slots without an id take one per place where they lie (the per-hour slots
 * of one session all carry its start and end). Slots that share an id, title
 * and column but are not one session (two runs on one date, or on dates that
 * do not go on from each other at midnight) are several sessions: each takes
 * an id of its own, so that none of them keeps the id that names the others'
 * file rows. The list itself comes back when no slot needed an id.
 */
export function withSessionIds(
  slots: readonly SessionSlot[],
  newId: () => string = () => crypto.randomUUID(),
): SessionSlot[] {
  const given = new Map<SessionSlot, string>();
  for (const own of sessionsIn(slots)) {
    if (own[0].sessionId == null) {
      const id = newId();
      for (const slot of own) given.set(slot, id);
      continue;
    }
    const chains = sessionChains(own);
    if (chains.length < 2) continue;
    for (const chain of chains) {
      const id = newId();
      for (const slot of chain) given.set(slot, id);
    }
  }
  if (given.size === 0) return slots as SessionSlot[];
  return slots.map((slot) => {
    const id = given.get(slot);
    return id === undefined ? slot : orderedSlot({ ...slot, sessionId: id });
  });
}

/**
 * The slots of one id, title and column grouped into the sessions they hold:
 * runs in one place, joined where one goes on from another at midnight. Slots
 * read through the load give one chain.
 */
export function sessionChains(own: readonly SessionSlot[]): SessionSlot[][] {
  // Most sessions are one run: their per-hour slots lie in one place.
  const at = runOf(own[0]);
  if (own.every((slot) => runOf(slot).every((v, i) => v === at[i]))) return [own.slice()];
  const runs = new Map<string, SessionSlot[]>();
  for (const slot of own) {
    const key = JSON.stringify(runOf(slot));
    const run = runs.get(key);
    if (run) run.push(slot);
    else runs.set(key, [slot]);
  }
  if (runs.size < 2) return [own.slice()];
  const ordered = [...runs.values()].sort((a, b) => (a[0].date < b[0].date ? -1 : a[0].date > b[0].date ? 1 : slotSpan(a[0]).start - slotSpan(b[0]).start));
  const chains: SessionSlot[][] = [];
  let last: SessionSlot | null = null;
  for (const run of ordered) {
    if (last && continues(last, run[0])) chains[chains.length - 1].push(...run);
    else chains.push([...run]);
    last = run[0];
  }
  return chains;
}
