// Switching projects in the timeline panel of the real program: two projects
// of 200 milestones and 50 chat messages each; the time from the click on the
// other project's tab until its milestones and chat are in the page, and until
// the frame after that, against the 50 ms the panel must stay within.
// Two cases: going back and forth between two projects shown before (their
// lists show at once and are read again), and switching to a project not
// shown yet since the page loaded (its lists are read before they show; each
// of `--fresh` more projects of the same size is visited once, after the
// page has warmed up on the first two).
//
//   node bench/timeline-switch.mjs --app BUILD/src/halvorn-calendar [--switches 40] [--fresh 10]
//
// The program is started by WebKitWebDriver with fresh folders; the projects
// are written into its "metadata.db" through the page's own SQL command,
// then the page is reloaded so the panel reads them. Each switch is
// timed inside the page (performance.now(), which WebKitGTK rounds to 1 ms).
// Needs DISPLAY (e.g. Xvfb).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { driverReady, profileEnv, request } from "./webdriver.mjs";

const options = { switches: "40", fresh: "10" };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
if (!options.app) {
  console.error("usage: timeline-switch.mjs --app PROGRAM [--switches N]");
  process.exit(2);
}
const BUDGET_MS = 50;
const MILESTONES = 200;
const MESSAGES = 50;
const switches = Number(options.switches);
const fresh = Number(options.fresh);
const work = mkdtempSync(join(tmpdir(), "halvorn-timeline-bench-"));
const env = profileEnv(work, {
  HOME: join(work, "home"),
  NO_AT_BRIDGE: "1",
  // No session bus: the key store falls back at once instead of starting one.
  DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/halvorn-bench-bus",
});

const port = 4900 + Math.floor(Math.random() * 300);
const base = `http://127.0.0.1:${port}`;
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore", detached: true });
let session;
const script = (body, args = []) => request(base, "POST", `/session/${session}/execute/async`, { script: body, args }, 60000);
const until = async (what, body, args = []) => {
  for (let i = 0; i < 400; i++) {
    if (await request(base, "POST", `/session/${session}/execute/sync`, { script: body, args })) return;
    await sleep(25);
  }
  throw new Error(`timed out waiting for ${what}`);
};

// Rows of one project; ids carry the project's letter so the page can tell whose list it shows.
function projectRows(letter, createdAt) {
  const id = `project-${letter}`;
  const milestones = Array.from({ length: MILESTONES }, (_, i) => {
    const n = String(i).padStart(3, "0");
    const day = String(1 + (i % 28)).padStart(2, "0");
    const month = String(1 + Math.floor(i / 28)).padStart(2, "0");
    return [`${letter}-m${n}`, id, `${letter.toUpperCase()} milestone ${n}`, `Details of step ${n}`, `2026-${month}-${day}`,
      ["pending", "in_progress", "completed", "blocked"][i % 4], i, createdAt, createdAt];
  });
  const messages = Array.from({ length: MESSAGES }, (_, i) => {
    const at = new Date(Date.parse(createdAt) + i * 1000).toISOString();
    return [`${letter}-c${String(i).padStart(3, "0")}`, id, i % 2 ? "assistant" : "user",
      `${letter.toUpperCase()} message ${i}: shall we move the review a week later?`, at];
  });
  return { id, name: `Project ${letter.toUpperCase()}`, createdAt, milestones, messages };
}

