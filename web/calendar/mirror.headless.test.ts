// The database mirror against the real host program: which statements a pass
// sends and which rows it leaves in SQLite.
import { describe, expect, it } from "vitest";
import { headlessAvailable } from "../bridge/testing/headless";
import { captureConsole, startedStorageOnHost } from "../storage/testkit";
import { SessionMirror } from "./mirror";
import { sessionDbId } from "./sessionId";
import { sessionInputs } from "./storedState";
import { convertSlots, mergeSlots } from "./timezones";
import type { SessionSlot } from "./types";

process.env.TZ = "Etc/GMT-1";

const session = (title: string, day: number, start: number, end: number, notes?: string): SessionSlot[] => {
  const date = `2025-03-${String(9 + day).padStart(2, "0")}`;
  const hours = Array.from({ length: Math.ceil(end) - Math.floor(start) }, (_, i) => Math.floor(start) + i);
  return hours.map((hour) => ({
    date, day, hour, title, ...(notes ? { notes } : {}),
    startHour: Math.floor(start), startMinute: (start % 1) * 60, endHour: Math.floor(end), endMinute: (end % 1) * 60, column: 0,
  }));
};

describe.skipIf(!headlessAvailable())("the mirror on the real database", () => {
  const ctx = startedStorageOnHost();

  it("sends only the rows a pass changes and removes only the rows it made stale", async () => {
    const internals = (globalThis as { __CAIRN_INTERNALS__: CairnInternals }).__CAIRN_INTERNALS__;
    const real = internals.invoke.bind(internals);
    const sent: string[] = [];
    internals.invoke = (cmd, args, options) => {
      const { query, values } = (args ?? {}) as { query?: string; values?: unknown[] };
      if (query) {
        const verb = query.trim().split(/\s+/)[0];
        // An upsert binds the time of the save twice, then seven values a row.
        const rows = verb === "INSERT" ? (values!.length - 2) / 7 : values!.length;
        sent.push(`${verb} ${rows}`);
      }
      return real(cmd, args, options);
    };
    const out = captureConsole();
    try {
      const db = ctx.storage.getDatabase()!;
      const rows = async () =>
        (await db.select<Array<{ id: string; title: string; notes: string | null }>>("SELECT id, title, notes FROM sessions ORDER BY id", []))
          .map((row) => `${row.title}${row.notes ? ` (${row.notes})` : ""}`)
          .sort();
      const [a, b, c] = [session("A", 1, 9, 10), session("B", 1, 11, 12.5, "b"), session("C", 2, 14, 15)];
      // Before the start: a row no slot gives, A as written before, B with other notes.
      await ctx.storage.saveSessions(sessionInputs([...session("Foreign", 3, 8, 9), ...a, ...session("B", 1, 11, 12.5, "old")]));
      const foreign = await db.select("SELECT * FROM sessions WHERE title = 'Foreign'", []);

      const moved = session("A", 1, 10, 11);
      const edited = session("C", 2, 14, 15, "c");
      const shifted = (slots: SessionSlot[]) => mergeSlots(convertSlots(slots, "America/New_York", "America/Chicago"));
      const passes: Array<[what: string, slots: SessionSlot[], sent: string[], rows: string[]]> = [
        // The table is read for the ids the slots give; only what differs is written.
        ["first pass after the load", [...a, ...b, ...c], ["SELECT 3", "INSERT 2"], ["A", "B (b)", "C", "Foreign"]],
        ["a move", [...moved, ...b, ...c], ["INSERT 1", "DELETE 1"], ["A", "B (b)", "C", "Foreign"]],
        ["an edit", [...moved, ...b, ...edited], ["INSERT 1"], ["A", "B (b)", "C (c)", "Foreign"]],
        ["nothing changed", [...moved, ...b, ...edited], [], ["A", "B (b)", "C (c)", "Foreign"]],
        ["a delete", [...moved, ...edited], ["DELETE 1"], ["A", "C (c)", "Foreign"]],
        ["a zone change", shifted([...moved, ...edited]), ["INSERT 2", "DELETE 2"], ["A", "C (c)", "Foreign"]],
      ];
      const mirror = new SessionMirror(ctx.storage);
      for (const [what, slots, statements, left] of passes) {
        sent.length = 0;
        await mirror.save(slots);
        expect([what, sent]).toEqual([what, statements]);
        expect([what, await rows()]).toEqual([what, left]);
        const ids = new Set(sessionInputs(slots).map((input) => input.id));
        const held = await db.select<Array<{ id: string }>>("SELECT id FROM sessions WHERE title != 'Foreign'", []);
        expect(held.map((row) => row.id).sort()).toEqual([...ids].sort());
      }
      expect(sessionDbId(shifted(moved)[0])).not.toBe(sessionDbId(moved[0]));
      expect(await db.select("SELECT * FROM sessions WHERE title = 'Foreign'", [])).toEqual(foreign);
    } finally {
      out.restore();
      internals.invoke = real;
    }
  });
});
