// The picks of the open draft: each picked file or folder is linked at once
// and copied into its backup while the panel stays usable, so a copy may end
// before or after "Save", "Cancel", "×", "Delete", a zone change or a week
// step. The rules here give the same outcome whichever comes first:
// - a pick of a draft that is discarded ("Cancel", "Delete", another draft
//   opened) is taken back, its row and its fresh copy;
// - "Save" keeps the items still copying in the session, untracked until
//   each copy ends, which then puts its tracked form where the session is;
// - a saved item whose session is deleted, or saved without it, loses its row
//   and keeps its copy, whether its copy ended before or after.
import type { OpenDialogOptions } from "../bridge/dialog";
import type { FileMetadata } from "../storage/types";
import { linkedItem, linksItem, linksRow, withItem, withTrackedItem } from "./editor";
import type { LinkedItem, SessionSlot, TrackingProgress } from "./types";

/** What the picks ask of storage. */
export interface PickStorage {
  isInitialized(): boolean;
  trackFile(sessionId: string, filePath: string): Promise<FileMetadata>;
  deleteFileMetadata(id: string): Promise<void>;
  removeUnusedBackup(backupName: string): Promise<void>;
}

export interface PickHost {
  storage: PickStorage;
  /** The system's chooser: null when cancelled, else one path or a list. */
  choose(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** A picked file's size in bytes. */
  sizeOf(path: string): Promise<number>;
}

/** The editor's cells that the picks change. */
export interface PickView {
  /** The calendar's slots as they are now. */
  slots(): readonly SessionSlot[];
  setSlots(update: (prev: SessionSlot[]) => SessionSlot[]): void;
  /** The open draft's linked items. */
  setDraftFiles(update: (prev: LinkedItem[]) => LinkedItem[]): void;
  setProgress(progress: TrackingProgress | null): void;
  /** Whether a chooser is open; the buttons wait for it. */
  setChoosing(choosing: boolean): void;
}

type RowOfItem = Pick<LinkedItem, "metadataId" | "backupName">;

/** What the picks of one opened draft wrote. */
interface Ledger {
  sessionId: string;
  fate: "open" | "saved" | "discarded";
  rows: RowOfItem[];
  /** The items of picks still running, each in its latest form. */
  running: LinkedItem[];
  /** Items removed with "×": their rows go when the draft is saved, so a cancelled draft still matches its rows. */
  removed: LinkedItem[];
}

/** Forgets the files' rows; each failure is logged and the others still go. */
export async function deleteRows(storage: PickStorage, items: readonly RowOfItem[]): Promise<RowOfItem[]> {
  const deleted: RowOfItem[] = [];
  for (const item of items) {
    if (!item.metadataId || !storage.isInitialized()) continue;
    try {
      await storage.deleteFileMetadata(item.metadataId);
      console.log("✅ Deleted file metadata from database");
      deleted.push(item);
    } catch (error) {
      console.warn("⚠️  Failed to delete file metadata from database:", error);
    }
  }
  return deleted;
}

export class DraftPicks {
  private ledger: Ledger | null = null;
  // Every copy still running, of any draft; the newest one is shown.
  private inFlight: TrackingProgress[] = [];
  private unusedCopies: string[] = [];
  private choosing = false;
  // Deletes waiting for the database, and the saved items whose copies ended meanwhile.
  private deletes = 0;
  private landed: LinkedItem[] = [];

  constructor(
    private readonly host: PickHost,
    private readonly view: PickView,
  ) {}

  /** A draft opens; the one open before is discarded with its unsaved picks. */
  open(sessionId: string): void {
    this.discard();
    this.ledger = { sessionId, fate: "open", rows: [], running: [], removed: [] };
  }

  /** The open draft's items still copying; "Save" keeps them. */
  running(): LinkedItem[] {
    return [...(this.ledger?.running ?? [])];
  }

