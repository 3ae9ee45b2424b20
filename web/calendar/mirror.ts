// The database mirror of the calendar's sessions. A change during a pass does
// not start a second pass beside it: the newest slots wait, and one pass for
// them follows when the running one ends, so the rows of the last state are
// what the database holds once the passes settle.
//
// A row's id comes from the session's date, times and title, so a move, an
// edit or a zone shift gives the session a new row. The old one is removed
// when this run wrote it, the first pass after the load included. A stop can
// cut a pass between its writes and its deletes: the rows left then are
// those the pending removals hold, and the first pass of the next start
// removes them (`finish`); a row is never removed for being absent from the
// stored text.
//
// A change costs what it changes: the mirror keeps, from pass to pass, which
// slots give which row id and what each row it wrote holds. A pass looks only
// at the ids of slots added or gone since the last one (slots are replaced,
// never changed in place), writes those whose row differs and deletes those
// no slot gives any more. The first pass does not know the table yet; it
// reads the rows whose ids the slots give (one SELECT per 500 ids) and
// writes only those that are missing or differ.
import { machineZone } from "../storage/SessionRepository";
import { StorageService } from "../storage/StorageService";
import type { SessionInput } from "../storage/types";
import { walkChange } from "./slots";
import { sessionInputOf, warnUndated } from "./storedState";
import type { SessionSlot } from "./types";
import { DATABASE_BEHIND_TEXT, UnsavedNotice } from "./unsavedNotice";

