import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "selenium-webdriver";
import { afterAll, beforeAll } from "vitest";
import { freshDirs as makeDirs, type HeadlessDirs } from "../../../web/bridge/testing/headless";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { startSecretService, type SecretService } from "./secrets";

export const repoRoot = fileURLToPath(new URL("../../..", import.meta.url));
export const buildDir = process.env.HALVORN_BUILD_DIR ?? join(repoRoot, "build");
export const exePath = process.env.HALVORN_EXE ?? join(buildDir, "src", "halvorn-calendar");
export const screenshotDir = join(buildDir, "e2e-screenshots");

/** Fresh XDG folders and HOME for one test, as the headless host's tests make them. */
export type Dirs = HeadlessDirs;
export const freshDirs = (): Dirs => makeDirs("halvorn-e2e-");

export function removeDirs(dirs: Dirs) {
  rmSync(dirs.root, { recursive: true, force: true });
}

export function display(): string {
  const name = process.env.HALVORN_E2E_DISPLAY ?? process.env.DISPLAY;
  if (!name) throw new Error("no X display: run through the e2e config (it starts Xvfb)");
  return name;
}

async function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const port = (srv.address() as { port: number }).port;
      srv.close(() => res(port));
    });
  });
}

async function withTimeout<T>(what: string, ms: number, p: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, rej) => {
    timer = setTimeout(() => rej(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([p, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export interface App {
  driver: WebDriver;
  dirs: Dirs;
  /** Calls the command bridge from the page; resolves {ok, value} or {ok:false, error}. */
  invoke(cmd: string, args?: unknown): Promise<{ ok: boolean; value?: unknown; error?: unknown }>;
  screenshot(name: string): Promise<string>;
  /** The launch's private bus and secret service (absent with `secrets: false`). */
  secrets?: SecretService;
  /** The environment the program was started with, less what the driver adds. */
  env: NodeJS.ProcessEnv;
  /** The program's process id. */
  pid(): number;
  /** What the driver and the program have written to standard error so far. */
  output(): string;
  /** Ends the session (the program quits with its window) and kills what is left. */
  quit(): Promise<void>;
}

export interface LaunchOptions {
  dirs: Dirs;
  env?: Record<string, string>;
  /** Wait until the page's root has content (default true). */
  waitForRoot?: boolean;
  /**
   * Give the program a private session bus with an unlocked secret service
   * (default true), or the one given, started on the same folders; false
   * leaves it without any bus. The launch stops it at the end.
   */
  secrets?: boolean | SecretService;
  /** Runs once the driver is up, right before it starts the program. */
  beforeStart?: () => Promise<void> | void;
}

/**
 * Starts WebKitWebDriver, which starts the real executable with automation on.
 * The program and the driver share one process group so stragglers die with it.
 */
export async function launch(opts: LaunchOptions): Promise<App> {
  const port = await freePort();
  const secrets =
    opts.secrets === false ? undefined : typeof opts.secrets === "object" ? opts.secrets : await startSecretService(opts.dirs);
  // Without a bus of its own the program must not find (or start) the desktop's.
  const bus = secrets?.env ?? { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/halvorn-test-bus" };
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display(),
    XDG_DATA_HOME: opts.dirs.data,
    XDG_CONFIG_HOME: opts.dirs.config,
    XDG_CACHE_HOME: opts.dirs.cache,
    HOME: opts.dirs.home,
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
    ...bus,
    ...opts.env,
  };
  delete env.WAYLAND_DISPLAY;
  delete env.GTK_USE_PORTAL;
  const driverProc: ChildProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let driverLog = "";
  driverProc.stderr?.on("data", (b) => (driverLog += b.toString()));
  const killAll = () => {
    try {
      process.kill(-driverProc.pid!, "SIGKILL");
    } catch {
      /* gone */
    }
    void secrets?.stop();
  };

  const url = `http://127.0.0.1:${port}`;
  try {
    for (let i = 0; ; i++) {
      try {
        const r = await fetch(`${url}/status`);
        if (r.ok) break;
      } catch {
        /* not up yet */
      }
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      await sleep(50);
    }
    const caps = {
      "webkitgtk:browserOptions": { binary: exePath, args: [] as string[] },
    };
    await opts.beforeStart?.();
    const driver = await withTimeout(
      "WebDriver session start",
      30_000,
      WebDriver.createSession(new Executor(new HttpClient(url)), caps as never) as unknown as Promise<WebDriver>,
    );
    await driver.manage().setTimeouts({ script: 30_000, pageLoad: 30_000 });
    if (opts.waitForRoot !== false) {
      await driver.wait(
        async () => driver.executeScript("return document.readyState === 'complete'"),
        20_000,
      );
    }
    const app: App = {
      driver,
      dirs: opts.dirs,
      secrets,
      env,
      pid() {
        const [pid] = childrenOf(driverProc.pid!);
        if (!pid) throw new Error("the program is not running");
        return pid;
      },
      output: () => driverLog,
      async invoke(cmd, args) {
        return driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           window.__CAIRN_INTERNALS__.invoke(arguments[0], arguments[1])
             .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
          cmd,
          args ?? {},
        );
      },
      async screenshot(name) {
        mkdirSync(screenshotDir, { recursive: true });
        // Let the last DOM change reach the screen first.
        await driver.executeAsyncScript(
          "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
        );
        const file = join(screenshotDir, `${name}.png`);
        const png = await withTimeout("screenshot", 15_000, driver.takeScreenshot());
        writeFileSync(file, Buffer.from(png, "base64"));
        return file;
      },
      async quit() {
        try {
          await withTimeout("session end", 15_000, driver.quit());
        } catch {
          /* killed below */
        }
        await sleep(200);
        killAll();
      },
    };
    return app;
  } catch (e) {
    killAll();
    throw e;
  }
}

/** Process ids whose parent is `parent`. */
export function childrenOf(parent: number): number[] {
  const found: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent) found.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

/**
 * Starts the program once more by hand, as a second launcher click does, on a
 * running launch's folders and bus; `env` changes some of them.
 */
export function startAgain(
  app: Pick<App, "env">,
  env: NodeJS.ProcessEnv = {},
): { exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>; kill(): void } {
  const proc = spawn(exePath, [], { env: { ...app.env, ...env }, stdio: "ignore", detached: true });
  const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((res) =>
    proc.once("exit", (code, signal) => res({ code, signal })),
  );
  return {
    exited,
    kill() {
      try {
        process.kill(-proc.pid!, "SIGKILL");
      } catch {
        /* gone */
      }
    },
  };
}

/** Whether the process is still alive (not gone, nor a zombie waiting for its parent). */
export function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

/** The program's main window, as the window manager knows it. */
export const mainWindowOf = (pid: number) =>
  xdotool("search", "--onlyvisible", "--pid", String(pid), "--name", "^Halvorn Calendar$").split("\n")[0];

/** A folder of `count` one-byte files, so that copying it takes a while. */
export function folderOfManyFiles(path: string, count: number): string {
  mkdirSync(path);
  for (let i = 0; i < count; i++) writeFileSync(join(path, `f${i}.txt`), "x");
  return path;
}

/** Runs xdotool against the test display. */
export function xdotool(...args: string[]): string {
  return execFileSync("xdotool", args, {
    env: { ...process.env, DISPLAY: display() },
    encoding: "utf8",
    timeout: 20_000,
  }).trim();
}

/** The X window whose name is exactly `title` (waits until it is visible). */
export function findWindow(title: string): string {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return xdotool("search", "--sync", "--onlyvisible", "--name", `^${escaped}$`).split("\n")[0];
}

/** Answers a GTK file chooser titled `title` by typing `path` into its location bar. */
export async function answerFileChooser(title: string, path: string) {
  const id = typeInto(title, path);
  await pressUntilGone(title, id, "Return");
}

/**
 * Answers a folder chooser. Return on a typed folder would open it and pick
 * its first subfolder, so this presses the chooser's Select button instead.
 */
export async function answerFolderChooser(title: string, path: string) {
  const id = typeInto(title, path);
  await pressUntilGone(title, id, "alt+s");
}

function typeInto(title: string, path: string): string {
  const id = findWindow(title);
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("type", "--delay", "5", path);
  return id;
}

/**
 * The chooser loads a typed folder asynchronously and ignores a key pressed
 * before that: presses `key` until the dialog has gone.
 */
async function pressUntilGone(title: string, id: string, key: string, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      xdotool("windowfocus", "--sync", id);
      xdotool("key", "--clearmodifiers", key);
    } catch {
      return; // closed meanwhile
    }
    for (let i = 0; i < 10; i++) {
      if (!windowsNamed(title).includes(id)) return;
      await sleep(50);
    }
  }
  throw new Error(`the dialog ${title} stayed open`);
}

/** Visible X windows named exactly `title` (none: empty list). */
export function windowsNamed(title: string): string[] {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  try {
    return xdotool("search", "--onlyvisible", "--name", `^${escaped}$`).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** Waits for a window named `title` that is not one of `known` (a dialog over the main window). */
export async function waitForNewWindow(title: string, known: string[], ms = 20_000): Promise<string> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const fresh = windowsNamed(title).find((id) => !known.includes(id));
    if (fresh) return fresh;
    await sleep(50);
  }
  throw new Error(`no new window named ${title}`);
}

/** Presses a key in the given window (e.g. Return for a message box's default button). */
export function pressIn(id: string, key: string) {
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--clearmodifiers", key);
}

/** A lock on a SQLite file held by another program until `release`. */
export interface HeldLock {
  release(): Promise<void>;
}

/**
 * Has the sqlite3 program take `file`'s exclusive lock and keep it, and
 * resolves once it holds it, so that our own queries are refused. It waits
 * out any reader that has the file open meanwhile instead of failing.
 */
export async function holdLock(file: string, ms = 20_000): Promise<HeldLock> {
  const holder = spawn("sqlite3", ["-bail", file], { stdio: ["pipe", "pipe", "pipe"] });
  const exited = new Promise<void>((resolve) => holder.once("exit", () => resolve()));
  let out = "";
  let err = "";
  holder.stdout.on("data", (chunk) => (out += chunk));
  holder.stderr.on("data", (chunk) => (err += chunk));
  const release = async () => {
    holder.stdin.end();
    await exited;
  };
  // In exclusive locking mode the lock stays after COMMIT, until the connection closes.
  holder.stdin.write(`.timeout ${ms}\nPRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nCOMMIT;\nSELECT 'held';\n`);
  let gone = false;
  void exited.then(() => (gone = true));
  const end = Date.now() + ms;
  while (!/^held$/m.test(out)) {
    if (gone || Date.now() > end) {
      holder.kill();
      await exited;
      throw new Error(`sqlite3 never held ${file}: ${err.trim() || "no answer"}`);
    }
    await sleep(20);
  }
  try {
    execFileSync("sqlite3", [file, "SELECT count(*) FROM sqlite_schema"], { stdio: "pipe", timeout: ms });
  } catch (e) {
    if (String((e as { stderr?: unknown }).stderr).includes("database is locked")) return { release };
    await release();
    throw e;
  }
  await release();
  throw new Error(`sqlite3 holds ${file} but a read still goes through`);
}

/** Runs a query on a SQLite file with the sqlite3 program; rows as objects. */
export function sqlite(file: string, query: string): Record<string, unknown>[] {
  const out = execFileSync("sqlite3", ["-json", file, query], { encoding: "utf8", timeout: 20_000 });
  return out.trim() ? JSON.parse(out) : [];
}

/**
 * One launch on fresh folders for the tests of a describe block: `ctx.app`
 * and `ctx.dirs` are set before its tests run; the program quits after them.
 */
/** Ends a launch and removes its folders, where there are such. */
export async function endLaunch(app: App | undefined, dirs: Dirs | undefined): Promise<void> {
  await app?.quit();
  if (dirs) removeDirs(dirs);
}

export function launchedApp(options: Omit<LaunchOptions, "dirs"> = {}): { app: App; dirs: Dirs } {
  const ctx = {} as { app: App; dirs: Dirs };
  beforeAll(async () => {
    ctx.dirs = freshDirs();
    ctx.app = await launch({ ...options, dirs: ctx.dirs });
  });
  afterAll(async () => {
    await ctx.app?.quit();
    if (ctx.dirs) removeDirs(ctx.dirs);
  });
  return ctx;
}
