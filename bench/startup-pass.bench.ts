// The first mirror pass of a start, and the removal of file rows no stored
// session names, against the real host program (halvorn-headless: the same
// SQL plugin as the window) with a long history. The page side runs in Node
// here, not in the web view: the figures are the statements' cost and the
// page's own comparisons, not the web view's script speed.
// Run: npx vitest run -c bench/startup-pass.config.ts  (SESSIONS=6000 ROUNDS=5)
import { it } from "vitest";
import { history } from "../web/calendar/fixtures";
import { SessionMirror } from "../web/calendar/mirror";
import { forgetUnnamedRows } from "../web/calendar/picks";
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
  const rows = async (...lists: (typeof slots)[]) => {
    await db().execute("DELETE FROM sessions", []);
    for (const list of lists) await host.storage.saveSessions(sessionInputs(list));
  };
  const firstPass = (own: boolean) => async () => {
    const mirror = new SessionMirror(host.storage, () => {});
    if (own) mirror.ownTable();
    await mirror.save(slots);
  };
  const moved = [...slots.slice(1), { ...slots[0], date: "2025-03-12", day: 3 }];
  const figures: Array<[string, number]> = [
    ["table agrees, first pass without the sweep", await timed(() => rows(slots), firstPass(false))],
    ["table agrees, first pass with the sweep", await timed(() => rows(slots), firstPass(true))],
    [
      "every session twice (a zone change cut before its deletes), with the sweep",
      await timed(() => rows(slots, shifted), firstPass(true)),
    ],
  ];
  figures.push(["of which the sweep's read of every row id", await timed(() => rows(slots), async () => void (await host.storage.sessionIds()))]);
  // A change after the start still costs what it changes.
  const mirror = new SessionMirror(host.storage, () => {});
  mirror.ownTable();
  await rows(slots);
  const quiet = captureConsole();
  await mirror.save(slots);
  quiet.restore();
  let flip = false;
  figures.push([
    "a move after the start (one session)",
    await timed(async () => {}, async () => {
      flip = !flip;
      await mirror.save(flip ? moved : slots);
    }),
  ]);

  // File rows: one per session, all named, and as many that nothing names.
  const named = slots.map((slot, i) => ({ ...slot, files: i % 2 ? [] : [{ id: `i${i}`, name: "f", path: "/f", size: 1, type: "file" as const, metadataId: `m${i}`, tracked: true }] }));
  const fileRows = async (unnamed: number) => {
    await db().execute("DELETE FROM file_metadata", []);
    const values: unknown[] = [];
    const marks: string[] = [];
    for (let i = 0; i < SESSIONS; i += 2) values.push(`m${i}`, named[i].sessionId, "/f", "f"), marks.push("(?, ?, ?, ?, 'file')");
    for (let i = 0; i < unnamed; i++) values.push(`u${i}`, `gone-${i}`, "/f", "f"), marks.push("(?, ?, ?, ?, 'file')");
    for (let i = 0; i < marks.length; i += 200) {
      await db().execute(
        `INSERT INTO file_metadata (id, session_id, file_path, file_name, file_type) VALUES ${marks.slice(i, i + 200).join(", ")}`,
        values.slice(i * 4, (i + 200) * 4),
      );
    }
  };
  figures.push(
    [`file rows: ${SESSIONS / 2} named, none to remove`, await timed(() => fileRows(0), () => forgetUnnamedRows(host.storage, named, []))],
    [`file rows: ${SESSIONS / 2} named, ${SESSIONS / 2} to remove`, await timed(() => fileRows(SESSIONS / 2), () => forgetUnnamedRows(host.storage, named, []))],
  );
  console.log(`\n${SESSIONS} sessions (${slots.length} slots), median of ${ROUNDS} rounds after one warm-up:`);
  for (const [what, took] of figures) console.log(`  ${what}: ${ms(took)}`);
});
