// Start-up of the real program against a bare web view showing the same page
// from a file: process start -> the page's first contentful paint, and the
// resident memory of the whole process tree (the program and its WebKit
// processes) once the page has settled.
//
//   node bench/startup.mjs --app BUILD/src/halvorn-calendar \
//        --bare BUILD/bench/startup_bare --page web/dist/index.html [--runs 5] \
//        [--before OLD_BUILD/src/halvorn-calendar]
//
// --page must be the page the program carries (the folder the asset table
// was packed from: BUILD/context/packed-dist.txt). --before adds an earlier
// build of the program to the same interleaved runs, and the ratio to it.
//
// Both programs are started by WebKitWebDriver (so both pay the same for
// automation) through stamp-exec.sh, which records the process start. The
// paint time is read from the page (performance.timeOrigin + the paint
// entry), both on the wall clock. Needs DISPLAY (e.g. Xvfb).
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { driverReady, profileEnv, request } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { runs: "5" };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.app || !options.bare || !options.page) {
  console.error("usage: startup.mjs --app PROGRAM --bare startup_bare --page index.html [--runs N]");
  process.exit(2);
}
const runs = Number(options.runs);
const work = mkdtempSync(join(tmpdir(), "cairn-startup-"));
// Both programs keep their profile here, warm after the first (discarded) run.
const env = profileEnv(work);

function children() {
  const byParent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

function treeRssKb(root) {
  const byParent = children();
  let total = 0;
  for (const queue = [root]; queue.length; ) {
    const pid = queue.pop();
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    } catch {
      continue;
    }
    queue.push(...(byParent.get(pid) ?? []));
  }
  return total;
}

let port = 4600 + Math.floor(Math.random() * 300);

async function once(program, args) {
  port += 1;
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const stampFile = join(work, "stamp");
  rmSync(stampFile, { force: true });
  let pid = 0;
  try {
    await driverReady(base);
    const session = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: join(here, "stamp-exec.sh"), args: [stampFile, program, ...args] },
        },
      },
    });
    const [stampPid, stampNs] = readFileSync(stampFile, "utf8").trim().split(" ");
    pid = Number(stampPid);
    const started = Number(BigInt(stampNs) / 1000n) / 1000;  // ms since 1970
    const script = `const p = performance.getEntriesByName("first-contentful-paint")[0];
      return p ? [performance.timeOrigin, p.startTime, document.readyState] : null;`;
    let paint = null;
    for (let i = 0; !paint; i++) {
      if (i > 750) throw new Error("no first contentful paint");
      paint = await request(base, "POST", `/session/${session.sessionId}/execute/sync`, { script, args: [] });
      if (!paint) await sleep(20);
    }
    await sleep(1500);  // let the page settle before memory is read
    const rssKb = treeRssKb(pid);
    await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    return { paintMs: paint[0] + paint[1] - started, rssMb: rssKb / 1024 };
  } finally {
    driver.kill("SIGKILL");
    if (pid) {
      await sleep(200);
      for (const child of children().get(pid) ?? []) {
        try { process.kill(child, "SIGKILL"); } catch {}
      }
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The page's own links are root-relative ("/assets/..."), which a file:
// address would take from the file system's root; the copy links relatively.
const page = join(work, "page", "index.html");
cpSync(dirname(resolve(options.page)), join(work, "page"), { recursive: true });
writeFileSync(page, readFileSync(resolve(options.page), "utf8").replace(/(src|href)="\//g, '$1="./'));
const targets = [
  ["halvorn-calendar", resolve(options.app), []],
  ["bare web view", resolve(options.bare), [page]],
];
if (options.before) targets.push(["halvorn-calendar before", resolve(options.before), []]);
const results = {};
for (const [name, program, args] of targets) results[name] = [];
// Interleaved, so drift on the machine hits both alike; run 0 warms the profile.
for (let run = 0; run <= runs; run++) {
  for (const [name, program, args] of targets) {
    const r = await once(program, args);
    if (run > 0) results[name].push(r);
  }
}
for (const [name] of targets) {
  const list = results[name];
  console.log(`${name}: first contentful paint ${median(list.map((r) => r.paintMs)).toFixed(0)} ms, ` +
              `process tree RSS ${median(list.map((r) => r.rssMb)).toFixed(0)} MB ` +
              `(median of ${list.length}; paints ${list.map((r) => r.paintMs.toFixed(0)).join(" ")})`);
}
const [app, bare, before] = targets.map(([name]) => results[name]);
const ratio = (base, f) => (median(app.map(f)) / median(base.map(f))).toFixed(2);
console.log(`ratio shell/bare: paint ${ratio(bare, (r) => r.paintMs)}x, RSS ${ratio(bare, (r) => r.rssMb)}x`);
if (before) console.log(`ratio now/before: paint ${ratio(before, (r) => r.paintMs)}x, RSS ${ratio(before, (r) => r.rssMb)}x`);
rmSync(work, { recursive: true, force: true });
