// From a stop request to the end of the program's process, right after a
// move (the key-value write still waits for its frame, the mirror's pass has
// just started), with a stored history, for this build and an earlier one in
// one run:
//
//   node bench/stop.mjs --app BUILD/src/halvorn-calendar [--before OLD/src/halvorn-calendar] \
//        [--history 500,6000] [--runs 5]
//
// Each size's profile is seeded once (bench/history.mjs) and copied for every
// run. A run starts the program through WebKitWebDriver, waits until the
// start's mirror pass has settled, moves Monday's session in one page script
// and sends the stop at once: a close through the window manager (openbox,
// started here, and `wmctrl -c`, as Alt+F4 does) or SIGTERM. The time runs
// from just before the request is sent to the moment /proc no longer shows a
// live process (polled every millisecond). Whether the move was kept is read
// at the next start of the same profile. Medians per build, stop and size,
// and this build's against the earlier one's.
//
// Then, for this build alone: a second start made 0 and 300 ms after a close
// through the window manager, timed from the start (the driver's request that
// launches the program) until its window shows the stored sessions, against
// a cold start of the same profile timed the same way; alternating, in the
// same run.
//
// Needs DISPLAY (e.g. Xvfb), WebKitWebDriver, openbox, wmctrl and xdotool.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { seedHistory } from "./history.mjs";
import { driverReady, freePort, profileEnv, waitFor } from "./webdriver.mjs";

const options = { history: "500,6000", runs: "5" };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.app) {
  console.error("usage: stop.mjs --app PROGRAM [--before OLD_PROGRAM] [--history N,N] [--runs N]");
  process.exit(2);
}
const RUNS = Number(options.runs);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
};

function childOf(parent) {
  const out = execFileSync("pgrep", ["-P", String(parent)], { encoding: "utf8" }).trim();
  return Number(out.split("\n")[0]);
}

/** A WebKitWebDriver on the profile below `work`, answering; `launch()` starts the program through it. */
async function driverFor(work, binary) {
  const env = profileEnv(work, { HOME: join(work, "home"), NO_AT_BRIDGE: "1" });
  const port = await freePort();
  const proc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore", detached: true });
  const url = `http://127.0.0.1:${port}`;
  const end = () => {
    try {
      process.kill(-proc.pid, "SIGKILL");
    } catch {
      // gone
    }
  };
  try {
    await driverReady(url);
  } catch (e) {
    end();
    throw e;
  }
  return {
    launch: () => WebDriver.createSession(new Executor(new HttpClient(url)), { "webkitgtk:browserOptions": { binary, args: [] } }),
    program: () => childOf(proc.pid),
    end,
  };
}

/** The program on the profile below `work`, started by WebKitWebDriver and shown; `body` gets the driver and the program's id. */
async function withProgram(work, binary, body) {
  const started = await driverFor(work, binary);
  try {
    const driver = await started.launch();
    await driver.manage().setTimeouts({ script: 300_000 });
    await driver.manage().window().setRect({ width: 1280, height: 1000 });
    await waitFor(driver, "the calendar", "return document.body.innerText.includes('Today')");
    return await body(driver, started.program());
  } finally {
    started.end();
  }
}

const stops = {
  "window manager's close": (pid) => {
    const window = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Halvorn Calendar$"], { encoding: "utf8" })
      .trim()
      .split("\n")[0];
    return () => spawnSync("wmctrl", ["-i", "-c", window]);
  },
  SIGTERM: (pid) => () => process.kill(pid, "SIGTERM"),
};

// Monday's 9:00 session to 11:00, in one script: no frame comes before the stop.
const MOVE = `
  const q = (d, h) => document.querySelector('[data-day="' + d + '"][data-hour="' + h + '"][data-col="0"][data-quarter="0"]');
  const fire = (el, type) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, buttons: type === "mouseup" ? 0 : 1 }));
  fire(q(1, 9), "mousedown"); fire(q(1, 11), "mouseover"); fire(q(1, 11), "mouseup");`;
const MOVED = `return JSON.parse(localStorage.getItem("tessivar-sessions")).slots.some((s) => s && s.day === 1 && s.startHour === 11 && s.title === "Session -1");`;