  /** "×" on an item of the open draft. */
  removeItem(item: LinkedItem): void {
    if (this.ledger) this.ledger.removed = [...this.ledger.removed, item];
  }

  /** Whether "Save" now would take rows away: the open draft has items removed with "×". */
  removing(): boolean {
    return (this.ledger?.removed.length ?? 0) > 0;
  }

  /** The file rows a "Save" of `next` takes away: those of items removed with "×" that `next` does not link. */
  removedRows(next: readonly SessionSlot[]): string[] {
    return (this.ledger?.removed ?? []).flatMap((item) => (item.metadataId && !linksRow(next, item.metadataId) ? [item.metadataId] : []));
  }

  /**
   * "Save" wrote these slots and closes the draft. A removed item's row goes
   * unless `stored` (the slots the stored text holds, when Save stored them
   * at once) still links it; so does its copy when this draft's picks made
   * it, as "Cancel" would take it back.
   */
  saved(next: readonly SessionSlot[], stored: readonly SessionSlot[] = next): void {
    const picks = this.ledger;
    this.ledger = null;
    if (!picks) return;
    picks.fate = "saved";
    const linked = (id: string) => linksRow(next, id) || linksRow(stored, id);
    const gone = picks.removed.filter((item) => !item.metadataId || !linked(item.metadataId));
    const fresh = new Set(picks.rows.map((row) => row.metadataId));
    void deleteRows(this.host.storage, gone.filter((item) => !fresh.has(item.metadataId)));
    void this.undo(gone.filter((item) => fresh.has(item.metadataId)));
  }

  /** The draft closes unsaved ("Cancel", another draft): its picks are taken back, a running one when it ends. */
  discard(): void {
    const picks = this.ledger;
    this.ledger = null;
    if (!picks || picks.fate !== "open") return;
    picks.fate = "discarded";
    void this.undo(picks.rows.splice(0));
  }

  /**
   * "Delete" began: the draft's picks are taken back now. The end it returns
   * is called once the deletes answered, with the removal of the session's
   * slots: an item whose copy ended meanwhile, in slots that then go, loses
   * the row its copy wrote after the deletes had run.
   */
  deleting(): (without: (slots: readonly SessionSlot[]) => SessionSlot[]) => void {
    this.discard();
    this.deletes++;
    return (without) => {
      this.deletes--;
      const left = without(this.view.slots());
      const gone = this.landed.filter((item) => !linksItem(left, item.id));
      this.landed = this.deletes > 0 ? this.landed.filter((item) => !gone.includes(item)) : [];
      void deleteRows(this.host.storage, gone);
    };
  }

  addFiles(): Promise<void> {
    return this.pick("Error selecting files:", { multiple: true, directory: false }, async (picked) => {
      if (picked === null) return null;
      const paths = typeof picked === "string" ? [picked] : picked;
      // Every readable item is known before the first copy starts, so "Save" keeps the whole pick.
      const items: LinkedItem[] = [];
      for (const path of paths) {
        try {
          items.push(linkedItem(path, "file", await this.host.sizeOf(path), crypto.randomUUID(), null));
        } catch (error) {
          console.error("Error reading file metadata:", error);
        }
      }
      return items;
    });
  }

  addFolder(): Promise<void> {
    return this.pick("Error selecting folder:", { multiple: false, directory: true }, async (picked) =>
      typeof picked === "string" ? [linkedItem(picked, "folder", 0, crypto.randomUUID(), null)] : null,
    );
  }

  /** One chooser at a time, for the draft open when it was asked for. */
  private async pick(
    failure: string,
    options: OpenDialogOptions,
    itemsOf: (picked: string | string[] | null) => Promise<LinkedItem[] | null>,
  ): Promise<void> {
    const picks = this.ledger;
    if (!picks || this.choosing) return;
    try {
      let picked: string | string[] | null;
      this.choosing = true;
      this.view.setChoosing(true);
      try {
        picked = await this.host.choose(options);
      } finally {
        this.choosing = false;
        this.view.setChoosing(false);
      }
      const items = await itemsOf(picked);
      if (items) await this.link(picks, items);
    } catch (error) {
      console.error(failure, error);
    }
  }

