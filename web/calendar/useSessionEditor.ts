// The session editor's cells and actions: saving, deleting and cancelling a
// draft, labels, and linking files and folders with their backup copies.
import { useRef, useState } from "react";
import { osValues } from "../bridge/core";
import { open } from "../bridge/dialog";
import { stat } from "../bridge/fs";
import { openPath } from "../bridge/opener";
import { itemName } from "../storage/paths";
import { StorageService } from "../storage/StorageService";
import type { FileMetadata } from "../storage/types";
import {
  addedLabel,
  draftSessionSlots,
  endsAfterStart,
  linkedItem,
  saveDraftSlots,
  withoutDraftSession,
} from "./editor";
import { withLabelColor } from "./labels";
import { sessionDbId } from "./sessionId";
import type { LabelColor, LinkedItem, SessionDraft, SessionSlot, TrackingProgress } from "./types";

export interface EditorDeps {
  slots: SessionSlot[];
  setSlots: (update: SessionSlot[] | ((prev: SessionSlot[]) => SessionSlot[])) => void;
  allLabels: string[];
  setAllLabels: (labels: string[]) => void;
  labelColors: LabelColor[];
  setLabelColors: (colors: LabelColor[]) => void;
  /** The date text of a day of the week on display, at the moment of asking. */
  dateOf: (day: number) => string;
}

const storage = () => StorageService.getInstance();

/** Forgets the files' rows; each failure is logged and the others still go. */
async function deleteRows(items: LinkedItem[]) {
  for (const item of items) {
    if (!item.metadataId || !storage().isInitialized()) continue;
    try {
      await storage().deleteFileMetadata(item.metadataId);
      console.log("✅ Deleted file metadata from database");
    } catch (error) {
      console.warn("⚠️  Failed to delete file metadata from database:", error);
    }
  }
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
  // The open draft's session, for picks that finish after it changed.
  const openSession = useRef<string | null>(null);
  openSession.current = draft?.sessionId ?? null;

  const clear = () => {
    setDraft(null);
    setDraftTitle("");
    setDraftLabels([]);
    setDraftFiles([]);
    setDraftNotes("");
    removed.current = [];
    openSession.current = null;
  };

  const openNew = (next: SessionDraft) => {
    setDraft(next);
    setDraftTitle("");
    setDraftLabels([]);
    setDraftFiles([]);
    setDraftNotes("");
    setNewLabelText("");
    removed.current = [];
    openSession.current = next.sessionId;
  };

  const openSlot = (slot: SessionSlot, next: SessionDraft) => {
    setDraft(next);
    setDraftTitle(slot.title ?? "");
    setDraftLabels(slot.labels ?? []);
    setDraftFiles(slot.files ?? []);
    setDraftNotes(slot.notes ?? "");
    removed.current = [];
    openSession.current = next.sessionId;
  };

  const saveDraft = () => {
    if (!draft || draftTitle.trim() === "") return;
    if (!endsAfterStart(draft)) {
      alert("End time must be after start time");
      return;
    }
    const date = deps.dateOf(draft.day);
    deps.setSlots(
      saveDraftSlots(deps.slots, draft, date, {
        title: draftTitle,
        labels: draftLabels,
        files: draftFiles,
        notes: draftNotes,
      }),
    );
    void deleteRows(removed.current);
    clear();
  };

  const deleteDraft = async () => {
    if (!draft || draftTitle.trim() === "") return;
    const date = deps.dateOf(draft.day);
    const title = draftTitle;
    const opened = draft;
    if (storage().isInitialized()) {
      try {
        await storage().deleteSessionFiles(opened.sessionId);
        console.log("✅ Deleted all files for session from database");
        const ids = new Set(draftSessionSlots(deps.slots, opened, date, title).map(sessionDbId));
        for (const id of ids) await storage().deleteSession(id);
        console.log(`✅ Deleted session ${opened.sessionId} from database`);
      } catch (error) {
        console.warn("⚠️  Failed to delete session from database:", error);
      }
    }
    deps.setSlots((prev) => withoutDraftSession(prev, opened, date, title));
    clear();
  };

  const cancelDraft = () => {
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

  /** Adds a pick's items to the draft they were tracked for, if it is still open. */
  const appendItems = (sessionId: string, items: LinkedItem[]) => {
    if (items.length === 0 || openSession.current !== sessionId) return;
    setDraftFiles((prev) => [...prev, ...items]);
  };

  /** Tracks one picked item, showing the progress only while it runs; null when storage is not ready or tracking failed. */
  const track = async (sessionId: string, path: string, kind: LinkedItem["type"]): Promise<FileMetadata | null> => {
    const name = itemName(path, osValues().platform);
    if (!storage().isInitialized()) {
      console.warn(`⚠️  Storage service not initialized - ${kind} will be linked but not tracked`);
      return null;
    }
    const fileName = kind === "file" ? `Backing up ${name}...` : `Copying ${name}...`;
    setTrackingProgress({ isTracking: true, current: 0, total: 1, fileName });
    try {
      const row = await storage().trackFile(sessionId, path);
      console.log(`✅ Tracked ${kind}: ${name}`);
      if (row.backup_name) console.log(`   💾 Backup: ${row.backup_name}`);
      return row;
    } catch (error) {
      console.warn(`⚠️  Could not track ${kind} in database:`, error);
      return null;
    } finally {
      setTrackingProgress(null);
    }
  };

  const addFiles = async () => {
    if (!draft) return;
    const sessionId = draft.sessionId;
    try {
      const picked = await open({ multiple: true, directory: false });
      if (picked === null) return;
      const paths = typeof picked === "string" ? [picked] : picked;
      const items: LinkedItem[] = [];
      for (const path of paths) {
        let size: number;
        try {
          size = (await stat(path)).size;
        } catch (error) {
          console.error("Error reading file metadata:", error);
          continue;
        }
        const tracked = await track(sessionId, path, "file");
        items.push(linkedItem(path, "file", size, crypto.randomUUID(), tracked));
      }
      appendItems(sessionId, items);
    } catch (error) {
      console.error("Error selecting files:", error);
    }
  };

  const addFolder = async () => {
    if (!draft) return;
    const sessionId = draft.sessionId;
    try {
      const picked = await open({ multiple: false, directory: true });
      if (typeof picked !== "string") return;
      const tracked = await track(sessionId, picked, "folder");
      appendItems(sessionId, [linkedItem(picked, "folder", 0, crypto.randomUUID(), tracked)]);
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
