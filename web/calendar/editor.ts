// The session editor's rules, apart from the panel that shows them.
import { osValues } from "../bridge/core";
import { itemName } from "../storage/paths";
import type { FileMetadata } from "../storage/types";
import { nextLabelColor } from "./labels";
import { isSameSession, orderedSlot } from "./slots";
import { coveredHours, toMinutes } from "./time";
import type { LabelColor, LinkedItem, SessionDraft, SessionSlot } from "./types";

/** "Edit Session" only when a slot of that date and weekday has exactly the typed title. */
export function isExistingSession(slots: readonly SessionSlot[], date: string, day: number, title: string): boolean {
  return slots.some((slot) => slot.date === date && slot.day === day && slot.title === title);
}

export const endsAfterStart = (d: SessionDraft) =>
  toMinutes(d.endHour, d.endMinute) > toMinutes(d.startHour, d.startMinute);

const inSession = (slot: SessionSlot, date: string, draft: SessionDraft, title: string) =>
  slot.date === date && slot.day === draft.day && slot.column === draft.column && slot.title === title;

export interface DraftFields {
  title: string;
  labels: string[];
  files: LinkedItem[];
  notes: string;
}

/**
 * The slots after saving a draft on `date`: the session of that date, weekday,
 * column and title is replaced by one slot per covered hour, and so is the
 * session the draft was opened from, whose title may have changed since.
 */
export function saveDraftSlots(
  slots: readonly SessionSlot[],
  draft: SessionDraft,
  date: string,
  fields: DraftFields,
): SessionSlot[] {
  const title = fields.title.trim();
  const notes = fields.notes.trim();
  const opened = draft.opened;
  const kept = slots.filter((slot) => !inSession(slot, date, draft, title) && !(opened && isSameSession(slot, opened)));
  const written = coveredHours(draft.startHour, draft.endHour, draft.endMinute).map((hour) =>
    orderedSlot({
      date,
      day: draft.day,
      hour,
      title,
      labels: fields.labels.length > 0 ? [...fields.labels] : undefined,
      files: fields.files.length > 0 ? [...fields.files] : undefined,
      notes: notes === "" ? undefined : notes,
      startHour: draft.startHour,
      startMinute: draft.startMinute,
      endHour: draft.endHour,
      endMinute: draft.endMinute,
      column: draft.column,
      sessionId: draft.sessionId,
    }),
  );
  return [...kept, ...written];
}

/** The slots of the draft's session, as deleting it finds them. */
export function draftSessionSlots(slots: readonly SessionSlot[], draft: SessionDraft, date: string, title: string) {
  const t = title.trim();
  return slots.filter((slot) => inSession(slot, date, draft, t));
}

export function withoutDraftSession(slots: readonly SessionSlot[], draft: SessionDraft, date: string, title: string) {
  const t = title.trim();
  return slots.filter((slot) => !inSession(slot, date, draft, t));
}

/** A number input's text as the integer it starts with, or 0. */
export function leadingInteger(text: string): number {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? 0 : n;
}

export interface LabelsState {
  draftLabels: string[];
  allLabels: string[];
  labelColors: LabelColor[];
}

/** Adding a typed label; null when nothing changes (empty, or already selected). */
export function addedLabel(state: LabelsState, typed: string): LabelsState | null {
  const name = typed.trim();
  if (name === "" || state.draftLabels.includes(name)) return null;
  if (state.allLabels.includes(name)) return { ...state, draftLabels: [...state.draftLabels, name] };
  return {
    draftLabels: [...state.draftLabels, name],
    allLabels: [...state.allLabels, name],
    labelColors: [...state.labelColors, { name, color: nextLabelColor(state.labelColors) }],
  };
}

/** The linked item of a pick; `tracked` is the row `trackFile` returned, if any. */
export function linkedItem(
  path: string,
  type: LinkedItem["type"],
  size: number,
  id: string,
  tracked: FileMetadata | null,
): LinkedItem {
  const item: LinkedItem = { id, name: itemName(path, osValues().platform), path, size, type, tracked: false };
  if (!tracked) return item;
  return {
    id,
    name: item.name,
    path,
    size,
    type,
    ...(tracked.file_hash ? { hash: tracked.file_hash } : {}),
    metadataId: tracked.id,
    tracked: true,
    ...(tracked.backup_name ? { backupName: tracked.backup_name } : {}),
    isFullBackup: tracked.is_full_backup === 1,
  };
}

const SIZE_UNITS = ["Bytes", "KB", "MB", "GB"];

/** Sizes for the linked items: "Folder" for 0; sizes beyond the units stay in GB. */
export function formatSize(bytes: number): string {
  if (bytes === 0) return "Folder";
  // The integer part of log base 1024, counted exactly rather than through floating logarithms.
  let i = 0;
  while (i < SIZE_UNITS.length - 1 && bytes >= 1024 ** (i + 1)) i++;
  const value = Math.round((bytes / 1024 ** i) * 100) / 100;
  return `${value} ${SIZE_UNITS[i]}`;
}
