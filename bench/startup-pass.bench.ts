// The first mirror pass of a start, with the removals an earlier run left
// pending, against the real host program (halvorn-headless: the same SQL
// plugin as the window) with a long history. The page side runs in Node
// here, not in the web view: the figures are the statements' cost and the
// page's own comparisons, not the web view's script speed.
// Run: npx vitest run -c bench/startup-pass.config.ts  (SESSIONS=6000 ROUNDS=5)
import { it } from "vitest";
import { history, memoryStore } from "../web/calendar/fixtures";
import { SessionMirror } from "../web/calendar/mirror";
import { RemovalRecord } from "../web/calendar/removals";
import { sessionInputs } from "../web/calendar/storedState";
import { convertSlots, mergeSlots } from "../web/calendar/timezones";
import { captureConsole, startedStorageOnHost } from "../web/storage/testkit";

process.env.TZ = "America/New_York";
const SESSIONS = Number(process.env.SESSIONS ?? 6000);
const ROUNDS = Number(process.env.ROUNDS ?? 5);

const host = startedStorageOnHost();
const db = () => host.storage.getDatabase()!;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;

async function timed(setUp: () => Promise<void>, run: () => Promise<void>): Promise<number> {
  const times: number[] = [];
  for (let round = 0; round < ROUNDS + 1; round++) {
    const quiet = captureConsole();
    await setUp();
    const start = performance.now();
    await run();
    const took = performance.now() - start;
    quiet.restore();
    if (round > 0) times.push(took);
  }
  return median(times);
}

it(`the first pass of a start with ${SESSIONS} stored sessions`, async () => {
  const slots = history(SESSIONS);
  const shifted = mergeSlots(convertSlots(slots, "America/New_York", "America/Los_Angeles"));
  const shiftedIds = sessionInputs(shifted).map((input) => input.id);
  const rows = async (...lists: (typeof slots)[]) => {
    await db().execute("DELETE FROM sessions", []);
    for (const list of lists) await host.storage.saveSessions(sessionInputs(list));
  };
  // As at a start: the record loaded with the stored slots, told of what storage writes and removes.
  const record = (pending: string[] = []) => {
    const store = memoryStore(pending.length ? { "tessivar-pending-removals": JSON.stringify({ sessions: pending, files: [] }) } : {});
    const kept = new RemovalRecord(store);
    const left = kept.load(slots);
    host.storage.keepRemovalsIn(kept);
    return { kept, left };
  };
  const firstPass = (pending: string[] = []) => async () => {
    const { left } = record(pending);
    const mirror = new SessionMirror(host.storage, () => {});
    mirror.finish(left.sessions);
    await mirror.save(slots);
  };
  const moved = [...slots.slice(1), { ...slots[0], date: "2025-03-12", day: 3 }];
  const figures: Array<[string, number]> = [
    ["table agrees, nothing pending", await timed(() => rows(slots), firstPass())],
    [
      "every session twice (a zone change cut before its deletes), the other set pending",
      await timed(() => rows(slots, shifted), firstPass(shiftedIds)),
    ],
  ];
  figures.push([`of which the record's load with ${shiftedIds.length} pending`, await timed(async () => {}, async () => void record(shiftedIds))]);
  // A change after the start still costs what it changes.
  const { kept } = record();
  const mirror = new SessionMirror(host.storage, () => {});
  await rows(slots);
  const quiet = captureConsole();
  await mirror.save(slots);
  quiet.restore();
  let flip = false;
  figures.push([
    "a move after the start (one session), with the record's note and its write beside the slots",
    await timed(async () => {}, async () => {
      flip = !flip;
      const next = flip ? moved : slots;
      await mirror.save(next);
      kept.writeFor(next, { mayHold: (id) => mirror.mayHold(id) }).stored();
    }),
  ]);
  figures.push([
    "of which the record's write beside the slots",
    await timed(async () => {}, async () => {
      flip = !flip;
      kept.writeFor(flip ? moved : slots).stored();
    }),
  ]);

  // File rows: one per session, and as many pending removal.
  const fileRows = async (pending: number) => {
    await db().execute("DELETE FROM file_metadata", []);
    const values: unknown[] = [];
    const marks: string[] = [];
    for (let i = 0; i < SESSIONS; i += 2) values.push(`m${i}`, slots[i].sessionId, "/f", "f"), marks.push("(?, ?, ?, ?, 'file')");
    for (let i = 0; i < pending; i++) values.push(`u${i}`, `gone-${i}`, "/f", "f"), marks.push("(?, ?, ?, ?, 'file')");
    for (let i = 0; i < marks.length; i += 200) {
      await db().execute(
        `INSERT INTO file_metadata (id, session_id, file_path, file_name, file_type) VALUES ${marks.slice(i, i + 200).join(", ")}`,
        values.slice(i * 4, (i + 200) * 4),
      );
    }
  };
  const pendingFiles = Array.from({ length: SESSIONS / 2 }, (_, i) => `u${i}`);
  figures.push([
    `file rows: ${SESSIONS / 2} kept, ${SESSIONS / 2} pending removed`,
    await timed(() => fileRows(SESSIONS / 2), () => host.storage.deleteFileRows(pendingFiles)),
  ]);
  console.log(`\n${SESSIONS} sessions (${slots.length} slots), median of ${ROUNDS} rounds after one warm-up:`);
  for (const [what, took] of figures) console.log(`  ${what}: ${ms(took)}`);
});