try {
  await driverReady(base);
  session = (
    await request(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: resolve(options.app), args: [] } } },
    })
  ).sessionId;
  await until("the collapsed timeline bar", "return !!document.evaluate(\"//*[text()='Projects']\", document, null, 9, null).singleNodeValue;");

  const seed = `
    const [projects, done] = [arguments[0], arguments[arguments.length - 1]];
    const sql = (query, values) => window.__CAIRN_INTERNALS__.invoke("plugin:sql|execute", { db: "sqlite:metadata.db", query, values });
    const rows = (n, width) => Array.from({ length: n }, () => "(" + Array(width).fill("?").join(", ") + ")").join(", ");
    (async () => {
      for (const p of projects) {
        await sql("INSERT INTO timeline_projects (id, name, description, color, created_at, updated_at) VALUES (?, ?, NULL, ?, ?, ?)",
          [p.id, p.name, "#3B82F6", p.createdAt, p.createdAt]);
        await sql("INSERT INTO timeline_milestones (id, project_id, title, description, date, status, position, created_at, updated_at) VALUES "
          + rows(p.milestones.length, 9), p.milestones.flat());
        await sql("INSERT INTO timeline_chat_history (id, project_id, role, content, created_at) VALUES "
          + rows(p.messages.length, 5), p.messages.flat());
      }
    })().then(() => done(null), (e) => done(String(e)));`;
  const letters = "abcdefghijklmnopqrstuvwxyz".slice(0, 2 + fresh).split("");
  const projects = letters.map((l, i) => projectRows(l, new Date(Date.UTC(2026, 0, 1 + i, 10)).toISOString()));
  const failure = await script(seed, [projects]);
  if (failure) throw new Error(`seeding failed: ${failure}`);
  const reload = async () => {
    await request(base, "POST", `/session/${session}/refresh`, {});
    await until("the projects", `return document.body.textContent.includes('Projects(${projects.length})');`);
    await script(open);
  };
  const open = `
    const done = arguments[arguments.length - 1];
    [...document.querySelectorAll('[role=button]')].find((e) => e.textContent.startsWith('›Projects')).click();
    requestAnimationFrame(() => done(null));`;

  // One switch: click the tab, then watch the page until both lists are the
  // new project's (strip count and ids, the chat's last bubble), and one frame more.
  const timedSwitch = `
    const [letter, milestones, lastMessage, done] = arguments;
    const tab = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Project ' + letter.toUpperCase());
    // The strip draws only the milestones in view: those must be the new
    // project's, and the strip must be as wide as all of them.
    const shown = () => {
      const items = [...document.querySelectorAll('[data-milestone-id]')];
      const bubbles = document.querySelectorAll('[data-role]');
      return items.length > 0 && items.every((e) => e.dataset.milestoneId.startsWith(letter + '-'))
        && items[0].parentElement.parentElement.style.minWidth === (milestones * 180 + 100) + 'px'
        && bubbles.length > 0 && bubbles[bubbles.length - 1].textContent === lastMessage;
    };
    let finished = false;
    const t0 = performance.now();
    const check = () => {
      if (finished || !shown()) return;
      finished = true;
      observer.disconnect();
      const inPage = performance.now() - t0;
      requestAnimationFrame(() => done([inPage, performance.now() - t0]));
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    tab.click();
    check();
    setTimeout(() => { if (!finished) { observer.disconnect(); done(null); } }, 5000);`;
  const last = (p) => p.messages[p.messages.length - 1][3];
  const switchTo = async (p) => {
    const r = await script(timedSwitch, [p.id.slice(-1), MILESTONES, last(p)]);
    if (!r) throw new Error(`${p.name} did not show its lists within 5 s`);
    await sleep(50);
    return r;
  };

  await reload();
  for (let i = 0; i < 10; i++) await switchTo(projects[i % 2]);
  const again = { dom: [], frame: [] };
  for (let i = 0; i < switches; i++) {
    const [dom, frame] = await switchTo(projects[(i + 1) % 2]);
    again.dom.push(dom);
    again.frame.push(frame);
  }
  const first = { dom: [], frame: [] };
  for (const p of projects.slice(2)) {
    const [dom, frame] = await switchTo(p);
    first.dom.push(dom);
    first.frame.push(frame);
  }
  const sorted = (v) => [...v].sort((a, b) => a - b);
  const pick = (v, q) => sorted(v)[Math.min(v.length - 1, Math.floor(q * v.length))];
  const line = (name, v) =>
    `${name}: median ${pick(v, 0.5).toFixed(0)} ms, p90 ${pick(v, 0.9).toFixed(0)} ms, max ${pick(v, 1).toFixed(0)} ms ` +
    `(ratio to the ${BUDGET_MS} ms budget: median ${(pick(v, 0.5) / BUDGET_MS).toFixed(2)}, max ${(pick(v, 1) / BUDGET_MS).toFixed(2)})`;
  console.log(`projects of ${MILESTONES} milestones and ${MESSAGES} chat messages each`);
  for (const [name, r] of [[`going back to a project shown before (${switches} switches)`, again], [`a project not shown yet (${fresh} switches)`, first]]) {
    console.log(name);
    console.log("  " + line("click -> new lists in the page", r.dom));
    console.log("  " + line("click -> the frame after", r.frame));
  }
  await request(base, "DELETE", `/session/${session}`).catch(() => {});
} finally {
  try {
    process.kill(-driver.pid, "SIGKILL");
  } catch {}
  rmSync(work, { recursive: true, force: true });
}
