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
  linkedItem,
  linksItem,
  linksRow,
  saveDraftSlots,
  withItem,
  withoutDraftSession,
  withTrackedItem,
} from "./editor";
import { withLabelColor } from "./labels";
import { isMirrored, sessionDbId } from "./sessionId";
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
}

const storage = () => StorageService.getInstance();

type RowOfItem = Pick<LinkedItem, "metadataId" | "backupName">;

/**
 * What the picks of one opened draft wrote. Discarding the draft takes it
 * back; a pick still copying then is taken back when it ends. "Save" keeps
 * the items still being tracked in the session, untracked until each ends.
 */
interface PickLedger {
  sessionId: string;
  fate: "open" | "saved" | "discarded";
  rows: RowOfItem[];
  /** The items of picks still running, each in its latest form. */
  running: LinkedItem[];
}

/** Forgets the files' rows; each failure is logged and the others still go. */
async function deleteRows(items: RowOfItem[]): Promise<RowOfItem[]> {
  const deleted: RowOfItem[] = [];
  for (const item of items) {
    if (!item.metadataId || !storage().isInitialized()) continue;
    try {
      await storage().deleteFileMetadata(item.metadataId);
      console.log("✅ Deleted file metadata from database");
      deleted.push(item);
    } catch (error) {
      console.warn("⚠️  Failed to delete file metadata from database:", error);
    }
  }
  return deleted;
}

