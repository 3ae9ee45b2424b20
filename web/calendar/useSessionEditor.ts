// The session editor's cells and actions: saving, deleting and cancelling a
// draft, labels, and linking files and folders with their backup copies.
import { useEffect, useRef, useState } from "react";
import { open } from "../bridge/dialog";
import { stat } from "../bridge/fs";
import { openPath } from "../bridge/opener";
import { StorageService } from "../storage/StorageService";
import {
  addedLabel,
  clampedTimes,
  draftSessionMatcher,
  endsAfterStart,
  followedDraft,
  isOpenedBy,
  linksRow,
  outlastsADay,
  saveDraftSlots,
  withoutDraftSession,
} from "./editor";
import { withLabelColor } from "./labels";
import { deleteRows, DraftPicks, type PickHost } from "./picks";
import { linkedFileRows } from "./removals";
import { isMirrored, sessionDbId } from "./sessionId";
import { sessionMirror } from "./useCalendarState";
import type { LabelColor, LinkedItem, Relocation, SessionDraft, SessionSlot, TrackingProgress } from "./types";

export interface EditorDeps {
  slots: SessionSlot[];
  setSlots: (update: SessionSlot[] | ((prev: SessionSlot[]) => SessionSlot[])) => void;
  allLabels: string[];
  setAllLabels: (labels: string[]) => void;
  labelColors: LabelColor[];
  setLabelColors: (colors: LabelColor[]) => void;
  /** Where the change that gave these slots moved each session; null when it moved none. */
  relocationOf: (slots: SessionSlot[]) => Relocation | null;
  /** Changes the slots and stores them in this task, the file rows `files` noted as pending; the slots the stored text holds afterwards. */
  storeSlotsNow: (update: (prev: readonly SessionSlot[]) => SessionSlot[], files?: readonly string[]) => readonly SessionSlot[];
}

const storage = () => StorageService.getInstance();

const pickHost: PickHost = {
  get storage() {
    return storage();
  },
  choose: open,
  sizeOf: async (path) => (await stat(path)).size,
};