export class SessionMirror {
  private running: Promise<void> | null = null;
  private waiting: readonly SessionSlot[] | null = null;
  // Rows this run has written (or found as it would write them) and not yet
  // removed, by id, with what each holds: UNKNOWN after a write that failed.
  private rows = new Map<string, string>();
  private knowsTable = false;
  // Which slots give which id, as of the last pass.
  private wanted = new WantedRows();
  // Ids whose row the next pass looks at whatever changes: a write or delete
  // that failed, a row removed beside the mirror.
  private recheck = new Set<string>();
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
   * left. A pass starts once the task of the change that asked for it ends;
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
    for (const id of ids) {
      this.rows.delete(id);
      this.recheck.add(id);
    }
  }

  /**
   * Rows an earlier run left to remove: the next pass that can reach the
   * table removes those that no slot gives.
   */
  finish(ids: Iterable<string>): void {
    for (const id of ids) {
      this.rows.set(id, UNKNOWN);
      this.recheck.add(id);
    }
  }

  /** Whether the table may still hold the row of `id`: so far as this run knows, it is there or its removal is not done. */
  mayHold(id: string): boolean {
    return !this.knowsTable || this.rows.has(id) || this.recheck.has(id);
  }

  /** Settles once every pass started so far has ended. */
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain(): Promise<void> {
    try {
      // After the change's own task, so the changes of one event share the
      // pass, but before the next frame: the statements reach the host ahead
      // of the frame it then has to present.
      await Promise.resolve();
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
    let touched = new Set<string>();
    try {
      touched = this.wanted.take(slots);
      warnUndated(this.wanted.undated);
      for (const id of this.recheck) touched.add(id);
      this.recheck.clear();
      // A row's times are reckoned in the machine's zone: in another, every row it knows differs.
      const zone = machineZone();
      if (zone !== this.zone && this.zone !== undefined) {
        for (const id of this.rows.keys()) {
          this.rows.set(id, UNKNOWN);
          touched.add(id);
        }
        for (const id of this.wanted.ids()) touched.add(id);
      }
      this.zone = zone;
      // What each changed row is to hold, worked out once for the pass.
      const changed = new Map<string, string>();
      const stale: string[] = [];
      for (const id of touched) {
        const text = this.wanted.textOf(id);
        if (text === undefined) {
          if (this.rows.has(id)) stale.push(id);
        } else if (this.rows.get(id) !== text) changed.set(id, text);
      }
      if (!this.knowsTable && changed.size > 0) {
        const asked = [...changed.keys()].map((id) => this.wanted.inputOf(id));
        const differ = new Set((await this.storage.differingSessions(asked)).map((input) => input.id));
        for (const [id, text] of changed) {
          if (differ.has(id)) continue;
          this.rows.set(id, text);
          changed.delete(id);
        }
      }
      this.knowsTable = true;
      if (changed.size === 0 && stale.length === 0) return;
      // Noted before the write: a pass that fails part-way may have written
      // some, and the next pass looks at these again whatever changes.
      for (const id of changed.keys()) {
        this.rows.set(id, UNKNOWN);
        this.recheck.add(id);
      }
      for (const id of stale) this.recheck.add(id);
      // Every slot's input of each id, the one that decides its row last, as saveSessions reads them.
      const writes = [...changed.keys()].flatMap((id) => this.wanted.inputsOf(id));
      if (writes.length > 0) {
        await this.storage.saveSessions(writes);
        for (const [id, text] of changed) {
          this.rows.set(id, text);
          this.recheck.delete(id);
        }
        console.log(`💾 Saved ${writes.length} sessions to database`);
      }
      if (stale.length > 0) {
        await this.storage.deleteSessions(stale);
        // Only now: a failed delete is tried again by the next pass.
        for (const id of stale) {
          this.rows.delete(id);
          this.recheck.delete(id);
        }
      }
      this.unsaved.saved();
    } catch (error) {
      // Whatever the pass did not get to is looked at again by the next.
      for (const id of touched) this.recheck.add(id);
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

/**
 * The rows a list of slots gives, kept from one list to the next: which
 * slots give each id (the session rule's inputs, `sessionInputOf`), and the
 * titled slots that give none.
 */
class WantedRows {
  private slots: readonly SessionSlot[] = [];
  // Each id's slots, with how often each stands in the list.
  private byId = new Map<string, Map<SessionSlot, number>>();
  /** Titled slots without a row. */
  undated = 0;

  /** Takes the new list; answers the ids whose slots were added or removed. */
  take(next: readonly SessionSlot[]): Set<string> {
    const touched = new Set<string>();
    walkChange(
      this.slots,
      next,
      (slot) => this.count(slot, -1, touched),
      (slot) => this.count(slot, 1, touched),
    );
    this.slots = next;
    return touched;
  }

  ids(): Iterable<string> {
    return this.byId.keys();
  }

  /** What the row of `id` is to hold; undefined when no slot gives it. */
  textOf(id: string): string | undefined {
    return this.byId.has(id) ? rowText(this.inputOf(id)) : undefined;
  }

  /** The input that decides the row of `id`: the last in the list of those its slots give. */
  inputOf(id: string): SessionInput {
    const inputs = this.inputsOf(id);
    return inputs[inputs.length - 1];
  }

  /** The inputs the slots of `id` give, in list order (the one that decides its row last). */
  inputsOf(id: string): SessionInput[] {
    const giving = this.byId.get(id);
    if (!giving) return [];
    const inputs: SessionInput[] = [];
    for (const [slot, times] of giving) for (let i = 0; i < times; i++) inputs.push(sessionInputOf(slot)!);
    // Slots of one session give one row text; only sessions that share an id
    // (one in each column) need the list's order.
    if (inputs.every((input) => rowText(input) === rowText(inputs[0]))) return inputs;
    return this.slots.filter((slot) => giving.has(slot)).map((slot) => sessionInputOf(slot)!);
  }

  private count(slot: SessionSlot, by: 1 | -1, touched: Set<string>): void {
    if (!slot.title) return;
    const input = sessionInputOf(slot);
    if (!input) {
      this.undated += by;
      return;
    }
    touched.add(input.id);
    let giving = this.byId.get(input.id);
    if (!giving) this.byId.set(input.id, (giving = new Map()));
    const times = (giving.get(slot) ?? 0) + by;
    if (times > 0) giving.set(slot, times);
    else giving.delete(slot);
    if (giving.size === 0) this.byId.delete(input.id);
  }
}