export function useSessionEditor(deps: EditorDeps) {
  const [draft, setDraft] = useState<SessionDraft | null>(null);
  const [draftTitle, setDraftTitle] = useState("");
  const [draftNotes, setDraftNotes] = useState("");
  const [newLabelText, setNewLabelText] = useState("");
  const [draftLabels, setDraftLabels] = useState<string[]>([]);
  const [draftFiles, setDraftFiles] = useState<LinkedItem[]>([]);
  const [trackingProgress, setTrackingProgress] = useState<TrackingProgress | null>(null);
  // Items removed in this draft: their rows go when the draft is saved, so a
  // cancelled draft still matches its rows.
  const removed = useRef<LinkedItem[]>([]);
  const ledger = useRef<PickLedger | null>(null);
  // Every copy still running, of any draft; the newest one is shown.
  const inFlight = useRef<TrackingProgress[]>([]);
  const unusedCopies = useRef<string[]>([]);
  const live = useRef(deps);
  live.current = deps;

  // The open draft follows its session when a move or a zone change shifts it.
  const seen = useRef(deps.slots);
  useEffect(() => {
    const before = seen.current;
    seen.current = deps.slots;
    const relocate = before !== deps.slots ? deps.relocationOf(deps.slots) : null;
    if (relocate) setDraft((d) => (d ? followedDraft(d, before, deps.slots, relocate) : d));
  }, [deps.slots]);

  // A copy being made has no row yet that names its folder, so folders are
  // only checked and removed while no copy runs.
  const removeUnusedCopies = async () => {
    if (inFlight.current.length > 0) return;
    for (const name of new Set(unusedCopies.current.splice(0))) {
      await storage().removeUnusedBackup(name).catch(() => {});
    }
  };

  const undoPicks = async (rows: RowOfItem[]) => {
    for (const row of await deleteRows(rows)) if (row.backupName) unusedCopies.current.push(row.backupName);
    await removeUnusedCopies();
  };

  const discard = (picks: PickLedger | null) => {
    if (!picks || picks.fate !== "open") return;
    picks.fate = "discarded";
    void undoPicks(picks.rows.splice(0));
  };

  // Opening a draft replaces the open one with its unsaved changes, picks included.
  const begin = (sessionId: string) => {
    discard(ledger.current);
    ledger.current = { sessionId, fate: "open", rows: [], running: [] };
    removed.current = [];
  };

  const clear = () => {
    setDraft(null);
    setDraftTitle("");
    setDraftLabels([]);
    setDraftFiles([]);
    setDraftNotes("");
    removed.current = [];
    ledger.current = null;
  };

  const openNew = (next: SessionDraft) => {
    begin(next.sessionId);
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
    begin(next.sessionId);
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
    const picks = ledger.current;
    const next = saveDraftSlots(deps.slots, draft, {
      title: draftTitle,
      labels: draftLabels,
      files: [...draftFiles, ...(picks?.running ?? [])],
      notes: draftNotes,
    });
    deps.setSlots(next);
    // A removed item's row goes; so does its copy when this draft made it, as "Cancel" would take it back.
    const gone = removed.current.filter((item) => !item.metadataId || !linksRow(next, item.metadataId));
    const fresh = new Set(picks?.rows.map((row) => row.metadataId));
    void deleteRows(gone.filter((item) => !fresh.has(item.metadataId)));
    void undoPicks(gone.filter((item) => fresh.has(item.metadataId)));
    if (picks) picks.fate = "saved";
    clear();
  };

  const deleteDraft = async () => {
    if (!draft || draftTitle.trim() === "") return;
    const title = draftTitle;
    const opened = draft;
    const reached = draftSessionMatcher(deps.slots, opened, title);
    const run = deps.slots.filter(reached);
    const rest = deps.slots.filter((slot) => !reached(slot));
    discard(ledger.current);
    ledger.current = null;
    if (storage().isInitialized()) {
      try {
        const owner = run[0]?.sessionId ?? opened.sessionId;
        if (rest.some((slot) => slot.sessionId === owner)) {
          // Another run keeps the id (the other part of a session split at
          // midnight, or an older copy): only what no other slot links goes.
          const items = run.flatMap((slot) => slot.files ?? []);
          await deleteRows(items.filter((item) => !item.metadataId || !linksRow(rest, item.metadataId)));
        } else {
          await storage().deleteSessionFiles(owner);
          console.log("✅ Deleted all files for session from database");
        }
        // Row ids leave out the column: a same-titled session beside this one keeps its row.
        const ids = new Set(run.map(sessionDbId));
        for (const slot of rest) if (isMirrored(slot)) ids.delete(sessionDbId(slot));
        for (const id of ids) await storage().deleteSession(id);
        console.log(`✅ Deleted session ${opened.sessionId} from database`);
      } catch (error) {
        console.warn("⚠️  Failed to delete session from database:", error);
      }
    }
    deps.setSlots((prev) => withoutDraftSession(prev, opened, title));
    clear();
  };

  const cancelDraft = () => {
    discard(ledger.current);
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

  /** Tracks one picked item, showing the progress while it runs; the item as it ends, untracked when storage is not ready or tracking failed. */
  const track = async (picks: PickLedger, item: LinkedItem): Promise<LinkedItem> => {
    const { name, path, type: kind } = item;
    if (!storage().isInitialized()) {
      console.warn(`⚠️  Storage service not initialized - ${kind} will be linked but not tracked`);
      return item;
    }
    const fileName = kind === "file" ? `Backing up ${name}...` : `Copying ${name}...`;
    const progress: TrackingProgress = { isTracking: true, current: 0, total: 1, fileName };
    inFlight.current = [...inFlight.current, progress];
    setTrackingProgress(progress);
    try {
      const row = await storage().trackFile(picks.sessionId, path);
      console.log(`✅ Tracked ${kind}: ${name}`);
      if (row.backup_name) console.log(`   💾 Backup: ${row.backup_name}`);
      const written = { metadataId: row.id, backupName: row.backup_name ?? undefined };
      if (picks.fate === "discarded") void undoPicks([written]);
      else picks.rows.push(written);
      return linkedItem(path, kind, item.size, item.id, row);
    } catch (error) {
      console.warn(`⚠️  Could not track ${kind} in database:`, error);
      return item;
    } finally {
      inFlight.current = inFlight.current.filter((p) => p !== progress);
      setTrackingProgress(inFlight.current.at(-1) ?? null);
      void removeUnusedCopies();
    }
  };

  // After "Save" an item is still wanted while some slot links it.
  const wanted = (picks: PickLedger, item: LinkedItem) =>
    picks.fate === "open" || (picks.fate === "saved" && linksItem(live.current.slots, item.id));

  /** An item whose tracking ended: kept with its pick, or put in the slots that were saved with it. */
  const ended = (picks: PickLedger, item: LinkedItem) => {
    picks.running = withItem(picks.running, item);
    if (picks.fate !== "saved") return;
    if (!wanted(picks, item)) {
      // Its session was deleted, or saved without it, while it was tracked.
      void undoPicks([item]);
      return;
    }
    live.current.setSlots((prev) => withTrackedItem(prev, item));
    setDraftFiles((prev) => withItem(prev, item));
    removed.current = withItem(removed.current, item);
  };

  /** Tracks a pick's items one after another; in the open draft they appear together when the last one ends. */
  const link = async (picks: PickLedger, items: LinkedItem[]) => {
    picks.running = [...picks.running, ...items];
    for (const item of items) if (wanted(picks, item)) ended(picks, await track(picks, item));
    const ids = new Set(items.map((item) => item.id));
    const done = picks.running.filter((item) => ids.has(item.id));
    picks.running = picks.running.filter((item) => !ids.has(item.id));
    if (picks.fate === "open" && ledger.current === picks) setDraftFiles((prev) => [...prev, ...done]);
  };

  const addFiles = async () => {
    const picks = ledger.current;
    if (!draft || !picks) return;
    try {
      const picked = await open({ multiple: true, directory: false });
      if (picked === null) return;
      const paths = typeof picked === "string" ? [picked] : picked;
      // Every readable item is known before the first copy starts, so "Save" keeps the whole pick.
      const items: LinkedItem[] = [];
      for (const path of paths) {
        try {
          items.push(linkedItem(path, "file", (await stat(path)).size, crypto.randomUUID(), null));
        } catch (error) {
          console.error("Error reading file metadata:", error);
        }
      }
      await link(picks, items);
    } catch (error) {
      console.error("Error selecting files:", error);
    }
  };

  const addFolder = async () => {
    const picks = ledger.current;
    if (!draft || !picks) return;
    try {
      const picked = await open({ multiple: false, directory: true });
      if (typeof picked !== "string") return;
      await link(picks, [linkedItem(picked, "folder", 0, crypto.randomUUID(), null)]);
    } catch (error) {
      console.error("Error selecting folder:", error);
    }
  };

  const removeLinkedItem = (id: string) => {
    const item = draftFiles.find((f) => f.id === id);
    setDraftFiles((prev) => prev.filter((f) => f.id !== id));
    if (item) removed.current = [...removed.current, item];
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
