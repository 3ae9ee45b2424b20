// The session calendar with 500 sessions in the real program, side by side
// with its baselines in one run:
//
//   node bench/calendar.mjs --app BUILD/src/halvorn-calendar \
//        --baseline BUILD/bench/sessions_upsert_bench [--sessions 500] [--frames 400] [--moves 60]
//   node bench/calendar.mjs --app BUILD/src/halvorn-calendar --history 500,2000,6000 [--before OLD/src/halvorn-calendar] [--dmabuf off]
//
// 1. The week grid: the page's own work for each frame of a drag across the
//    grid (one mouseover, React's render and commit, style and layout) and
//    for a move of one session (mousedown, mouseover, mouseup: the slots
//    change, the state is written and the mirror pass starts), against the
//    16 ms budget of a 60 Hz frame. The page's clock is clamped to 1 ms, so
//    whole batches are timed and an empty batch's cost is taken off.
// 2. The write after one change: from the mouseup that moves a session to the
//    mirror's "💾 Saved" line, i.e. the key-value write plus the whole mirror
//    pass until its last statement settled; then five changes in quick
//    succession (how many passes ran, and whether the database holds the last
//    state). Against: the same upserts through the SQLite C API in one
//    transaction (--baseline), and, through the real bridge from the page,
//    single-row upserts awaited one by one and all fired together.
//
// 3. --history N,N,...: instead of the above, for each N a fresh profile
//    whose stored state holds N sessions of past weeks (40 a week going back
//    from last week, 1 h or 1.5 h each in the per-hour form, labels, notes, a
//    tracked file on every fifth) beside five sessions in the week shown.
//    Medians of 8 moves and 5 edits: release -> "💾 Saved", the next frame
//    after the release, the page's main thread busy between release and
//    "💾 Saved" (ticks of an idle probe counted against its idle rate), and
//    an edit's "Save" -> "💾 Saved"; then the goals at the largest N against
//    the smallest. --before runs an earlier build on the same sizes in the
//    same run, alternating with this one, and prints its table and the ratios.
//    Under Xvfb, WebKit's DMABUF renderer composes the page's frames in
//    software and holds the host's main thread meanwhile, so a command's
//    reply that arrives just after a frame waits for it (tens of ms, at any
//    size of history); --dmabuf off starts both builds without that renderer.
//
// Needs DISPLAY (e.g. Xvfb) and WebKitWebDriver.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { countRows, seedHistory, SEED_START } from "./history.mjs";
import { driverReady, freePort, profileEnv, waitFor } from "./webdriver.mjs";

const options = { sessions: "500", frames: "400", moves: "60" };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.app || (!options.baseline && !options.history)) {
  console.error("usage: calendar.mjs --app PROGRAM (--baseline sessions_upsert_bench [--sessions N] [--frames N] [--moves N] | --history N,N,...)");
  process.exit(2);
}
const SESSIONS = Number(options.sessions);
const FRAMES = Number(options.frames);
const MOVES = Number(options.moves);
const BUDGET_MS = 16;

