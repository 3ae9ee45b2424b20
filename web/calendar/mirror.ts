// The database mirror of the calendar's sessions. A change during a pass does
// not start a second pass beside it: the newest slots wait, and one pass for
// them follows when the running one ends, so the rows of the last state are
// what the database holds once the passes settle.
//
// A row's id comes from the session's date, times and title, so a move, an
// edit or a zone shift gives the session a new row. The old one is removed
// only when this run wrote it, the first pass after the load included: rows
// no slot gave at start are never touched, so a start with an emptied
// key-value store leaves the table as it is.
import { StorageService } from "../storage/StorageService";
import { sessionInputs } from "./storedState";
import type { SessionSlot } from "./types";
import { DATABASE_BEHIND_TEXT, UnsavedNotice } from "./unsavedNotice";

export class SessionMirror {
  private running: Promise<void> | null = null;
  private waiting: readonly SessionSlot[] | null = null;
  // Ids of rows this run has written and not yet removed.
  private written = new Set<string>();

  private readonly unsaved: UnsavedNotice;

  constructor(
    private readonly storage: StorageService = StorageService.getInstance(),
    tell?: (text: string) => void,
  ) {
    this.unsaved = new UnsavedNotice(DATABASE_BEHIND_TEXT, tell);
  }

  /**
   * Mirrors the slots; never rejects. The promise settles when no pass is
   * left. A pass starts in the task after the change that asked for it;
   * changes until then share that pass.
   */
  save(slots: readonly SessionSlot[]): Promise<void> {
    this.waiting = slots;
    this.running ??= this.drain();
    return this.running;
  }

  /** Settles once every pass started so far has ended. */
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain(): Promise<void> {
    try {
      // In a task of its own, so the changes of one event share the pass.
      await new Promise((resolve) => setTimeout(resolve, 0));
      while (this.waiting) {
        const slots = this.waiting;
        this.waiting = null;
        await this.pass(slots);
      }
    } finally {
      this.running = null;
    }
  }

  private async pass(slots: readonly SessionSlot[]): Promise<void> {
    if (!this.storage.isInitialized()) {
      console.warn("⚠️  Storage service not initialized, skipping database save");
      return;
    }
    try {
      const inputs = sessionInputs(slots);
      // Two sessions can share an id (same date, times and title in both
      // columns): a row goes only when no slot gives its id any more.
      const current = new Set(inputs.map((input) => input.id));
      const stale = [...this.written].filter((id) => !current.has(id));
      if (inputs.length === 0 && stale.length === 0) return;
      // Noted before the write: a pass that fails part-way may have written some.
      for (const id of current) this.written.add(id);
      if (inputs.length > 0) {
        await this.storage.saveSessions(inputs);
        console.log(`💾 Saved ${inputs.length} sessions to database`);
      }
      if (stale.length > 0) {
        await this.storage.deleteSessions(stale);
        // Only now: a failed delete is tried again by the next pass.
        for (const id of stale) this.written.delete(id);
      }
      this.unsaved.saved();
    } catch (error) {
      console.error("❌ Database save error:", error);
      this.unsaved.failed();
    }
  }
}
