// Re-read lists usually come back unchanged; keeping the shown list then
// spares a render and the chat's scroll.

/** Rows of the database as the page gets them (fields of plain values), or texts. */
type Flat = object | string;

/** True when both lists hold the same values in the same order, field by field for records. */
export function sameRows<T extends Flat>(shown: readonly T[], read: readonly T[]): boolean {
  if (shown.length !== read.length) return false;
  return shown.every((a, i) => {
    const b = read[i];
    if (typeof a === "string" || typeof b === "string") return a === b;
    const x = a as Record<string, unknown>;
    const y = b as Record<string, unknown>;
    const keys = Object.keys(x);
    return keys.length === Object.keys(y).length && keys.every((k) => Object.is(x[k], y[k]));
  });
}

/** The shown list when the read one equals it, else the read one. */
export const keepIfSame =
  <T extends Flat>(read: T[]) =>
  (shown: T[]): T[] =>
    sameRows(shown, read) ? shown : read;
