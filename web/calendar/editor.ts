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

// Titled, as a zone change leaves untitled slots where they are.
const SHIFTED_FIELDS: DraftFields = { title: "draft", labels: [], files: [], notes: "" };

/**
 * The draft moved by a zone change: its whole session as a save would write
 * it (the times typed, and the parts beside that go on from them) is moved
 * as the change moves a session, and the draft shows the part that holds its
 * start, with the others beside it. Times that end before they start move
 * by their start.
 */
function shiftedDraft(draft: SessionDraft, before: readonly SessionSlot[], shift: NonNullable<Relocation["shift"]>): SessionDraft {
  const session = draftSession(draftSessionSlots(before, draft), draft, SHIFTED_FIELDS);
  const parts = shift(session.length > 0 ? session : [draftSlot(draft, draft.startHour, SHIFTED_FIELDS)]);
  const first = firstPart(parts);
  if (!first || first.startHour == null || first.endHour == null) return draft;
  return {
    ...draft,
    date: first.date,
    day: first.day,
    startHour: first.startHour,
    startMinute: first.startMinute ?? 0,
    endHour: first.endHour,
    endMinute: first.endMinute ?? 0,
    beside: parts.filter((part) => part !== first),
  };
}

/**
 * The open draft after a change that moved sessions (a drag, or a zone
 * change). A draft opened from a session follows it, all its parts, to
 * where the change put it, so that a save replaces the session where it now
 * is; it shows the part that holds the session's start. Times typed into
 * the draft are kept through a zone change, with the parts they did not
 * replace, moved by the same shift, and so are a new draft's. When the
 * change left the session where it was, or its session is gone, the draft
 * stays as it is. Its text fields stay the draft's.
 */
export function followedDraft(
  draft: SessionDraft,
  before: readonly SessionSlot[],
  after: readonly SessionSlot[],
  relocate: Relocation,
): SessionDraft {
  if (!draft.opened) return relocate.shift ? shiftedDraft(draft, before, relocate.shift) : draft;
  const own = slotsOfSession(before, draft.opened);
  const moved = own.length > 0 ? relocate(own[0]) : null;
  if (!moved) return draft;
  const key = sessionOf(moved);
  const now = slotsOfSession(after, key);
  const first = firstPart(now);
  if (!first || (now.length === own.length && now.every((slot, i) => slot === own[i]))) return draft;
  const shown = own.find((slot) => slot.date === draft.date);
  const typed = !!draft.beside || !shown || !sameTimes(draftOfSlot(shown, () => draft.sessionId), draft);
  if (relocate.shift && typed) return { ...shiftedDraft(draft, before, relocate.shift), column: first.column ?? 0, opened: key };
  return { ...draftOfSlot(first, () => draft.sessionId), opened: key };
}

export interface DraftFields {
  title: string;
  labels: string[];
  files: LinkedItem[];
  notes: string;
}

/** The slot of the draft's own part for one hour, with the saved fields and its times kept inside the day. */
function draftSlot(draft: SessionDraft, hour: number, fields: DraftFields): SessionSlot {
  const times = clampedTimes(draft);
  return orderedSlot({
    date: draft.date,
    day: draft.day,
    hour,
    ...savedFields(fields),
    startHour: times.startHour,
    startMinute: times.startMinute,
    endHour: times.endHour,
    endMinute: times.endMinute,
    column: draft.column,
    sessionId: draft.sessionId,
  });
}

const savedFields = (fields: DraftFields) => ({
  title: fields.title.trim(),
  labels: fields.labels.length > 0 ? [...fields.labels] : undefined,
  files: fields.files.length > 0 ? [...fields.files] : undefined,
  notes: notesText(fields),
});

/**
 * The draft's session as a save writes it: one slot per covered hour of the
 * draft's own part, and the parts on the dates beside, where a zone change
 * split the session at midnight. Those take the saved fields and keep their
 * own times while the saved times still reach that midnight, so the session
 * keeps its length; a part the new times no longer reach is no longer part
 * of it and goes. The parts beside are the draft's own when it carries them
 * (typed times moved by a zone change), else those of the stored session.
 */
function draftSession(stored: readonly SessionSlot[], draft: SessionDraft, fields: DraftFields): SessionSlot[] {
  const times = clampedTimes(draft);
  const written = coveredHours(times.startHour, times.endHour, times.endMinute).map((hour) => draftSlot(draft, hour, fields));
  const saved = written[0];
  if (!saved) return [];
  const span = { start: toMinutes(times.startHour, times.startMinute), end: toMinutes(times.endHour, times.endMinute) };
  const common = savedFields(fields);
  const part = (slot: SessionSlot) => orderedSlot({ ...slot, ...common, column: draft.column, sessionId: draft.sessionId });
  const beside = draft.beside ?? stored;
  const earlier = span.start === 0 ? beside.filter((slot) => continues(slot, saved)).map(part) : [];
  const later = span.end === MINUTES_PER_DAY ? beside.filter((slot) => continues(saved, slot)).map(part) : [];
  return [...earlier, ...written, ...later];
}

/**
 * The slots after saving a draft on its date: the session the draft reaches
 * is replaced by the draft's session (`draftSession`), every other slot kept.
 */
export function saveDraftSlots(slots: readonly SessionSlot[], draft: SessionDraft, fields: DraftFields): SessionSlot[] {
  const reached = draftSessionMatcher(draft);
  const kept: SessionSlot[] = [];
  const session: SessionSlot[] = [];
  for (const slot of slots) (reached(slot) ? session : kept).push(slot);
  return [...kept, ...draftSession(session, draft, fields)];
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
