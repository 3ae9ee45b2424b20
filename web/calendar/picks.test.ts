// @vitest-environment node
import { beforeEach, describe, expect, it } from "vitest";
import { installRecordingBridge } from "../bridge/testing/recording";
import type { FileMetadata } from "../storage/types";
import { captureConsole } from "../storage/testkit";
import { followedDraft, linksRow, saveDraftSlots, withoutDraftSession } from "./editor";
import { DraftPicks, type PickStorage } from "./picks";
import { draftOfSlot, newDraft } from "./pointer";
import { convertSlots, mergeSlots, zoneRelocation } from "./timezones";
import type { LinkedItem, SessionDraft, SessionSlot } from "./types";

const ET = "America/New_York";
const CT = "America/Chicago";

/** Rows and copies as the database and the backups folder hold them; each copy ends when the test lets it. */
class FakeStorage implements PickStorage {
  rows = new Map<string, { session: string; backup: string }>();
  copies = new Set<string>();
  held: Array<() => void> = [];
  private made = 0;
  isInitialized = () => true;
  trackFile(sessionId: string, filePath: string): Promise<FileMetadata> {
    return new Promise((done) =>
      this.held.push(() => {
        const id = `row-${++this.made}`;
        const backup = `${filePath.split("/").pop()}_${this.made}`;
        this.copies.add(backup);
        this.rows.set(id, { session: sessionId, backup });
        done({ id, backup_name: backup, is_full_backup: 1, file_hash: null } as FileMetadata);
      }),
    );
  }
  async deleteFileMetadata(id: string) {
    this.rows.delete(id);
  }
  async removeUnusedBackup(name: string) {
    if (![...this.rows.values()].some((row) => row.backup === name)) this.copies.delete(name);
  }
  async deleteSessionFiles(sessionId: string) {
    for (const [id, row] of this.rows) if (row.session === sessionId) this.rows.delete(id);
  }
}

const settle = () => new Promise((done) => setTimeout(done, 0));

// Item names are read by the rules of the platform the bridge reports.
beforeEach(() => {
  const bridge = installRecordingBridge();
  const quiet = captureConsole();
  return () => {
    quiet.restore();
    bridge.uninstall();
  };
});

const alpha: SessionSlot = {
  date: "2025-03-10", day: 1, hour: 9, title: "Alpha", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0, sessionId: "s-a",
};

/** The editor around the picks, as the hook wires it: the slots, the open draft and its items. */
function editor() {
  const storage = new FakeStorage();
  const state = { slots: [alpha] as SessionSlot[], draft: null as SessionDraft | null, files: [] as LinkedItem[], choosers: 0 };
  const picks = new DraftPicks(
    {
      storage,
      choose: async () => {
        state.choosers++;
        return "/home/me/big";
      },
      sizeOf: async () => 0,
    },
    {
      slots: () => state.slots,
      setSlots: (update) => (state.slots = update(state.slots)),
      setDraftFiles: (update) => (state.files = update(state.files)),
      setProgress: () => {},
      setChoosing: () => {},
    },
  );
  const openAlpha = () => {
    const slot = state.slots.find((s) => s.sessionId === "s-a")!;
    state.draft = draftOfSlot(slot, () => "unused");
    state.files = slot.files ?? [];
    picks.open(state.draft.sessionId);
  };
  const close = () => {
    state.draft = null;
    state.files = [];
  };
  let deleted: ReturnType<DraftPicks["deleting"]> | null = null;
  const steps = {
    pick: () => void picks.addFolder(),
    save: () => {
      const next = saveDraftSlots(state.slots, state.draft!, { title: "Alpha", labels: [], files: [...state.files, ...picks.running()], notes: "" });
      state.slots = next;
      picks.saved(next);
      close();
    },
    reopen: openAlpha,
    cancel: () => {
      picks.discard();
      close();
    },
    "another draft": () => {
      state.draft = newDraft({ day: 2, hour: 9, minute: 0, col: 0 }, { day: 2, hour: 9, minute: 45, col: 0 }, "2025-03-11", "s-b");
      state.files = [];
      picks.open("s-b");
    },
    "×": () => {
      const item = state.files.find((f) => f.name === "big")!;
      state.files = state.files.filter((f) => f !== item);
      picks.removeItem(item);
    },
    // "Delete" as the hook runs it: the database first, then the session's slots.
    delete: () => {
      deleted = picks.deleting();
      void storage.deleteSessionFiles("s-a");
    },
    deleted: () => {
      const draft = state.draft!;
      const without = (slots: readonly SessionSlot[]) => withoutDraftSession(slots, draft);
      state.slots = without(state.slots);
      deleted!(without);
      close();
    },
    "zone change": () => {
      const before = state.slots;
      state.slots = mergeSlots(convertSlots(before, ET, CT));
      if (state.draft) state.draft = followedDraft(state.draft, before, state.slots, zoneRelocation(ET, CT));
    },
    // The week shown changes; the slots and the draft's own date stay.
    "week step": () => {},
  };
  return { storage, state, picks, openAlpha, steps };
}

