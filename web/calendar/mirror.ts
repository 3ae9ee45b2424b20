// The database mirror of the calendar's sessions. A change during a pass does
// not start a second pass beside it: the newest slots wait, and one pass for
// them follows when the running one ends, so the rows of the last state are
// what the database holds once the passes settle.
import { StorageService } from "../storage/StorageService";
import { sessionInputs } from "./storedState";
import type { SessionSlot } from "./types";

export class SessionMirror {
  private running: Promise<void> | null = null;
  private waiting: readonly SessionSlot[] | null = null;

  constructor(private readonly storage: StorageService = StorageService.getInstance()) {}

  /** Mirrors the slots; never rejects. The promise settles when no pass is left. */
  save(slots: readonly SessionSlot[]): Promise<void> {
    if (this.running) {
      this.waiting = slots;
      return this.running;
    }
    this.running = this.drain(slots);
    return this.running;
  }

  /** Settles once every pass started so far has ended. */
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain(first: readonly SessionSlot[]): Promise<void> {
    let slots: readonly SessionSlot[] | null = first;
    try {
      while (slots) {
        await this.pass(slots);
        slots = this.waiting;
        this.waiting = null;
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
      if (inputs.length === 0) return;
      await this.storage.saveSessions(inputs);
      console.log(`💾 Saved ${inputs.length} sessions to database`);
    } catch (error) {
      console.error("❌ Database save error:", error);
    }
  }
}
