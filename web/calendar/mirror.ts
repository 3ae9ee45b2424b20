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
//
// A change costs what it changes: the mirror remembers what each row it
// wrote holds and sends only the rows that differ, and deletes only the rows
// no slot gives any more. The first pass does not know the table yet; it
// reads the rows whose ids the slots give (one SELECT per 500 ids) and
// writes only those that are missing or differ.
import { machineZone } from "../storage/SessionRepository";
import { StorageService } from "../storage/StorageService";
import type { SessionInput } from "../storage/types";
import { sessionInputs } from "./storedState";
import type { SessionSlot } from "./types";
import { DATABASE_BEHIND_TEXT, UnsavedNotice } from "./unsavedNotice";

export class SessionMirror {
  private running: Promise<void> | null = null;
  private waiting: readonly SessionSlot[] | null = null;
  // Rows this run has written (or found as it would write them) and not yet
  // removed, by id, with what each holds: UNKNOWN after a write that failed.
  private rows = new Map<string, string>();
  private knowsTable = false;
  private zone: string | undefined;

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

  /**
   * Rows removed beside the mirror (the editor's "Delete"): they are no longer
   * what it wrote, so a session saved again with the same id is written anew.
   */
  forget(ids: Iterable<string>): void {
    for (const id of ids) this.rows.delete(id);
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
      // Rows are keyed by their id (`sessionDbId`); which slots make one row
      // is decided by `sessionInputs`, where the session rule plugs in.
      const inputs = sessionInputs(slots);
      // Two sessions can share an id (same date, times and title in both
      // columns): the last input of an id decides its row, as in saveSessions,
      // and a row goes only when no slot gives its id any more.
      // A row's times are reckoned in the machine's zone: in another, every row it knows differs.
      const zone = machineZone();
      if (zone !== this.zone) for (const id of this.rows.keys()) this.rows.set(id, UNKNOWN);
      this.zone = zone;
      const wanted = new Map<string, string>();
      for (const input of inputs) wanted.set(input.id, rowText(input));
      const changed = new Set<string>();
      for (const [id, text] of wanted) if (this.rows.get(id) !== text) changed.add(id);
      if (!this.knowsTable && changed.size > 0) {
        const last = new Map(inputs.filter((input) => changed.has(input.id)).map((input) => [input.id, input]));
        const differ = new Set((await this.storage.differingSessions([...last.values()])).map((input) => input.id));
        for (const id of changed) {
          if (differ.has(id)) continue;
          this.rows.set(id, wanted.get(id)!);
          changed.delete(id);
        }
      }
      this.knowsTable = true;
      const stale = [...this.rows.keys()].filter((id) => !wanted.has(id));
      if (changed.size === 0 && stale.length === 0) return;
      // Noted before the write: a pass that fails part-way may have written some.
      for (const id of changed) this.rows.set(id, UNKNOWN);
      const writes = inputs.filter((input) => changed.has(input.id));
      if (writes.length > 0) {
        await this.storage.saveSessions(writes);
        for (const id of changed) this.rows.set(id, wanted.get(id)!);
        console.log(`💾 Saved ${writes.length} sessions to database`);
      }
      if (stale.length > 0) {
        await this.storage.deleteSessions(stale);
        // Only now: a failed delete is tried again by the next pass.
        for (const id of stale) this.rows.delete(id);
      }
      this.unsaved.saved();
    } catch (error) {
      console.error("❌ Database save error:", error);
      this.unsaved.failed();
    }
  }
}

const UNKNOWN = "";

// What a row holds apart from its times of creation and change; the inputs
// are made once per slot, so is this.
const rowTexts = new WeakMap<SessionInput, string>();
function rowText(input: SessionInput): string {
  let text = rowTexts.get(input);
  if (text === undefined) {
    const { title, date, startHour, startMinute, endHour, endMinute, labels, notes, column } = input;
    text = JSON.stringify([title, date, startHour, startMinute, endHour, endMinute, labels, notes || null, column ?? 0]);
    rowTexts.set(input, text);
  }
  return text;
}