type Step = keyof ReturnType<typeof editor>["steps"];

interface Outcome {
  /** How the slots link the picked folder, and at which hour. */
  linked: "tracked" | "untracked" | null;
  hour?: number;
  row: boolean;
  copy: boolean;
}

const keeps: Outcome = { linked: "tracked", hour: 9, row: true, copy: true };
const takesBack: Outcome = { linked: null, row: false, copy: false };
const forgetsRow: Outcome = { linked: null, row: false, copy: true };

describe("a pick's copy ends before or after each step, with one outcome", () => {
  // The copy starts at "pick" and ends before the step at each index from 1
  // on, or after the last; "×" in the draft that picked it needs it ended, as
  // the folder is listed only then. "delete" and "deleted" are the database's
  // answer: a copy may end while it is awaited.
  const cases: Array<[string, Step[], Outcome, number[]?]> = [
    ["Save", ["pick", "save"], keeps],
    ["a zone change, then Save", ["pick", "zone change", "save"], { ...keeps, hour: 8 }],
    ["a week step, then Save", ["pick", "week step", "save"], keeps],
    ["Save, then a zone change", ["pick", "save", "zone change"], { ...keeps, hour: 8 }],
    ["Cancel", ["pick", "cancel"], takesBack],
    ["another draft opened", ["pick", "another draft"], takesBack],
    ["Delete of the draft that picked it", ["pick", "delete", "deleted"], takesBack],
    ["× and Save in the draft that picked it", ["pick", "×", "save"], takesBack, [1]],
    ["× and Cancel in the draft that picked it", ["pick", "×", "cancel"], takesBack, [1]],
    ["Save, then × and Cancel in a reopened draft", ["pick", "save", "reopen", "×", "cancel"], keeps],
    ["Save, then × and Save in a reopened draft", ["pick", "save", "reopen", "×", "save"], forgetsRow],
    ["Save, then Delete", ["pick", "save", "reopen", "delete", "deleted"], forgetsRow],
  ];
  const orders = cases.flatMap(([name, steps, outcome, ats = steps.map((_, i) => i + 1)]) =>
    ats.map((at) => {
      const order = [...steps.slice(0, at), "the copy ends", ...steps.slice(at)].join(", ");
      return [name, order, steps, at, outcome] as const;
    }),
  );

  it.each(orders)("%s: %s", async (_name, _order, steps, at, outcome) => {
    const { storage, state, openAlpha, steps: run } = editor();
    openAlpha();
    for (const [i, step] of steps.entries()) {
      if (i === at) {
        storage.held.shift()!();
        await settle();
      }
      run[step]();
      await settle();
    }
    if (storage.held.length > 0) storage.held.shift()!();
    await settle();

    const linked = state.slots.flatMap((slot) => (slot.files ?? []).filter((f) => f.name === "big").map((f) => [slot, f] as const));
    expect({
      linked: linked.length === 0 ? null : linked[0][1].tracked ? "tracked" : "untracked",
      ...(linked.length > 0 ? { hour: linked[0][0].startHour } : {}),
      row: storage.rows.size > 0,
      copy: storage.copies.size > 0,
    }).toEqual(outcome);
    // A row that stays is the one the slots link.
    for (const id of storage.rows.keys()) expect(linksRow(state.slots, id)).toBe(true);
  });
});

describe("the chooser", () => {
  it("opens once for clicks while it is open, and again once it has answered", async () => {
    const { state, picks, openAlpha, storage } = editor();
    openAlpha();
    void picks.addFolder();
    void picks.addFolder();
    void picks.addFiles();
    await settle();
    expect(state.choosers).toBe(1);
    void picks.addFiles();
    await settle();
    expect(state.choosers).toBe(2);
    storage.held.splice(0).forEach((end) => end());
  });
});
