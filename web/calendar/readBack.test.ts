// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { captureConsole } from "../storage/testkit";
import { DB_MIGRATION_KEY, DEFAULT_LABEL_COLORS, DEFAULT_LABELS, MIGRATION_V2_KEY, SESSIONS_KEY, TIMEZONES } from "./constants";
import { clampedTimes, endsAfterStart, outlastsADay, saveDraftSlots } from "./editor";
import { memoryStore } from "./fixtures";
import { draftOfSlot, findSessionAt, grab, moveSession, newDraft, sameCell } from "./pointer";
import { loadStoredState, storedStateText } from "./storedState";
import { addDays, coveredHours, slotSpan } from "./time";
import { convertSlots, mergeSlots } from "./timezones";
import type { GridCell, SessionDraft, SessionSlot } from "./types";

/** A small seeded generator (mulberry32): a failing seed runs the same again. */
function generator(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (low: number, high: number) => low + Math.floor(next() * (high - low + 1));
  const pick = <T,>(list: readonly T[]): T => list[int(0, list.length - 1)];
  return { next, int, pick, chance: (p: number) => next() < p };
}
type Random = ReturnType<typeof generator>;

const storeOf = (slots: readonly unknown[]) =>
  memoryStore({
    [SESSIONS_KEY]: JSON.stringify({ slots, allLabels: DEFAULT_LABELS, labelColors: DEFAULT_LABEL_COLORS }),
    [MIGRATION_V2_KEY]: "done",
    [DB_MIGRATION_KEY]: "done",
  });

/** The slots as the next start reads them back from the text written, and what that load kept aside. */
function readBack(slots: SessionSlot[]) {
  const store = storeOf([]);
  store.setItem(SESSIONS_KEY, storedStateText({ slots, allLabels: [...DEFAULT_LABELS], labelColors: [...DEFAULT_LABEL_COLORS] }));
  const loaded = loadStoredState(store);
  const aside = Object.keys(store.items).filter((key) => key.startsWith(`${SESSIONS_KEY}-`));
  return { slots: loaded.state?.slots, aside, held: loaded.held };
}

// Weeks by the nights the clocks change, and one without.
const SUNDAYS = ["2025-03-09", "2025-11-02", "2027-11-07", "2026-06-14"];
const TITLES = ["Focus", "Gym", "Night"];
const MINUTES = [0, 15, 30, 45, 59];

function hourSlots(date: string, title: string, start: number, end: number, column: number, sessionId: string): SessionSlot[] {
  const { day } = addDays(date, 0);
  return coveredHours(Math.floor(start / 60), Math.floor(end / 60), end % 60).map((hour) => ({
    date, day, hour, title,
    startHour: Math.floor(start / 60), startMinute: start % 60, endHour: Math.floor(end / 60), endMinute: end % 60,
    column, sessionId,
  }));
}

/**
 * Stored entries as this and earlier versions wrote them, some damaged:
 * per-hour slots, parts split at midnight (also in the form that ended them
 * at 23:59), a session longer than a day, the older form with only an hour,
 * numbers as text, a date in another form, untitled slots.
 */
function storedEntries(r: Random): unknown[] {
  const entries: unknown[] = [];
  const dateIn = () => addDays(r.pick(SUNDAYS), r.int(-1, 7)).date;
  for (let i = 0, n = r.int(2, 8); i < n; i++) {
    const date = dateIn();
    const id = `id-${i}`;
    const title = r.pick(TITLES);
    const column = r.int(0, 1);
    const kind = r.int(0, 7);
    const next = addDays(date, 1).date;
    if (kind <= 2) {
      const start = r.int(0, 95) * 15;
      entries.push(...hourSlots(date, title, start, Math.min(1440, start + r.int(1, 16) * 15), column, id));
    } else if (kind === 3) {
      entries.push(...hourSlots(date, title, r.int(16, 23) * 60, r.pick([1439, 1440]), column, id), ...hourSlots(next, title, 0, r.int(1, 4) * 60, column, id));
    } else if (kind === 4) {
      // Longer than a day: a part on the date before kept beside a whole day.
      entries.push(...hourSlots(date, title, r.int(20, 23) * 60, 1440, column, id), ...hourSlots(next, title, 0, 1440, column, id));
    } else if (kind === 5) {
      entries.push({ date, day: addDays(date, 0).day, hour: r.int(0, 23), title });
    } else if (kind === 6) {
      const start = r.int(0, 22) * 60;
      const [slot] = hourSlots(date, title, start, start + 60, column, id);
      entries.push({ ...slot, startHour: String(slot.startHour), date: date.replaceAll("-", "/"), day: 0 });
    } else {
      entries.push({ date, day: addDays(date, 0).day, hour: r.int(0, 23), title: "" });
    }
  }
  return entries;
}