const work = mkdtempSync(join(tmpdir(), "halvorn-calendar-bench-"));
const env = profileEnv(work, { HOME: join(work, "home"), NO_AT_BRIDGE: "1" });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(2)} ms`;



// In-page helpers, defined once per page load.
const PAGE_HELPERS = `
  window.__bench = (() => {
    const q = (d, h, c, k) => document.querySelector('[data-day="' + d + '"][data-hour="' + h + '"][data-col="' + c + '"][data-quarter="' + k + '"]');
    const fire = (el, type) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, buttons: type === "mouseup" ? 0 : 1 }));
    const channel = new MessageChannel();
    // React renders a continuous event's update in a task of its own; one posted after it runs once it is done.
    const nextTask = () => new Promise((resolve) => { channel.port1.onmessage = () => resolve(); channel.port2.postMessage(0); });
    const settle = async () => { await nextTask(); return document.body.offsetHeight; };
    // A press or release is rendered, committed and its effects run in a microtask
    // right after the event; awaiting one after it leaves out other tasks (painting
    // among them), so this is the page's own work.
    const flushed = async () => { await null; return document.body.offsetHeight; };
    // When the mirror's pass and the key-value write end, from their console lines.
    const saved = [], stored = [];
    const log = console.log;
    console.log = (...args) => {
      if (typeof args[0] === "string" && args[0].startsWith("💾 Saved")) saved.push(performance.now());
      if (args[0] === "Saved to localStorage:") stored.push(performance.now());
      return log.apply(console, args);
    };
    // The change is in both stores: the later of its two lines after the counts given.
    const inBoth = async (savedBefore, storedBefore, what) => {
      const end = performance.now() + 10000;
      while (saved.length === savedBefore || stored.length === storedBefore) {
        if (performance.now() > end) throw new Error("no Saved lines after " + what);
        await new Promise((r) => setTimeout(r, 1));
      }
      return { saved: saved[savedBefore], both: Math.max(saved[savedBefore], stored[storedBefore]) };
    };
    return { q, fire, settle, flushed, saved, stored, inBoth };
  })();`;

/** The program on the profile below `work`, started and shown, for `body`; `work` is removed after. */
async function withCalendar(work, env, body, binary = options.app) {
  const port = await freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore", detached: true });
  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    await driverReady(url);
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), {
      "webkitgtk:browserOptions": { binary, args: [] },
    });
    await driver.manage().setTimeouts({ script: 300_000 });
    await driver.manage().window().setRect({ width: 1280, height: 1000 });
    await waitFor(driver, "the calendar", "return document.body.innerText.includes('Today')");
    // The first start writes its empty state once loaded; seed after that.
    await waitFor(driver, "the first write", "return localStorage.getItem('tessivar-sessions') !== null");
    await sleep(500);
    return await body(driver);
  } finally {
    try {
      await driver?.quit();
    } catch {
      // killed below
    }
    try {
      process.kill(-driverProc.pid, "SIGKILL");
    } catch {
      // gone
    }
    rmSync(work, { recursive: true, force: true });
  }
}


async function main() {
  await withCalendar(work, env, async (driver) => {
    // A week of SESSIONS half-hour sessions, both columns of every day from 5:00.
    await driver.executeScript(
      `${SEED_START}
       for (let i = 0; i < count; i++) {
         const day = i % 7, k = Math.floor(i / 7), column = k % 2, start = 300 + Math.floor(k / 2) * 30;
         const d = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + day);
         const date = d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate());
         slots.push({ date, day, hour: Math.floor(start / 60), title: "Session " + i, labels: [labels[i % 4]],
           startHour: Math.floor(start / 60), startMinute: start % 60, endHour: Math.floor((start + 30) / 60), endMinute: (start + 30) % 60,
           column, sessionId: crypto.randomUUID() });
       }
       const state = JSON.parse(localStorage.getItem("tessivar-sessions"));
       localStorage.setItem("tessivar-sessions", JSON.stringify({ ...state, slots }));`,
      SESSIONS,
    );
    // The write reaches the storage process on its own time; a reload in the same task can outrun it.
    await sleep(500);
    await driver.executeScript("location.reload()");
    await sleep(500);
    await waitFor(driver, "the sessions", `return document.querySelectorAll('[data-session]').length >= ${SESSIONS}`);
    for (let i = 0; (await countRows(driver)) < SESSIONS; i++) {
      if (i > 100) throw new Error("the first mirror pass did not land");
      await sleep(100);
    }
    await driver.executeScript(PAGE_HELPERS);
    await sleep(500);

    // ---- 1. the grid ---------------------------------------------------------
    const grid = await driver.executeAsyncScript(
      `const [frames, moves, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
       const { q, fire, settle, flushed, saved } = window.__bench;
       (async () => {
         // Session 1: Monday 5:00-5:30, left column.
         const path = [];
         for (let s = 0; path.length < frames; s++) {
           const hour = 5 + (Math.floor(s / 4) % 18), col = Math.floor(s / 72) % 2, day = 1 + (Math.floor(s / 144) % 3);
           path.push(q(day, hour, col, s % 4));
         }
         const outside = document.querySelector("h1");
         // Empty batch: the same events and waits where no cell is hit.
         let t0 = performance.now();
         for (let i = 0; i < frames; i++) { fire(outside, "mouseover"); await settle(); }
         const empty = performance.now() - t0;

         fire(q(1, 5, 0, 0), "mousedown"); await settle();
         t0 = performance.now();
         for (const cell of path) { fire(cell, "mouseover"); await settle(); }
         const dragged = performance.now() - t0;
         fire(q(1, 5, 0, 0), "mouseover"); await settle();
         fire(q(1, 5, 0, 0), "mouseup"); await settle();
         [...document.querySelectorAll("aside button")].find((b) => b.textContent === "Cancel").click(); await settle();

         // Each move alone: its mirror pass settles (untimed) before the next one.
         const phases = [0, 0, 0];
         const rest = (ms) => new Promise((r) => setTimeout(r, ms));
         for (let i = 0; i < moves; i++) {
           const [from, to] = i % 2 === 0 ? [0, 1] : [1, 0];
           const passes = saved.length;
           let t = performance.now();
           fire(q(1, 5, 0, from), "mousedown"); await flushed();
           phases[0] += performance.now() - t; t = performance.now();
           fire(q(1, 5, 0, to), "mouseover"); await settle();
           phases[1] += performance.now() - t; t = performance.now();
           fire(q(1, 5, 0, to), "mouseup"); await flushed();
           phases[2] += performance.now() - t;
           // The mirror pass starts in the next task, before the frame can be drawn.
           await new Promise((r) => setTimeout(r, 0)); document.body.offsetHeight;
           phases[3] = (phases[3] ?? 0) + performance.now() - t;
           while (saved.length === passes) await rest(5);
           await rest(50);
         }
         const [press, over, releaseMove, withPass] = [phases[0] / moves, phases[1] / moves - empty / frames, phases[2] / moves, phases[3] / moves];
         done({ frame: (dragged - empty) / frames, press, over, release: releaseMove, withPass, emptyStep: empty / frames });
       })().catch((e) => done({ error: String(e) }));`,
      FRAMES,
      MOVES,
    );
    if (grid.error) throw new Error(grid.error);
    await sleep(1500);

    // ---- 2. the write after a change ----------------------------------------
    const write = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const { q, fire, saved, stored, inBoth } = window.__bench;
       const rest = (ms) => new Promise((r) => setTimeout(r, ms));
       // Moves session 1 one quarter down or back, synchronously as a click does.
       let at = 0;
       const change = () => {
         const to = at === 0 ? 1 : 0;
         fire(q(1, 5, 0, at), "mousedown"); fire(q(1, 5, 0, to), "mouseover"); fire(q(1, 5, 0, to), "mouseup");
         at = to;
       };
       (async () => {
         const single = [];
         for (let i = 0; i < 20; i++) {
           const [before, storedBefore] = [saved.length, stored.length];
           const t0 = performance.now();
           change();
           single.push((await inBoth(before, storedBefore, "a change")).both - t0);
           await rest(200);
         }
         const before = saved.length;
         const t0 = performance.now();
         for (let i = 0; i < 5; i++) change();
         await rest(2000);
         const passes = saved.length - before;
         const burst = saved[saved.length - 1] - t0;
         // Ten changes 10 ms apart: most land while a pass is running.
         const spacedBefore = saved.length;
         const t1 = performance.now();
         for (let i = 0; i < 10; i++) { change(); await rest(10); }
         await rest(2000);
         const spacedPasses = saved.length - spacedBefore;
         const spaced = saved[saved.length - 1] - t1;

         // Does the database hold the last state? Every slot's row, with its times.
         const slots = JSON.parse(localStorage.getItem("tessivar-sessions")).slots;
         const rows = await window.__CAIRN_INTERNALS__.invoke("plugin:sql|select", { db: "sqlite:metadata.db", query: "SELECT title, start_time, end_time FROM sessions", values: [] });
         const have = new Set(rows.map((r) => r.title + "|" + r.start_time + "|" + r.end_time));
         const utc = (s, h, m) => { const [y, mo, d] = s.date.split("-").map(Number); return new Date(y, mo - 1, d, h, m).toISOString(); };
         const missing = slots.filter((s) => !have.has(s.title + "|" + utc(s, s.startHour, s.startMinute) + "|" + utc(s, s.endHour, s.endMinute))).length;
         done({ single, passes, burst, spacedPasses, spaced, missing, slots: slots.length });
       })().catch((e) => done({ error: String(e) }));`,
    );
    if (write.error) throw new Error(write.error);

    // ---- the same rows through the bridge, one statement each -----------------
    const bridge = await driver.executeAsyncScript(
      `const [count, done] = [arguments[0], arguments[arguments.length - 1]];
       const run = (query, values) => window.__CAIRN_INTERNALS__.invoke("plugin:sql|execute", { db: "sqlite:metadata.db", query, values });
       const upsert = "INSERT INTO sessions (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, start_time = excluded.start_time, end_time = excluded.end_time, labels = excluded.labels, notes = excluded.notes, column_index = excluded.column_index, updated_at = excluded.updated_at";
       const now = new Date().toISOString();
       const rows = Array.from({ length: count }, (_, i) => ["bench-" + i, "Bench " + i, now, now, '["Work"]', null, i % 2, now, now]);
       const marks = rows.map(() => "(?, ?, ?, ?, ?, ?, ?, ?, ?)").join(", ");
       const multi = upsert.replace("VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", "VALUES " + marks);
       (async () => {
         const oneByOne = [], together = [], oneStatement = [];
         for (let r = 0; r < 5; r++) {
           let t2 = performance.now();
           await run(multi, rows.flat());
           oneStatement.push(performance.now() - t2);
           let t0 = performance.now();
           for (const row of rows) await run(upsert, row);
           oneByOne.push(performance.now() - t0);
           t0 = performance.now();
           await Promise.all(rows.map((row) => run(upsert, row)));
           together.push(performance.now() - t0);
         }
         await run("DELETE FROM sessions WHERE id LIKE 'bench-%'", []);
         done({ oneByOne, together, oneStatement });
       })().catch((e) => done({ error: String(e) }));`,
      SESSIONS,
    );
    if (bridge.error) throw new Error(bridge.error);

    // ---- the C baseline -------------------------------------------------------
    const c = JSON.parse(execFileSync(options.baseline, [join(work, "baseline.db"), String(SESSIONS), "30"], { encoding: "utf8" }));

    const single = median(write.single);
    const rows = [
      ["grid: one drag frame (render, commit, layout)", grid.frame, BUDGET_MS, "16 ms frame"],
      ["grid: press on a session (the grab)", grid.press, BUDGET_MS, "16 ms frame"],
      ["grid: first move of the grab", grid.over, BUDGET_MS, "16 ms frame"],
      ["grid: release moving it (one slot changes, re-render, commit)", grid.release, BUDGET_MS, "16 ms frame"],
      ["grid: the release with the mirror pass's start on the page", grid.withPass, BUDGET_MS, "16 ms frame"],
      ["write after one change (key-value write and whole mirror pass, the later)", single, c.median_ms, "C API, one transaction"],
      ["bridge: the same rows as one plain 500-row VALUES statement", median(bridge.oneStatement), c.median_ms, "C API, one transaction"],
      ["bridge: 500 single-row upserts awaited one by one", median(bridge.oneByOne), c.median_ms, "C API, one transaction"],
      ["bridge: 500 single-row upserts fired together", median(bridge.together), c.median_ms, "C API, one transaction"],
      ["C API: the same upserts in one transaction", c.median_ms, c.median_ms, "itself"],
    ];
    console.log(`Halvorn Calendar, ${SESSIONS} sessions in the week shown (${FRAMES} drag frames, ${MOVES} moves, 20 single changes; page work per frame)`);
    for (const [what, ms, base, against] of rows) {
      console.log(`  ${what.padEnd(72)} ${fmt(ms).padStart(10)}   ${(ms / base).toFixed(2)}× ${against}`);
    }
    console.log(`  the write after one change against the single-row upserts fired together: ${(median(bridge.together) / single).toFixed(1)}× faster; awaited one by one: ${(median(bridge.oneByOne) / single).toFixed(1)}× faster`);
    console.log(`  five changes in one task: ${write.passes} mirror pass(es), settled after ${fmt(write.burst)}`);
    console.log(`  ten changes 10 ms apart: ${write.spacedPasses} mirror passes, the last settled ${fmt(write.spaced)} after the first change`);
    console.log(`  slots of the last state without their row once settled: ${write.missing} of ${write.slots}`);
    console.log(`  (empty event step: ${fmt(grid.emptyStep)}; single changes, ms: ${write.single.map((x) => x.toFixed(0)).join(" ")})`);
  });
}

