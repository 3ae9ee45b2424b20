// The session editor's rules, apart from the panel that shows them.
import { osValues } from "../bridge/core";
import { itemName } from "../storage/paths";
import type { FileMetadata } from "../storage/types";
import { nextLabelColor } from "./labels";
import { draftOfSlot } from "./pointer";
import { isSameSession, orderedSlot, sessionKey, sessionKeyText } from "./slots";
import { coveredHours, slotSpan, toMinutes } from "./time";
import type { LabelColor, LinkedItem, Relocation, SessionDraft, SessionSlot } from "./types";

export const endsAfterStart = (d: SessionDraft) =>
  toMinutes(d.endHour, d.endMinute) > toMinutes(d.startHour, d.startMinute);

const clamp = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high);

/**
 * The draft's times inside one day: hours 0-23, minutes 0-59, and an end of
 * 24:00 at the latest. Slots past the day would be stored but never drawn.
 */
export function clampedTimes(d: SessionDraft): SessionDraft {
  const startHour = clamp(d.startHour, 0, 23);
  const startMinute = clamp(d.startMinute, 0, 59);
  const endHour = clamp(d.endHour, 0, 24);
  const endMinute = endHour === 24 ? 0 : clamp(d.endMinute, 0, 59);
  if (startHour === d.startHour && startMinute === d.startMinute && endHour === d.endHour && endMinute === d.endMinute) {
    return d;
  }
  return { ...d, startHour, startMinute, endHour, endMinute };
}

const inSession = (slot: SessionSlot, draft: SessionDraft, title: string) =>
  slot.date === draft.date && slot.day === draft.day && slot.column === draft.column && slot.title === title;

// A slot of the older form has no id of its own; the draft gave it one.
const ownedBy = (slot: SessionSlot, sessionId: string) => (slot.sessionId ?? sessionId) === sessionId;

// One stored run of slots; two sessions may share a title, a place or even an id.
const runOf = (slot: SessionSlot) => `${sessionKeyText(sessionKey(slot))}|${slot.sessionId ?? ""}`;

const inOpened = (slot: SessionSlot, draft: SessionDraft) =>
  !!draft.opened && isSameSession(slot, draft.opened) && ownedBy(slot, draft.sessionId);

/** Whether the slot belongs to the session that the open draft was opened from. */
export const isOpenedBy = (draft: SessionDraft | null, slot: SessionSlot) => !!draft && inOpened(slot, draft);

/**
 * Which slots a draft saves over and deletes. A draft opened from a session
 * reaches that session's own slots, whatever the title field holds. A new
 * draft reaches the session of its date, weekday, column and typed title, but
 * only when there is exactly one: of several, none is folded into another.
 */
export function draftSessionMatcher(
  slots: readonly SessionSlot[],
  draft: SessionDraft,
  title: string,
): (slot: SessionSlot) => boolean {
  if (draft.opened) return (slot) => inOpened(slot, draft);
  const t = title.trim();
  const runs = new Set(slots.filter((slot) => inSession(slot, draft, t)).map(runOf));
  if (runs.size !== 1) return () => false;
  const [only] = runs;
  return (slot) => inSession(slot, draft, t) && runOf(slot) === only;
}

/** The slots of the draft's session, as saving and deleting find them. */
export function draftSessionSlots(slots: readonly SessionSlot[], draft: SessionDraft, title: string) {
  return slots.filter(draftSessionMatcher(slots, draft, title));
}

/**
 * Whether the draft edits a stored session: "Edit Session" and the Delete
 * button, by the same rule that decides what "Save" and "Delete" reach.
 */
export const editsSession = (slots: readonly SessionSlot[], draft: SessionDraft, title: string) =>
  slots.some(draftSessionMatcher(slots, draft, title));

export function withoutDraftSession(slots: readonly SessionSlot[], draft: SessionDraft, title: string) {
  const reached = draftSessionMatcher(slots, draft, title);
  return slots.filter((slot) => !reached(slot));
}

/**
 * The open draft after a change that moved sessions (a drag, or a zone
 * change): it follows the session it was opened from to where the change put
 * it, found there by that session's title, column and id (none, for a slot of
 * the older form), so that a save replaces the session where it now is. When
 * no single session is found there, the draft stays where it was and a save
 * writes over nothing else. Its text fields stay the draft's.
 */
export function followedDraft(
  draft: SessionDraft,
  before: readonly SessionSlot[],
  after: readonly SessionSlot[],
  relocate: Relocation,
): SessionDraft {
  if (!draft.opened || after.some((slot) => inOpened(slot, draft))) return draft;
  const own = before.find((slot) => inOpened(slot, draft));
  const to = own ? relocate(own) : null;
  if (!own || !to) return draft;
  const place = sessionKey(to);
  const there = after.filter((slot) => {
    if (slot.sessionId !== own.sessionId || slot.title !== own.title) return false;
    return slot.date === place.date && slot.day === place.day && slot.column === place.column;
  });
  // Where it landed as it was; else, after a zone change's merge, the session that took in its start.
  const exact = there.filter((slot) => isSameSession(slot, place));
  const found = exact.length > 0 ? exact : there.filter((slot) => covers(slot, place.start));
  if (new Set(found.map(runOf)).size !== 1) return draft;
  return draftOfSlot(found[0], () => draft.sessionId);
}

const covers = (slot: SessionSlot, time: number) => {
  const { start, end } = slotSpan(slot);
  return start <= time && time < end;
};

export interface DraftFields {
  title: string;
  labels: string[];
  files: LinkedItem[];
  notes: string;
}

/**
 * The slots after saving a draft on its date: the session the draft reaches
 * is replaced by one slot per covered hour, its times kept inside the day.
 */
export function saveDraftSlots(slots: readonly SessionSlot[], draft: SessionDraft, fields: DraftFields): SessionSlot[] {
  const title = fields.title.trim();
  const notes = fields.notes.trim();
  const times = clampedTimes(draft);
  const kept = withoutDraftSession(slots, draft, title);
  const written = coveredHours(times.startHour, times.endHour, times.endMinute).map((hour) =>
    orderedSlot({
      date: draft.date,
      day: draft.day,
      hour,
      title,
      labels: fields.labels.length > 0 ? [...fields.labels] : undefined,
      files: fields.files.length > 0 ? [...fields.files] : undefined,
      notes: notes === "" ? undefined : notes,
      startHour: times.startHour,
      startMinute: times.startMinute,
      endHour: times.endHour,
      endMinute: times.endMinute,
      column: draft.column,
      sessionId: draft.sessionId,
    }),
  );
  return [...kept, ...written];
}

const links = (slots: readonly SessionSlot[], match: (item: LinkedItem) => boolean) =>
  slots.some((slot) => slot.files?.some(match));

/** Whether some slot still links the item of that row. */
export const linksRow = (slots: readonly SessionSlot[], metadataId: string) =>
  links(slots, (item) => item.metadataId === metadataId);

/** Whether some slot links the item of that id. */
export const linksItem = (slots: readonly SessionSlot[], id: string) => links(slots, (item) => item.id === id);

/** The list with the item of the same id replaced by this form of it. */
export const withItem = (items: LinkedItem[], item: LinkedItem) => items.map((f) => (f.id === item.id ? item : f));

/**
 * An item saved while it was being tracked takes its tracked form, when that
 * ends, in every slot that links it, wherever its session has gone meanwhile.
 */
export function withTrackedItem(slots: readonly SessionSlot[], item: LinkedItem): SessionSlot[] {
  return slots.map((slot) => (slot.files?.some((f) => f.id === item.id) ? { ...slot, files: withItem(slot.files, item) } : slot));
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
