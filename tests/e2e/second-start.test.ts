// Starting the program while it already runs on the same folders, as a second
// click on the launcher does: the second start hands over to the first and
// ends, so the two never write over each other's calendar; also when the lock
// file cannot be written, only the data folder is shared, an earlier version
// holds its lock file, or the session bus hangs. And a page whose process ends
// is brought back with what was stored.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  childrenOf,
  display,
  findWindow,
  freshDirs,
  launch,
  launchedApp,
  pressIn,
  removeDirs,
  sqlite,
  startAgain,
  waitForNewWindow,
  windowsNamed,
  xdotool,
  type App,
  type Dirs,
} from "./harness/app";
import { bodyText, saveNewSession, showCalendar, waitUntil } from "./harness/grid";

const title = "Halvorn Calendar";
const today = new Date().getDay();
const [A, B, C] = [1, 2, 3, 4, 5, 6].filter((d) => d !== today);

async function within<T>(what: string, ms: number, p: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, rej) => (timer = setTimeout(() => rej(new Error(`${what}: not within ${ms} ms`)), ms)));
  try {
    return await Promise.race([p, late]);
  } finally {
    clearTimeout(timer);
  }
}

describe("a second start on the same folders", () => {
  let dirs: Dirs;
  let first: App | undefined;
  const titles = () => sqlite(join(dirs.appConfig, "metadata.db"), "SELECT title FROM sessions ORDER BY title").map((r) => r.title);

  beforeAll(() => {
    dirs = freshDirs();
  });
  afterAll(async () => {
    await first?.quit();
    removeDirs(dirs);
  });

  it("brings the running window back instead of opening another; the first keeps its whole calendar", async () => {
    first = await launch({ dirs });
    await showCalendar(first);
    await saveNewSession(first, [[A, 9, 0, 0], [A, 9, 0, 3]], "A1");

    // Hidden, as behind other windows: the hand-over must bring it back.
    const [main] = windowsNamed(title);
    xdotool("windowunmap", "--sync", main);
    expect(windowsNamed(title)).toEqual([]);

    const second = startAgain(first);
    try {
      expect(await within("the second start's end", 20_000, second.exited)).toEqual({ code: 0, signal: null });
    } finally {
      second.kill();
    }
    await waitUntil("the first window shown again", async () => windowsNamed(title).length > 0);
    expect(windowsNamed(title)).toEqual([main]);

    await saveNewSession(first, [[B, 9, 0, 0], [B, 9, 0, 3]], "A2");
    await waitUntil("both sessions stored", async () => titles().length === 2);
    expect(titles()).toEqual(["A1", "A2"]);
    await first.screenshot("second-start-handed-over");
    await first.quit();
    first = undefined;
  });

  it("after the first is closed, and after it is killed, the next start opens as usual", async () => {
    const again = await launch({ dirs });
    await showCalendar(again);
    await waitUntil("the stored sessions", async () => /A1[\s\S]*A2|A2[\s\S]*A1/.test(await bodyText(again)));
    process.kill(again.pid(), "SIGKILL");
    await again.quit();

    first = await launch({ dirs });
    await showCalendar(first);
    await waitUntil("the stored sessions", async () => /A1[\s\S]*A2|A2[\s\S]*A1/.test(await bodyText(first!)));
    expect(windowsNamed(title)).toHaveLength(1);
  });
});

// Without a bus only the lock keeps the second start from opening a window.
async function expectToldAlreadyRunning(first: App, env: NodeJS.ProcessEnv = {}) {
  const main = findWindow(title);
  const second = startAgain(first, env);
  try {
    const box = await waitForNewWindow(title, [main]);
    expect(xdotool("getwindowname", box)).toBe(title);
    pressIn(box, "Return");
    expect(await within("the second start's end", 20_000, second.exited)).toEqual({ code: 75, signal: null });
  } finally {
    second.kill();
  }
  expect(windowsNamed(title)).toEqual([main]);
  expect(await first.invoke("greet", { name: "still here" })).toMatchObject({ ok: true });
}

describe("a second start where no session bus answers", () => {
  const ctx = launchedApp({ secrets: false });

  it("says the program is already running and ends with its own code; the first goes on", async () => {
    await expectToldAlreadyRunning(ctx.app);
  });
});