// ---- 3. a long history ------------------------------------------------------

async function historyRun(sessions, binary) {
  const work = mkdtempSync(join(tmpdir(), "halvorn-calendar-history-"));
  const renderer = options.dmabuf === "off" ? { WEBKIT_DISABLE_DMABUF_RENDERER: "1" } : {};
  const env = profileEnv(work, { HOME: join(work, "home"), NO_AT_BRIDGE: "1", ...renderer });
  return withCalendar(work, env, async (driver) => {
    const seeded = await seedHistory(driver, sessions);
    await driver.executeScript(PAGE_HELPERS);
    await sleep(1000);
    const m = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const { q, fire, settle, saved, stored, inBoth } = window.__bench;
       const rest = (ms) => new Promise((r) => setTimeout(r, ms));
       const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
       // An idle probe: one message after another; while the page works, fewer get through.
       const probe = new MessageChannel();
       let ticks = 0, probing = false;
       probe.port1.onmessage = () => { ticks++; if (probing) probe.port2.postMessage(0); };
       const startProbe = () => { ticks = 0; probing = true; probe.port2.postMessage(0); };
       const stopProbe = () => { probing = false; return ticks; };
       // Ticks counted when the mirror's line comes, while the probe runs on to the later line.
       let ticksAtSaved = 0;
       const log = console.log;
       console.log = (...args) => {
         if (probing && typeof args[0] === "string" && args[0].startsWith("💾 Saved")) ticksAtSaved = ticks;
         return log.apply(console, args);
       };
       (async () => {
         startProbe(); let t = performance.now(); await rest(300); const idleRate = stopProbe() / (performance.now() - t);
         // What the state's console line costs with no inspector attached.
         const state = JSON.parse(localStorage.getItem("tessivar-sessions"));
         t = performance.now();
         for (let i = 0; i < 50; i++) console.info("Saved to localStorage:", state);
         const consoleLine = (performance.now() - t) / 50;
         await rest(100);
         let at = 0;
         const moves = [], movesBoth = [], frames = [], busy = [], busyBoth = [], edits = [], editsBoth = [];
         for (let i = 0; i < 16; i++) {
           const to = at === 0 ? 1 : 0;
           fire(q(1, 9, 0, at), "mousedown"); await settle();
           fire(q(1, 9, 0, to), "mouseover"); await settle();
           const [before, storedBefore] = [saved.length, stored.length];
           const withProbe = i >= 8;
           if (withProbe) startProbe();
           const t0 = performance.now();
           fire(q(1, 9, 0, to), "mouseup");
           const drawn = frame();
           const at1 = await inBoth(before, storedBefore, "move " + i);
           if (withProbe) {
             const k = stopProbe();
             busy.push(Math.max(0, at1.saved - t0 - ticksAtSaved / idleRate));
             busyBoth.push(Math.max(0, at1.both - t0 - k / idleRate));
           } else {
             moves.push(at1.saved - t0); movesBoth.push(at1.both - t0); frames.push((await drawn) - t0);
           }
           at = to;
           await rest(300);
         }
         const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
         for (let i = 0; i < 5; i++) {
           fire(q(1, 9, 0, at), "mousedown"); fire(q(1, 9, 0, at), "mouseup"); await settle(); await rest(100);
           const notes = document.querySelector("#session-notes");
           setter.call(notes, "Edited " + i); notes.dispatchEvent(new Event("input", { bubbles: true })); await settle();
           const save = [...document.querySelectorAll("aside button")].find((b) => b.textContent === "Save");
           const [before, storedBefore] = [saved.length, stored.length];
           const t0 = performance.now();
           save.click();
           const at1 = await inBoth(before, storedBefore, "edit " + i);
           edits.push(at1.saved - t0); editsBoth.push(at1.both - t0);
           await rest(300);
         }
         done({ moves, movesBoth, frames, busy, busyBoth, edits, editsBoth, idleRate, consoleLine });
       })().catch((e) => done({ error: String(e) }));`,
    );
    if (m.error) throw new Error(m.error);
    return {
      sessions, ...seeded, raw: m, frame: median(m.frames),
      move: median(m.moves), moveBoth: median(m.movesBoth), busy: median(m.busy), busyBoth: median(m.busyBoth),
      edit: median(m.edits), editBoth: median(m.editsBoth),
    };
  }, binary);
}

async function history() {
  const sizes = options.history.split(",").map(Number);
  const builds = [["this build", options.app], ...(options.before ? [["before", options.before]] : [])];
  const results = new Map(builds.map(([name]) => [name, []]));
  rmSync(work, { recursive: true, force: true });
  // Alternating, so that both builds meet the same state of the machine.
  for (const n of sizes) for (const [name, binary] of builds) results.get(name).push(await historyRun(n, binary));
  const ms = (x) => `${x.toFixed(0)} ms`;
  const ratio = (a, b) => (a / b).toFixed(2);
  const list = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
  console.log(`Halvorn Calendar with a history (medians of 8 moves and 5 edits; busy: the page's main thread between the release and the line; DMABUF renderer ${options.dmabuf === "off" ? "off" : "on"})`);
  console.log("\"💾 Saved\": the mirror's pass has written the database; \"both\": that and the key-value write (\"Saved to localStorage:\"), whichever ends later");
  for (const [name, binary] of builds) {
    const rows = results.get(name);
    console.log(`\n${name}: ${binary}`);
    console.log("| sessions (slots) | stored characters | release → \"💾 Saved\" | release → both | Save → \"💾 Saved\" | Save → both | next frame after release | busy until \"💾 Saved\" | busy until both |");
    console.log("|---|---|---|---|---|---|---|---|---|");
    for (const r of rows) {
      console.log(`| ${r.sessions.toLocaleString("en")} (${r.slots.toLocaleString("en")}) | ${r.chars.toLocaleString("en")} | ${ms(r.move)} | ${ms(r.moveBoth)} | ${ms(r.edit)} | ${ms(r.editBoth)} | ${ms(r.frame)} | ${ms(r.busy)} | ${ms(r.busyBoth)} |`);
    }
    const [small, large] = [rows[0], rows[rows.length - 1]];
    console.log(`goals at ${large.sessions} against ${small.sessions}:`);
    console.log(`  release → "💾 Saved" ${ms(large.move)} (goal ≤ 60 ms); ${ratio(large.move, small.move)}× (goal ≤ 2×)`);
    console.log(`  release → both ${ms(large.moveBoth)} (goal ≤ 60 ms); ${ratio(large.moveBoth, small.moveBoth)}× (goal ≤ 2×)`);
    console.log(`  main thread busy until "💾 Saved" ${ms(large.busy)}, until both ${ms(large.busyBoth)} (goal ≤ 40 ms); ${ratio(large.busyBoth, small.busyBoth)}×`);
    console.log(`  next frame after release ${ms(large.frame)}; ${ratio(large.frame, small.frame)}× (goal ≤ 1.5×)`);
    console.log(`  Save → "💾 Saved" ${ms(large.edit)}; ${ratio(large.edit, small.edit)}×; Save → both ${ms(large.editBoth)}; ${ratio(large.editBoth, small.editBoth)}× (goal ≤ 2×)`);
    console.log(`  the state's console line with no inspector: ${rows.map((r) => `${r.sessions}: ${r.raw.consoleLine.toFixed(2)} ms`).join(", ")}`);
    for (const r of rows) {
      const x = r.raw;
      console.log(`  (${r.sessions}: moves ${list(x.moves)}; both ${list(x.movesBoth)}; frames ${list(x.frames)}; busy ${list(x.busy)}; both ${list(x.busyBoth)}; edits ${list(x.edits)}; both ${list(x.editsBoth)})`);
    }
  }
  if (options.before) {
    console.log("\nthis build against before, at each size (below 1 is faster):");
    console.log("| sessions | release → both | Save → both | next frame | busy until both |");
    console.log("|---|---|---|---|---|");
    const [now, then] = [results.get("this build"), results.get("before")];
    now.forEach((r, i) => {
      const b = then[i];
      console.log(`| ${r.sessions.toLocaleString("en")} | ${ratio(r.moveBoth, b.moveBoth)}× | ${ratio(r.editBoth, b.editBoth)}× | ${ratio(r.frame, b.frame)}× | ${ratio(r.busyBoth, b.busyBoth)}× |`);
    });
  }
}

(options.history ? history() : main()).catch((e) => {
  console.error(e);
  process.exit(1);
});