export function useSessionEditor(deps: EditorDeps) {
  const [draft, setDraft] = useState<SessionDraft | null>(null);
  const [draftTitle, setDraftTitle] = useState("");
  const [draftNotes, setDraftNotes] = useState("");
  const [newLabelText, setNewLabelText] = useState("");
  const [draftLabels, setDraftLabels] = useState<string[]>([]);
  const [draftFiles, setDraftFiles] = useState<LinkedItem[]>([]);
  const [trackingProgress, setTrackingProgress] = useState<TrackingProgress | null>(null);
  const [choosing, setChoosing] = useState(false);
  const live = useRef(deps);
  live.current = deps;
  const [picks] = useState(
    () =>
      new DraftPicks(pickHost, {
        slots: () => live.current.slots,
        setSlots: (update) => live.current.setSlots(update),
        setDraftFiles,
        setProgress: setTrackingProgress,
        setChoosing,
      }),
  );

  // Which draft is open: each opening has a token of its own, so an action
  // that ends later closes only the draft it was started from.
  const opening = useRef({});
  // The open draft follows its session when a move or a zone change shifts it.
  const seen = useRef(deps.slots);
  useEffect(() => {
    const before = seen.current;
    seen.current = deps.slots;
    const relocate = before !== deps.slots ? deps.relocationOf(deps.slots) : null;
    if (!relocate) return;
    setDraft((d) => (d ? followedDraft(d, before, deps.slots, relocate) : d));
  }, [deps.slots]);

  const clear = () => {
    opening.current = {};
    setDraft(null);
    setDraftTitle("");
    setDraftLabels([]);
    setDraftFiles([]);
    setDraftNotes("");
  };

  // Opening a draft replaces the open one with its unsaved changes, picks included.
  const openNew = (next: SessionDraft) => {
    opening.current = {};
    picks.open(next.sessionId);
    setDraft(next);
    setDraftTitle("");
    setDraftLabels([]);
    setDraftFiles([]);
    setDraftNotes("");
    setNewLabelText("");
  };

  const openSlot = (slot: SessionSlot, next: SessionDraft) => {
    // A click on the session being edited keeps its draft as it is, picks and all.
    if (isOpenedBy(draft, slot)) return;
    opening.current = {};
    picks.open(next.sessionId);
    setDraft(next);
    setDraftTitle(slot.title ?? "");
    setDraftLabels(slot.labels ?? []);
    setDraftFiles(slot.files ?? []);
    setDraftNotes(slot.notes ?? "");
  };

  const saveDraft = () => {
    if (!draft || draftTitle.trim() === "") return;
    if (!endsAfterStart(clampedTimes(draft))) {
      alert("End time must be after start time");
      return;
    }
    const next = saveDraftSlots(deps.slots, draft, {
      title: draftTitle,
      labels: draftLabels,
      files: [...draftFiles, ...picks.running()],
      notes: draftNotes,
    });
    if (outlastsADay(next, draft, draftTitle)) {
      alert("A session can last at most 24 hours, with its part on the day before or after");
      return;
    }
    // A Save that takes rows away stores its slots first, in this task: no
    // stop finds a stored item whose row is gone.
    if (picks.removing()) picks.saved(next, deps.storeSlotsNow(() => next, picks.removedRows(next)));
    else {
      deps.setSlots(next);
      picks.saved(next);
    }
    clear();
  };

  const deleteDraft = async () => {
    if (!draft || draftTitle.trim() === "") return;
    const opened = draft;
    const reached = draftSessionMatcher(opened);
    const run = deps.slots.filter(reached);
    const rest = deps.slots.filter((slot) => !reached(slot));
    const ended = picks.deleting();
    // The session leaves the stored text first, in this task, with its rows
    // noted as pending; they go only once that text no longer names it. A
    // stop at any later point leaves no stored session whose rows are gone,
    // and the next start removes what is left.
    const without = (slots: readonly SessionSlot[]) => withoutDraftSession(slots, opened);
    const kept = deps.storeSlotsNow(without, linkedFileRows(run));
    clear();
    if (storage().isInitialized() && !kept.some(reached)) {
      // What stays stored, and what stays on screen, keeps its rows.
      const others = [...kept, ...rest];
      try {
        const owner = run[0]?.sessionId ?? opened.sessionId;
        if (others.some((slot) => slot.sessionId === owner)) {
          // Another run keeps the id (the other part of a session split at
          // midnight, or an older copy): only what no other slot links goes.
          const items = run.flatMap((slot) => slot.files ?? []);
          await deleteRows(storage(), items.filter((item) => !item.metadataId || !linksRow(others, item.metadataId)));
        } else {
          await storage().deleteSessionFiles(owner);
          console.log("✅ Deleted all files for session from database");
        }
        // Row ids leave out the column: a same-titled session beside this one keeps its row.
        const ids = new Set(run.map(sessionDbId));
        for (const slot of others) if (isMirrored(slot)) ids.delete(sessionDbId(slot));
        for (const id of ids) {
          await storage().deleteSession(id);
          sessionMirror().forget([id]);
        }
        console.log(`✅ Deleted session ${opened.sessionId} from database`);
      } catch (error) {
        console.warn("⚠️  Failed to delete session from database:", error);
      }
    }
    ended(without);
  };

  const cancelDraft = () => {
    picks.discard();
    clear();
    setNewLabelText("");
  };

  const toggleLabel = (name: string) => {
    setDraftLabels((prev) => (prev.includes(name) ? prev.filter((l) => l !== name) : [...prev, name]));
  };

  const addLabel = () => {
    const next = addedLabel({ draftLabels, allLabels: deps.allLabels, labelColors: deps.labelColors }, newLabelText);
    if (!next) return;
    setDraftLabels(next.draftLabels);
    if (next.allLabels !== deps.allLabels) deps.setAllLabels(next.allLabels);
    if (next.labelColors !== deps.labelColors) deps.setLabelColors(next.labelColors);
    setNewLabelText("");
  };

  const setLabelColor = (name: string, color: string) => {
    deps.setLabelColors(withLabelColor(deps.labelColors, name, color));
  };

  const addFiles = () => picks.addFiles();
  const addFolder = () => picks.addFolder();

  const removeLinkedItem = (id: string) => {
    const item = draftFiles.find((f) => f.id === id);
    setDraftFiles((prev) => prev.filter((f) => f.id !== id));
    if (item) picks.removeItem(item);
  };

  const openLinkedItem = (path: string) => {
    openPath(path).catch((error) => console.error("Error opening file/folder:", error));
  };

  const openBackup = async (backupName: string) => {
    try {
      console.log(`📸 Opening backup: ${backupName}`);
      const path = `${storage().getStoragePath()}/backups/${backupName}`;
      await openPath(path);
      console.log(`✅ Opened backup at: ${path}`);
    } catch (error) {
      console.error("❌ Failed to open backup:", error);
    }
  };

  return {
    draft,
    setDraft,
    draftTitle,
    setDraftTitle,
    draftNotes,
    setDraftNotes,
    newLabelText,
    setNewLabelText,
    draftLabels,
    draftFiles,
    trackingProgress,
    choosing,
    openNew,
    openSlot,
    saveDraft,
    deleteDraft,
    cancelDraft,
    toggleLabel,
    addLabel,
    setLabelColor,
    addFiles,
    addFolder,
    removeLinkedItem,
    openLinkedItem,
    openBackup,
  };
}

export type SessionEditorState = ReturnType<typeof useSessionEditor>;
