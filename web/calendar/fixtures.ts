// Stored state for tests of every layer: key-value storage in memory, with or
// without the page's quota, and a long history of sessions. Plain data only.
import type { KeyValueStore } from "./storedState";
import { addDays } from "./time";
import type { SessionSlot } from "./types";

/** Key-value storage in memory; `items` holds what is stored. */
export function memoryStore(items: Record<string, string> = {}): KeyValueStore & { items: Record<string, string> } {
  return {
    items,
    getItem: (k) => (k in items ? items[k] : null),
    setItem: (k, v) => {
      items[k] = v;
    },
    removeItem: (k) => {
      delete items[k];
    },
  };
}

/** Key-value storage with the page's quota: keys and values of the origin together, in characters. */
export function quotaStore(items: Record<string, string> = {}, quota = 5_242_880) {
  const store = memoryStore(items);
  const size = () => Object.entries(store.items).reduce((n, [k, v]) => n + k.length + v.length, 0);
  store.setItem = (key, value) => {
    if (size() - (store.items[key]?.length ?? -key.length) + value.length > quota) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    store.items[key] = value;
  };
  return store;
}

/** Sessions of past weeks as the calendar stores them (per-hour slots), about 440 characters each. */
export function history(sessions: number): SessionSlot[] {
  const slots: SessionSlot[] = [];
  for (let i = 0; i < sessions; i++) {
    const day = 1 + (i % 5);
    const date = addDays("2025-03-09", day - 7 * (1 + Math.floor(i / 40))).date;
    const startHour = 8 + (i % 8);
    const endMinute = i % 2 ? 30 : 0;
    const common = {
      date, day, title: `Session ${i}`, labels: ["Work"], notes: `Notes of session ${i}: what was done and what is next.`,
      startHour, startMinute: 0, endHour: startHour + 1, endMinute, column: i % 2, sessionId: `0000000${i}-aaaa-4bbb-8ccc-dddddddddddd`,
    };
    slots.push({ hour: startHour, ...common });
    if (endMinute) slots.push({ hour: startHour + 1, ...common });
  }
  return slots;
}
