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
      if (inputs.length === 0) return;
      await this.storage.saveSessions(inputs);
      console.log(`💾 Saved ${inputs.length} sessions to database`);
    } catch (error) {
      console.error("❌ Database save error:", error);
    }
  }
}
