// The session editor's rules, apart from the panel that shows them.
import { osValues } from "../bridge/core";
import { itemName } from "../storage/paths";
import type { FileMetadata } from "../storage/types";
import { nextLabelColor } from "./labels";
import { draftOfSlot } from "./pointer";
import { continues, firstPart, sessionOf, sessionSpan, slotsOfSession } from "./session";
import { orderedSlot } from "./slots";
import { coveredHours, MINUTES_PER_DAY, toMinutes } from "./time";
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

/** Whether the slot belongs to the session that the open draft was opened from. */
export const isOpenedBy = (draft: SessionDraft | null, slot: SessionSlot) => !!draft?.opened && sessionOf(slot) === draft.opened;

/**
 * Which slots a draft saves over and deletes: all of the session it was
 * opened from, its parts on other dates included, whatever the title field
 * holds. A new draft reaches none: its title, date and column never make it
 * another session, so saving it adds a session beside any of the same name.
 */
export const draftSessionMatcher =
  (draft: SessionDraft): ((slot: SessionSlot) => boolean) =>
  (slot) =>
    isOpenedBy(draft, slot);

/** The slots of the draft's session, as saving and deleting find them. */
export const draftSessionSlots = (slots: readonly SessionSlot[], draft: SessionDraft) => slots.filter(draftSessionMatcher(draft));

/**
 * Whether the draft edits a stored session: "Edit Session" and the Delete
 * button, by the same rule that decides what "Save" and "Delete" reach.
 */
export const editsSession = (slots: readonly SessionSlot[], draft: SessionDraft) => slots.some(draftSessionMatcher(draft));

export function withoutDraftSession(slots: readonly SessionSlot[], draft: SessionDraft) {
  const reached = draftSessionMatcher(draft);
  return slots.filter((slot) => !reached(slot));
}

const sameTimes = (a: SessionDraft, b: SessionDraft) =>
  a.startHour === b.startHour && a.startMinute === b.startMinute && a.endHour === b.endHour && a.endMinute === b.endMinute;

/**
 * The draft's own date and times moved by a zone change, as the change
 * moves a session there: to the part that holds its start, when the shift
 * carries it over a midnight.
 */
function shiftedDraft(draft: SessionDraft, relocate: Relocation): SessionDraft {
  // Titled, as a zone change leaves untitled slots where they are.
  const moved = relocate(
    orderedSlot({
      date: draft.date,
      day: draft.day,
      hour: draft.startHour,
      title: "draft",
      startHour: draft.startHour,
      startMinute: draft.startMinute,
      endHour: draft.endHour,
      endMinute: draft.endMinute,
      column: draft.column,
      sessionId: draft.sessionId,
    }),
  );
  if (!moved || moved.startHour == null || moved.endHour == null) return draft;
  return {
    ...draft,
    date: moved.date,
    day: moved.day,
    startHour: moved.startHour,
    startMinute: moved.startMinute ?? 0,
    endHour: moved.endHour,
    endMinute: moved.endMinute ?? 0,
  };
}

/**
 * The open draft after a change that moved sessions (a drag, or a zone
 * change). A draft opened from a session follows it, all its parts, to
 * where the change put it, so that a save replaces the session where it now
 * is; it shows the part that holds the session's start. Times typed into
 * the draft are kept through a zone change, moved by the same shift, and so
 * are a new draft's. When the change left the session where it was, or its
 * session is gone, the draft stays as it is. Its text fields stay the
 * draft's.
 */
export function followedDraft(
  draft: SessionDraft,
  before: readonly SessionSlot[],
  after: readonly SessionSlot[],
  relocate: Relocation,
): SessionDraft {
  if (!draft.opened) return relocate.shifts ? shiftedDraft(draft, relocate) : draft;
  const own = slotsOfSession(before, draft.opened);
  const moved = own.length > 0 ? relocate(own[0]) : null;
  if (!moved) return draft;
  const key = sessionOf(moved);
  const now = slotsOfSession(after, key);
  const first = firstPart(now);
  if (!first || (now.length === own.length && now.every((slot, i) => slot === own[i]))) return draft;
  const shown = own.find((slot) => slot.date === draft.date);
  const typed = !shown || !sameTimes(draftOfSlot(shown, () => draft.sessionId), draft);
  if (relocate.shifts && typed) return { ...shiftedDraft(draft, relocate), column: first.column ?? 0, opened: key };
  return { ...draftOfSlot(first, () => draft.sessionId), opened: key };
}

export interface DraftFields {
  title: string;
  labels: string[];
  files: LinkedItem[];
  notes: string;
}

/**
 * The slots after saving a draft on its date: the session the draft reaches
 * is replaced by one slot per covered hour, its times kept inside the day.
 * The session's parts on the dates beside, where a zone change split it at
 * midnight, take the saved fields and keep their own times while the saved
 * times still reach that midnight, so the session keeps its length; a part
 * the new times no longer reach is no longer part of it and goes.
 */
export function saveDraftSlots(slots: readonly SessionSlot[], draft: SessionDraft, fields: DraftFields): SessionSlot[] {
  const title = fields.title.trim();
  const notes = notesText(fields);
  const times = clampedTimes(draft);
  const reached = draftSessionMatcher(draft);
  const kept: SessionSlot[] = [];
  const session: SessionSlot[] = [];
  for (const slot of slots) (reached(slot) ? session : kept).push(slot);
  const common = {
    title,
    labels: fields.labels.length > 0 ? [...fields.labels] : undefined,
    files: fields.files.length > 0 ? [...fields.files] : undefined,
    notes,
  };
  const written = coveredHours(times.startHour, times.endHour, times.endMinute).map((hour) =>
    orderedSlot({
      date: draft.date,
      day: draft.day,
      hour,
      ...common,
      startHour: times.startHour,
      startMinute: times.startMinute,
      endHour: times.endHour,
      endMinute: times.endMinute,
      column: draft.column,
      sessionId: draft.sessionId,
    }),
  );
  const span = { start: toMinutes(times.startHour, times.startMinute), end: toMinutes(times.endHour, times.endMinute) };
  const saved = written[0];
  const part = (slot: SessionSlot) => orderedSlot({ ...slot, ...common, column: draft.column, sessionId: draft.sessionId });
  const earlier = saved && span.start === 0 ? session.filter((slot) => continues(slot, saved)).map(part) : [];
  const later = saved && span.end === MINUTES_PER_DAY ? session.filter((slot) => continues(saved, slot)).map(part) : [];
  return [...kept, ...earlier, ...written, ...later];
}

/**
 * Whether the draft's session, as `saveDraftSlots` wrote it into `saved`,
 * lasts longer than a day with the parts beside it that it kept: a move could
 * not hold it inside a day, so such a save is refused.
 */
export function outlastsADay(saved: readonly SessionSlot[], draft: SessionDraft, title: string): boolean {
  // Every slot of the session carries its id: the few that do are looked at.
  const withId = saved.filter((slot) => slot.sessionId === draft.sessionId);
  const t = title.trim();
  const written = withId.find((slot) => slot.date === draft.date && slot.title === t && slot.column === draft.column);
  if (!written) return false;
  const key = sessionOf(written);
  const { start, end } = sessionSpan(withId.filter((slot) => sessionOf(slot) === key), draft.date);
  return end - start > MINUTES_PER_DAY;
}

function notesText(fields: DraftFields): string | undefined {
  const notes = fields.notes.trim();
  return notes === "" ? undefined : notes;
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