describe("starts where the session bus accepts connections but never answers", () => {
  let dirs: Dirs;
  let bus: ReturnType<typeof spawn> | undefined;
  let first: App | undefined;

  beforeAll(async () => {
    dirs = freshDirs();
    bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address"], {
      stdio: ["ignore", "pipe", "ignore"],
      detached: true,
    });
    const address = await within(
      "the bus's address",
      10_000,
      new Promise<string>((res) => bus!.stdout!.once("data", (b: Buffer) => res(b.toString().split("\n")[0]))),
    );
    process.kill(bus.pid!, "SIGSTOP"); // as a hung desktop bus
    // With the accessibility bridge on, which would wait on the bus too.
    first = await launch({ dirs, secrets: false, env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: "0" } });
  });
  afterAll(async () => {
    await first?.quit();
    if (bus) process.kill(-bus.pid!, "SIGKILL");
    removeDirs(dirs);
  });

  it("opens the calendar, says once that it goes on without the bus, and a second start is told it runs", async () => {
    await showCalendar(first!);
    await saveNewSession(first!, [[A, 9, 0, 0], [A, 9, 0, 3]], "On a hung bus");
    await first!.screenshot("second-start-hung-bus");
    const line = "cairn: the session bus did not answer within 2 s; going on without it";
    expect(first!.output().split(line)).toHaveLength(2);
    await expectToldAlreadyRunning(first!);
  });
});

describe("a second start where instance.lock cannot be opened for writing, and no bus", () => {
  let dirs: Dirs;
  let first: App | undefined;

  beforeAll(async () => {
    dirs = freshDirs();
    // A directory of that name: unlike file permissions, it holds for root too.
    mkdirSync(join(dirs.appConfig, "instance.lock"), { recursive: true });
    first = await launch({ dirs, secrets: false });
  });
  afterAll(async () => {
    await first?.quit();
    removeDirs(dirs);
  });

  it("is told the program is already running, as with a lock file that can be written", async () => {
    await showCalendar(first!);
    await expectToldAlreadyRunning(first!);
  });

  it("a start with another config folder on the same data folder is told the same", async () => {
    await expectToldAlreadyRunning(first!, { XDG_CONFIG_HOME: mkdtempSync(join(dirs.root, "other-config-")) });
  });
});

describe("a start while an earlier version holds only its instance.lock, and no bus", () => {
  it("is told the program is already running instead of opening a second window on the same calendar", async () => {
    const dirs = freshDirs();
    const file = join(dirs.appConfig, "instance.lock");
    mkdirSync(dirs.appConfig, { recursive: true });
    writeFileSync(file, "");
    // How an earlier version held its config folder: a lock on that file alone.
    const earlier = spawn("flock", [file, "sleep", "600"], { stdio: "ignore", detached: true });
    const env = {
      ...process.env,
      DISPLAY: display(),
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      HOME: dirs.home,
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/halvorn-test-bus",
    };
    let second: ReturnType<typeof startAgain> | undefined;
    try {
      await waitUntil("the earlier version's lock", async () => spawnSync("flock", ["-n", file, "true"]).status === 1);
      second = startAgain({ env });
      const box = await waitForNewWindow(title, windowsNamed(title));
      pressIn(box, "Return");
      expect(await within("the start's end", 20_000, second.exited)).toEqual({ code: 75, signal: null });
    } finally {
      second?.kill();
      process.kill(-earlier.pid!, "SIGKILL");
      removeDirs(dirs);
    }
  });
});

describe("a page whose process ends", () => {
  const ctx = launchedApp();

  it("is loaded again in the same window and starts from storage", async () => {
    const { app, dirs } = ctx;
    await showCalendar(app);
    // The driver's session ends with the page, so the new page is seen by
    // what its start-up does: it makes the storage folders that are missing.
    const folder = join(dirs.appData, "git-repos");
    expect(existsSync(folder)).toBe(true);
    rmdirSync(folder);
    const pages = childrenOf(app.pid()).filter((pid) => comm(pid) === "WebKitWebProces");
    expect(pages).toHaveLength(1);
    process.kill(pages[0], "SIGKILL");

    await waitUntil("the page brought back", async () => existsSync(folder));
    expect(app.output()).toContain("the page's process ended (it crashed); loading the page again");
    expect(windowsNamed(title)).toHaveLength(1);
  });
});

function comm(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}