  /** Tracks a pick's items one after another; in the open draft they appear together when the last one ends. */
  private async link(picks: Ledger, items: LinkedItem[]) {
    picks.running = [...picks.running, ...items];
    for (const item of items) if (this.wanted(picks, item)) this.ended(picks, await this.track(picks, item));
    const ids = new Set(items.map((item) => item.id));
    const done = picks.running.filter((item) => ids.has(item.id));
    picks.running = picks.running.filter((item) => !ids.has(item.id));
    if (picks.fate === "open" && this.ledger === picks) this.view.setDraftFiles((prev) => [...prev, ...done]);
  }

  // After "Save" an item is still wanted while some slot links it.
  private wanted(picks: Ledger, item: LinkedItem) {
    return picks.fate === "open" || (picks.fate === "saved" && linksItem(this.view.slots(), item.id));
  }

  /** Tracks one picked item, showing the progress while it runs; the item as it ends, untracked when storage is not ready or tracking failed. */
  private async track(picks: Ledger, item: LinkedItem): Promise<LinkedItem> {
    const { name, path, type: kind } = item;
    const { storage } = this.host;
    if (!storage.isInitialized()) {
      console.warn(`⚠️  Storage service not initialized - ${kind} will be linked but not tracked`);
      return item;
    }
    const fileName = kind === "file" ? `Backing up ${name}...` : `Copying ${name}...`;
    const progress: TrackingProgress = { isTracking: true, current: 0, total: 1, fileName };
    this.inFlight = [...this.inFlight, progress];
    this.view.setProgress(progress);
    try {
      const row = await storage.trackFile(picks.sessionId, path);
      console.log(`✅ Tracked ${kind}: ${name}`);
      if (row.backup_name) console.log(`   💾 Backup: ${row.backup_name}`);
      const written = { metadataId: row.id, backupName: row.backup_name ?? undefined };
      if (picks.fate === "discarded") void this.undo([written]);
      else picks.rows.push(written);
      return linkedItem(path, kind, item.size, item.id, row);
    } catch (error) {
      console.warn(`⚠️  Could not track ${kind} in database:`, error);
      return item;
    } finally {
      this.inFlight = this.inFlight.filter((p) => p !== progress);
      this.view.setProgress(this.inFlight.at(-1) ?? null);
      void this.removeUnusedCopies();
    }
  }

  /** An item whose tracking ended: kept with its pick, or put in the slots that were saved with it. */
  private ended(picks: Ledger, item: LinkedItem) {
    picks.running = withItem(picks.running, item);
    if (picks.fate !== "saved") return;
    if (!linksItem(this.view.slots(), item.id)) {
      // Its session was deleted, or saved without it, while it copied: it goes as a saved item goes then.
      void deleteRows(this.host.storage, [item]);
      return;
    }
    if (this.deletes > 0) this.landed.push(item);
    this.view.setSlots((prev) => withTrackedItem(prev, item));
    this.view.setDraftFiles((prev) => withItem(prev, item));
    if (this.ledger) this.ledger.removed = withItem(this.ledger.removed, item);
  }

  private async undo(rows: RowOfItem[]) {
    for (const row of await deleteRows(this.host.storage, rows)) if (row.backupName) this.unusedCopies.push(row.backupName);
    await this.removeUnusedCopies();
  }

  // A copy being made has no row yet that names its folder, so folders are
  // only checked and removed while no copy runs.
  private async removeUnusedCopies() {
    if (this.inFlight.length > 0) return;
    for (const name of new Set(this.unusedCopies.splice(0))) {
      await this.host.storage.removeUnusedBackup(name).catch(() => {});
    }
  }
}
