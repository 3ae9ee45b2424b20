import { NEW_LABEL_PALETTE, UNKNOWN_LABEL_COLOR, UNLABELLED_SESSION_COLOR } from "./constants";
import type { LabelColor, SessionSlot } from "./types";

/** The colour of the first entry with the name. */
export function labelColor(labelColors: readonly LabelColor[], name: string): string {
  return labelColors.find((entry) => entry.name === name)?.color ?? UNKNOWN_LABEL_COLOR;
}

/** A session is drawn in the colour of its first label. */
export function sessionColor(labelColors: readonly LabelColor[], slot: SessionSlot): string {
  const first = slot.labels?.[0];
  return first === undefined ? UNLABELLED_SESSION_COLOR : labelColor(labelColors, first);
}

/** The colour a new label gets: the palette cycles with the number of entries. */
export function nextLabelColor(labelColors: readonly LabelColor[]): string {
  return NEW_LABEL_PALETTE[labelColors.length % NEW_LABEL_PALETTE.length];
}

export function withLabelColor(labelColors: readonly LabelColor[], name: string, color: string): LabelColor[] {
  return labelColors.map((entry) => (entry.name === name ? { ...entry, color } : entry));
}