const titled = (slots: readonly SessionSlot[]) => slots.filter((slot) => slot.title);

/** The editor's save of an opened or a new draft, with the editor's own refusals. */
function save(r: Random, slots: SessionSlot[]): SessionSlot[] | null {
  const open = titled(slots);
  let draft: SessionDraft;
  let title: string;
  if (open.length > 0 && r.chance(0.7)) {
    const slot = r.pick(open);
    draft = draftOfSlot(slot, () => "new-id");
    title = r.chance(0.8) ? slot.title : r.pick(TITLES);
  } else {
    const date = addDays(r.pick(SUNDAYS), r.int(0, 6));
    const cell = (): GridCell => ({ day: date.day, hour: r.int(0, 23), minute: r.int(0, 3) * 15, col: 0 });
    draft = newDraft(cell(), cell(), date.date, `new-${r.int(0, 1e9)}`);
    title = r.pick(TITLES);
  }
  // Typed times, as the inputs hold them: from the day's first minute to its end.
  if (r.chance(0.4)) draft = { ...draft, startHour: r.pick([0, r.int(0, 23)]), startMinute: r.pick(MINUTES) };
  if (r.chance(0.5)) draft = { ...draft, endHour: r.pick([24, r.int(0, 24)]), endMinute: r.pick(MINUTES) };
  draft = clampedTimes(draft);
  if (!endsAfterStart(draft)) return null;
  const next = saveDraftSlots(slots, draft, { title, labels: r.chance(0.5) ? ["Work"] : [], files: [], notes: r.chance(0.5) ? " n " : "" });
  return outlastsADay(next, draft, title) ? null : next;
}

/** A press on a quarter of a drawn session and its release on another quarter, as the grid does them. */
function drop(r: Random, slots: SessionSlot[]): SessionSlot[] | null {
  const open = titled(slots);
  if (open.length === 0) return null;
  const slot = r.pick(open);
  // A quarter of the day that the slot covers.
  const { start, end } = slotSpan(slot);
  const first = Math.min(95, Math.max(0, Math.floor(start / 15)));
  const minute = r.int(first, Math.max(first, Math.min(95, Math.ceil(end / 15) - 1))) * 15;
  const pressed: GridCell = { day: slot.day, hour: Math.floor(minute / 60), minute: minute % 60, col: slot.column ?? 0 };
  const found = findSessionAt(slots, slot.date, pressed);
  if (!found) return null;
  const target: GridCell = { day: r.int(0, 6), hour: r.int(0, 23), minute: r.int(0, 3) * 15, col: r.int(0, 1) };
  if (sameCell(pressed, target)) return null;
  const targetDate = addDays(slot.date, target.day - slot.day + 7 * r.int(-1, 1)).date;
  return moveSession(slots, grab(found, pressed, slots), target, targetDate);
}

describe("every road that writes slots", () => {
  let out: ReturnType<typeof captureConsole>;
  beforeEach(() => {
    out = captureConsole();
  });
  afterEach(() => out.restore());

  it("writes only what the next start reads back whole: save, drop, zone change and load, in any order", { timeout: 60_000 }, () => {
    const zones = TIMEZONES.map((zone) => zone.value);
    for (let seed = 1; seed <= 40; seed++) {
      const r = generator(seed);
      let slots = loadStoredState(storeOf(storedEntries(r))).state!.slots;
      let zone = r.pick(zones);
      const steps: string[] = ["load"];
      const readsBackWhole = (written: SessionSlot[]) =>
        expect(readBack(written), `seed ${seed}: ${steps.join(" → ")}`).toEqual({ slots: written, aside: [], held: false });
      readsBackWhole(slots);
      for (let step = 0; step < 60; step++) {
        const road = r.pick(["save", "save", "drop", "drop", "zone", "load"] as const);
        let next: SessionSlot[] | null = null;
        if (road === "save") next = save(r, slots);
        else if (road === "drop") next = drop(r, slots);
        else if (road === "zone") {
          const to = r.pick(zones.filter((z) => z !== zone));
          next = mergeSlots(convertSlots(slots, zone, to));
          zone = to;
        } else next = readBack(slots).slots!;
        if (!next) continue;
        steps.push(road);
        readsBackWhole(next);
        slots = next;
      }
    }
  });
});