async function oneStop(seeded, binary, stop) {
  const work = mkdtempSync(join(tmpdir(), "halvorn-stop-bench-"));
  try {
    cpSync(seeded, work, { recursive: true });
    const ms = await withProgram(work, binary, async (driver, pid) => {
      await waitFor(driver, "the sessions", "return document.querySelectorAll('[data-session]').length >= 5", 60_000);
      // The start's own mirror pass reads the whole history first.
      await sleep(3000);
      const send = stop(pid);
      await driver.executeScript(MOVE);
      const t0 = performance.now();
      send();
      while (alive(pid)) await sleep(1);
      return performance.now() - t0;
    });
    const kept = await withProgram(work, binary, async (driver) => {
      await waitFor(driver, "the sessions", "return document.querySelectorAll('[data-session]').length >= 5", 60_000);
      return driver.executeScript(MOVED);
    });
    return { ms, kept };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const SHOWN = "return document.querySelectorAll('[data-session]').length >= 5";

/** From the start through `driver` to its window showing the stored sessions. */
async function startToShown(driver) {
  const t0 = performance.now();
  const session = await driver.launch();
  for (const end = Date.now() + 60_000; !(await session.executeScript(SHOWN)); await sleep(5)) {
    if (Date.now() > end) throw new Error("the stored sessions were never shown");
  }
  return performance.now() - t0;
}

/** A start `delay` ms after a close of the program on a copy of `seeded` (null: a cold start, nothing running). */
async function startAfterClose(seeded, binary, delay) {
  const work = mkdtempSync(join(tmpdir(), "halvorn-restart-bench-"));
  const second = await driverFor(work, binary);
  try {
    cpSync(seeded, work, { recursive: true });
    if (delay === null) return await startToShown(second);
    return await withProgram(work, binary, async (driver, pid) => {
      await waitFor(driver, "the sessions", SHOWN, 60_000);
      await sleep(3000); // the start's own mirror pass
      const close = stops["window manager's close"](pid);
      close();
      if (delay) await sleep(delay);
      return startToShown(second);
    });
  } finally {
    second.end();
    rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", detached: true });
  try {
    for (let i = 0; spawnSync("wmctrl", ["-m"], { stdio: "ignore" }).status !== 0; i++) {
      if (i > 100) throw new Error("openbox did not start");
      await sleep(50);
    }
    const sizes = options.history.split(",").map(Number);
    const builds = [["this build", options.app], ...(options.before ? [["before", options.before]] : [])];
    const results = [];
    const starts = [];
    const afters = [["cold start", null], ["+0 ms after a close", 0], ["+300 ms after a close", 300]];
    for (const n of sizes) {
      const seeded = mkdtempSync(join(tmpdir(), "halvorn-stop-seed-"));
      try {
        await withProgram(seeded, options.app, async (driver) => {
          await waitFor(driver, "the first write", "return localStorage.getItem('tessivar-sessions') !== null");
          await sleep(500);
          await seedHistory(driver, n);
          await sleep(1000);
        });
        for (const [stopName, stop] of Object.entries(stops)) {
          const runs = new Map(builds.map(([name]) => [name, []]));
          // Alternating, so that both builds see the same machine.
          for (let r = 0; r < RUNS; r++) for (const [name, binary] of builds) runs.get(name).push(await oneStop(seeded, binary, stop));
          for (const [name] of builds) results.push({ n, stop: stopName, build: name, runs: runs.get(name) });
        }
        const times = new Map(afters.map(([name]) => [name, []]));
        for (let r = 0; r < RUNS; r++) for (const [name, delay] of afters) times.get(name).push(await startAfterClose(seeded, options.app, delay));
        for (const [name] of afters) starts.push({ n, start: name, ms: median(times.get(name)) });
      } finally {
        rmSync(seeded, { recursive: true, force: true });
      }
    }
    console.log(`Stop request to the process's end, right after a move (medians of ${RUNS}; kept: the move stored at the next start)`);
    console.log("sessions | stop                   | build      | to the end | kept");
    for (const r of results) {
      const kept = r.runs.filter((x) => x.kept).length;
      console.log(
        `${String(r.n).padStart(8)} | ${r.stop.padEnd(22)} | ${r.build.padEnd(10)} | ${median(r.runs.map((x) => x.ms)).toFixed(1).padStart(7)} ms | ${kept}/${r.runs.length}`,
      );
    }
    if (options.before) {
      console.log("\nthis build against before (above 1 is slower):");
      for (const r of results.filter((x) => x.build === "this build")) {
        const then = results.find((x) => x.build === "before" && x.n === r.n && x.stop === r.stop);
        const ratio = median(r.runs.map((x) => x.ms)) / median(then.runs.map((x) => x.ms));
        console.log(`${String(r.n).padStart(8)} | ${r.stop.padEnd(22)} | ${ratio.toFixed(2)}`);
      }
    }
    console.log(`\nThis build: from a start to its window showing the stored sessions (medians of ${RUNS}; against a cold start)`);
    console.log("sessions | start                  | to shown   | ratio");
    for (const r of starts) {
      const cold = starts.find((x) => x.n === r.n && x.start === "cold start").ms;
      console.log(`${String(r.n).padStart(8)} | ${r.start.padEnd(22)} | ${r.ms.toFixed(0).padStart(7)} ms | ${(r.ms / cold).toFixed(2)}`);
    }
  } finally {
    try {
      process.kill(-wm.pid, "SIGKILL");
    } catch {
      // gone
    }
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
